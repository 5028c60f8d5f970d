// tools/tools_testing.h — helpers shared by the companion tools' tests: scratch folders,
// copies of fixture worlds, a snapshot of a folder's files to prove it unchanged, and
// small generated pictures in every format the tools read.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "platform/file.h"
#include "platform/testing.h"
#include "tools/image.h"

namespace tools::testing {

namespace fs = std::filesystem;

// A fresh folder under the temp folder, removed with everything in it when the test ends.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
    for (char& c : test) c = (c == '/') ? '_' : c;
    path = fs::temp_directory_path() / ("ts_tools_" + name + "_" + test + "_" + std::to_string(::getpid()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);  // best effort: a leftover folder fails nothing
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Copies of fixture worlds: the platform's test helper.
using platform::testing::CopyTree;

// The fixture world folder `name`, or "" when the outside fixtures are absent.
inline std::string FixtureWorld(const std::string& name) {
  fs::path p = fs::path(TS_FIXTURES) / "worlds" / name;
  return fs::exists(p / "level.dat") ? p.string() : "";
}

// Every file under root (relative path → content) and every folder (→ "<dir>").
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    if (e.is_directory()) {
      files[rel] = "<dir>";
    } else {
      auto [data, err] = platform::ReadFile(e.path().string());
      files[rel] = err ? "<unreadable>" : data;
    }
  }
  return files;
}

// A program run by RunProgram: its exit status (-1 when it did not exit by itself) and
// what it wrote to standard output and error.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs the program bin with args in a child process, in the folder cwd when it is not
// empty, its standard output and error captured through files in scratch (which must
// exist). A program still running after timeoutSeconds is a hang: it is killed, and the
// run records a test failure and returns status -1.
inline ProgramRun RunProgram(const std::string& bin, const std::vector<std::string>& args, const fs::path& scratch,
                             const std::string& cwd = "", int timeoutSeconds = 300) {
  const fs::path outPath = scratch / "stdout", errPath = scratch / "stderr";
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ProgramRun r;
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return r;
  }
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // A watchdog, not a measurement: a program that never ends fails the test instead of
  // holding up the whole suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return r;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << bin << " hung: still running after " << timeoutSeconds << " s";
      status = -1;
      break;
    }
    ::usleep(2000);
  }
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  auto [out, oerr] = platform::ReadFile(outPath.string());
  auto [err, eerr] = platform::ReadFile(errPath.string());
  r.out = out;
  r.err = err;
  return r;
}

// A picture with a different colour and alpha at every pixel, so that any misplaced byte
// shows: red from x, green from y, blue and alpha from both.
inline Image Pattern(int w, int h, bool opaque = false) {
  Image img = BlankImage(w, h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(x * 7 + y);
      p[1] = uint8_t(y * 5 + x / 3);
      p[2] = uint8_t((x ^ y) * 3);
      p[3] = opaque ? 255 : uint8_t(255 - ((x + y) % 200));
    }
  }
  return img;
}

// Image file formats the tests write.
enum class Format { Png, Bmp, Tga, Jpeg, Gif };

inline const char* FormatName(Format f) {
  switch (f) {
    case Format::Png: return "png";
    case Format::Bmp: return "bmp";
    case Format::Tga: return "tga";
    case Format::Jpeg: return "jpg";
    case Format::Gif: return "gif";
  }
  return "?";
}

// A GIF of img's first 256 distinct colours (the pixels' RGB; the picture must have no more),
// every pixel opaque. LZW with a clear code before the table would widen past 9 bits, so
// the codes stay 9 bits wide: simple, and exactly what the format allows.
inline std::string EncodeGif(const Image& img) {
  std::vector<uint32_t> palette;
  std::vector<uint8_t> index(size_t(img.width) * img.height);
  for (size_t i = 0; i < index.size(); i++) {
    const uint8_t* p = &img.rgba[i * 4];
    uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    size_t k = 0;
    while (k < palette.size() && palette[k] != c) k++;
    if (k == palette.size()) palette.push_back(c);
    index[i] = uint8_t(k);
  }
  palette.resize(256, 0);
  std::string g = "GIF89a";
  auto u16 = [&g](int v) { g += char(v & 255), g += char(v >> 8); };
  u16(img.width), u16(img.height);
  g += char(0xF7), g += char(0), g += char(0);  // global table of 256 colours
  for (uint32_t c : palette) g += char(c >> 16), g += char(c >> 8), g += char(c);
  g += ',';
  u16(0), u16(0), u16(img.width), u16(img.height);
  g += char(0);
  g += char(8);  // minimum code size: codes start 9 bits wide
  std::string data;
  uint32_t acc = 0;
  int bits = 0;
  auto code = [&](int c) {
    acc |= uint32_t(c) << bits;
    bits += 9;
    while (bits >= 8) data += char(acc & 255), acc >>= 8, bits -= 8;
  };
  int sinceClear = 0;
  code(256);
  for (uint8_t v : index) {
    if (sinceClear == 254) code(256), sinceClear = 0;  // before the decoder's table reaches 512
    code(v);
    sinceClear++;
  }
  code(257);
  if (bits) data += char(acc & 255);
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t n = std::min<size_t>(255, data.size() - i);
    g += char(n);
    g += data.substr(i, n);
  }
  g += char(0);
  g += ';';
  return g;
}

// img encoded in format f (JPEG at quality 95 and without alpha; GIF and BMP without alpha
// too, as stb reads them).
inline std::string Encode(const Image& img, Format f) {
  if (f == Format::Gif) return EncodeGif(img);
  std::string out;
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
  };
  const int w = img.width, h = img.height;
  switch (f) {
    case Format::Png: stbi_write_png_to_func(append, &out, w, h, 4, img.rgba.data(), w * 4); break;
    case Format::Bmp: stbi_write_bmp_to_func(append, &out, w, h, 4, img.rgba.data()); break;
    case Format::Tga: stbi_write_tga_to_func(append, &out, w, h, 4, img.rgba.data()); break;
    case Format::Jpeg: stbi_write_jpg_to_func(append, &out, w, h, 4, img.rgba.data(), 95); break;
    case Format::Gif: break;
  }
  return out;
}

}  // namespace tools::testing

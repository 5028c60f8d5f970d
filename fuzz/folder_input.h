// fuzz/folder_input.h — a whole folder of files carried in one fuzz input, for the targets
// that open a store or a world made of hostile files.
//
// The input is a run of parts separated by kPartMark; each part is a file name, a line
// break, and the file's bytes. Names are kept to what a store or world folder holds
// (letters, digits, '.', '-', '_', at most 40 bytes, not "." or ".."); a part with any other
// name is left out, and of two parts with one name the last wins. Seeds are real folders
// packed this way, so the fuzzer mutates names, lengths and contents of real files.
//
// Example:
//   auto files = fuzz::SplitFolder(data, size);   // {"CURRENT", "MANIFEST-000002\n"}, ...
//   fuzz::WriteFolder("/dev/shm/x/db", files);     // the folder emptied, then filled
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::string_view kPartMark = "\n#TSFILE#";

inline bool goodName(std::string_view n) {
  if (n.empty() || n.size() > 40 || n == "." || n == "..") return false;
  for (char c : n) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// The files of the input, by name.
inline std::map<std::string, std::string> SplitFolder(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> files;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    size_t end = in.find(kPartMark);
    std::string_view part = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + kPartMark.size());
    size_t nl = part.find('\n');
    if (nl == std::string_view::npos) continue;
    std::string_view name = part.substr(0, nl);
    if (goodName(name)) files[std::string(name)] = std::string(part.substr(nl + 1));
  }
  return files;
}

// Packs files into one input (what the seeds are made with).
inline std::string JoinFolder(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [name, bytes] : files) {
    if (!out.empty()) out += kPartMark;
    out += name + "\n" + bytes;
  }
  return out;
}

// Empties the folder dir (made when missing) and writes files into it.
inline void WriteFolder(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) std::abort();
  }
}

// A scratch folder of this process, in memory where the system has /dev/shm, removed with
// everything in it when the process exits normally. Call it once per process.
inline std::filesystem::path ScratchDir(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  static struct removedAtExit {
    fs::path path;
    ~removedAtExit() {
      std::error_code ec;
      fs::remove_all(path, ec);  // best effort: a leftover folder harms nothing
    }
  } scratch{base / ("ts_fuzz_" + name + "_" + std::to_string(::getpid()))};
  return scratch.path;
}

}  // namespace fuzz

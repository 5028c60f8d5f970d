// Fuzz target for reading the CURRENT pointer and its companion files.
//
// Input: up to three parts separated by 0x00 bytes — the content of CURRENT, of
// CURRENT.bak and of a pending CURRENT.<n> whose n is the first byte of the input
// (byte 0 itself is only the number). A part that is empty at the very end stands for an
// absent file. The folder also holds MANIFEST-000001..3 and 000005.log. GetMeta must
// answer a file that exists, a not-found or a corruption error, and leave a writable
// folder repaired: CURRENT naming its answer and no pending file left.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "leveldb/errors/errors.h"
#include "leveldb/storage/storage.h"
#include "platform/file.h"

namespace {

using namespace leveldb;
namespace fs = std::filesystem;

struct Folder {
  std::string path;
  std::shared_ptr<storage::Storage> st;
  Folder() {
    char tmpl[] = "/tmp/ts-fuzz-current-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    path = tmpl;
    auto [s, err] = storage::OpenFile(path, false);
    if (err) {
      std::fprintf(stderr, "open: %s\n", err.message().c_str());
      std::abort();
    }
    st = s;
  }
  ~Folder() {
    st->Close().Ignore();
    fs::remove_all(path);
  }
};

void put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  if (size == 0) return 0;
  // Fresh folder content.
  for (const auto& e : fs::directory_iterator(folder.path)) {
    std::string name = e.path().filename();
    if (name != "LOCK" && name != "LOG") fs::remove_all(e.path());
  }
  // Keep LOG small across a long run.
  if (fs::exists(folder.path + "/LOG") && fs::file_size(folder.path + "/LOG") > (4 << 20)) {
    fs::resize_file(folder.path + "/LOG", 0);
  }
  for (const char* name : {"MANIFEST-000001", "MANIFEST-000002", "MANIFEST-000003", "000005.log"})
    put(folder.path + "/" + name, "");

  int pendingNum = data[0] % 16;
  std::vector<std::string> parts(1);
  for (size_t k = 1; k < size; k++) {
    if (data[k] == 0 && parts.size() < 3) {
      parts.emplace_back();
    } else {
      parts.back().push_back(char(data[k]));
    }
  }
  const char* names[] = {"CURRENT", "CURRENT.bak", nullptr};
  std::string pendingName = "CURRENT." + std::to_string(pendingNum);
  bool anyPending = false;
  for (size_t k = 0; k < parts.size(); k++) {
    if (k + 1 == parts.size() && parts[k].empty() && k > 0) break;  // absent
    std::string name = names[k] ? names[k] : pendingName;
    put(folder.path + "/" + name, parts[k]);
    if (!names[k]) anyPending = true;
  }

  auto [fd, err] = folder.st->GetMeta();
  if (err) {
    if (!platform::IsNotExist(err) && !errors::IsCorrupted(err)) fail("unexpected error: " + err.message());
    return 0;
  }
  if (!storage::FileDescOk(fd)) fail("invalid answer " + fd.String());
  if (!fs::exists(folder.path + "/" + fd.String())) fail("answer names a missing file " + fd.String());
  auto current = platform::ReadFile(folder.path + "/CURRENT");
  // CURRENT names the answer (perhaps in another spelling, "MANIFEST-1" for MANIFEST-000001).
  const std::string& c = current.value;
  if (current.err || c.empty() || c.back() != '\n' || storage::fsParseName(c.substr(0, c.size() - 1)) != fd)
    fail("CURRENT not repaired to " + fd.String());
  if (anyPending && fs::exists(folder.path + "/" + pendingName)) fail("pending file left");
  // A second look gives the same answer.
  auto again = folder.st->GetMeta();
  if (again.err || !(again.value == fd)) fail("second GetMeta differs");
  return 0;
}

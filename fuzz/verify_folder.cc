// Fuzz target: tilestamp-inspect on a world folder made of hostile files, packed as in
// folder_input.h — level.dat and levelname.txt in the world folder, every other part in
// its db folder (CURRENT, manifests, journals, tables).
//
// verify must read it all without crashing, hanging or allocating without bound, end
// with its last line ("verify: all is well" or "verify: <n> problem(s)", exit status 0
// or 1, or one error line and 1 when the world cannot be opened at all), and change
// nothing in the folder. summary, maps and inventory go the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/folder_input.h"
#include "tools/inspect.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "verify_folder: %s\n", what.c_str());
  std::abort();
}

// Every file under dir with its size.
std::map<std::string, uintmax_t> sizes(const fs::path& dir) {
  std::map<std::string, uintmax_t> s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    s[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path dir = fuzz::ScratchDir("verify_folder");
  auto parts = fuzz::SplitFolder(data, size);
  std::map<std::string, std::string> top, db;
  for (auto& [name, bytes] : parts) (name == "level.dat" || name == "levelname.txt" ? top : db)[name] = bytes;
  db.erase("LOCK");  // the folder lock is the storage's own file
  fuzz::WriteFolder(dir, top);
  fuzz::WriteFolder(dir / "db", db);
  const auto before = sizes(dir);

  for (const char* command : {"verify", "summary", "maps", "inventory"}) {
    std::ostringstream out, err;
    int status = tools::Inspect({dir.string(), command}, out, err);
    if (status != 0 && status != 1) fail(std::string(command) + ": exit status " + std::to_string(status));
    if (status == 1 && out.str().empty() && err.str().empty()) fail(std::string(command) + ": failed silently");
    if (std::string(command) == "verify" && !out.str().empty()) {
      const std::string o = out.str();
      size_t last = o.rfind('\n', o.size() - 2);
      std::string line = o.substr(last == std::string::npos ? 0 : last + 1);
      bool well = line == "verify: all is well\n";
      if (!well && !line.starts_with("verify: ")) fail("verify's last line: " + line);
      if (well != (status == 0)) fail("verify's status " + std::to_string(status) + " against its last line " + line);
    }
    if (sizes(dir) != before) fail(std::string(command) + " changed the folder");
  }
  return 0;
}

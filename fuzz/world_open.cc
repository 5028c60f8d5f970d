// Fuzz target: the world open path on hostile settings files — level.dat and
// levelname.txt, packed as in folder_input.h (other names are ignored) — over an empty
// store.
//
// Open must fail with one of its errors or give a world; a world that opened closes
// (rewriting both files), and what that close wrote must open again and close to the
// very same level.dat payload: whatever the tool accepts, it leaves a world it accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/folder_input.h"
#include "leveldb/opt/options.h"
#include "platform/file.h"
#include "world/world.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "world_open: %s\n", what.c_str());
  std::abort();
}

world::Config config() {
  world::Config c;
  c.LDBOptions = std::make_shared<leveldb::opt::Options>();
  c.LDBOptions->NoSync = true;  // a fuzz run needs no durability, only the same code paths
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = fuzz::ScratchDir("world_open");
  auto parts = fuzz::SplitFolder(data, size);
  std::map<std::string, std::string> files;
  for (const char* name : {"level.dat", "levelname.txt"}) {
    if (parts.count(name)) files[name] = parts[name];
  }
  fuzz::WriteFolder(dir, files);

  auto [w, err] = config().Open(dir.string(), "");
  if (err) {
    const std::string m = err.message();
    if (!m.starts_with("open db: ")) fail("an error without its prefix: " + m);
    return 0;
  }
  if (auto cerr = w->CloseWorld()) {
    // level.dat cannot be written back (a name longer than NBT can hold): reported.
    if (!cerr.message().starts_with("close: ")) fail("a close error without its prefix: " + cerr.message());
    return 0;
  }
  auto [first, rerr] = platform::ReadFile((dir / "level.dat").string());
  if (rerr) fail("no level.dat after a clean close: " + rerr.message());

  auto [again, aerr] = config().Open(dir.string(), "");
  if (aerr) fail("the world this code wrote does not open: " + aerr.message());
  const int64_t lastPlayed = again->ldat.LastPlayed;
  if (auto cerr = again->CloseWorld()) fail("second close: " + cerr.message());
  auto [second, serr] = platform::ReadFile((dir / "level.dat").string());
  // LastPlayed is the one field a close changes; within one second the two are equal.
  auto [name, nerr] = platform::ReadFile((dir / "levelname.txt").string());
  if (serr || nerr) fail("settings files unreadable after the second close");
  if (lastPlayed == again->ldat.LastPlayed && first != second) fail("level.dat changes from one close to the next");
  if (name != again->ldat.LevelName) fail("levelname.txt differs from the level name");
  return 0;
}

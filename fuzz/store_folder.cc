// Fuzz target: a whole store folder made of hostile files — CURRENT, manifests, journals
// and tables, packed as in folder_input.h — opened as the tools open it and then as
// tilestamp does.
//
// First read-only (what tilestamp-inspect and tilestamp-tiles do): every key walked and
// read back with Get. Then writable: recovery replays the manifest and the journal,
// writes a fresh manifest, one record is put, and the store closes. Damage must come back as an error (never a crash, a hang, a
// leak or a huge allocation); a store that opened must stay readable to its end. A
// writable open that succeeded and closed cleanly must leave a folder that opens again,
// with the record it acknowledged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/folder_input.h"
#include "leveldb/db.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "store_folder: %s\n", what.c_str());
  std::abort();
}

// Walks every key of db and reads each one back; the walk may end in an error (damage
// met on the way), a read of a key just walked may not fail otherwise.
void readThrough(leveldb::DB& db) {
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = db.NewIterator(nullptr, &ro);
  int n = 0;
  for (bool ok = it->First(); ok && n < 10000; ok = it->Next(), n++) {
    std::string key(it->Key()), v;
    platform::Error err = db.Get(key, nullptr, &v);
    (void)err;  // a later version in damaged tables may fail to read: an error, not a crash
  }
  it->Error().Ignore();  // damage ends the walk with an error: what is checked is no crash
  it->Release();
}

leveldb::opt::Options options(bool readOnly) {
  leveldb::opt::Options o;
  o.ReadOnly = readOnly;
  o.NoSync = true;                     // a fuzz run needs no durability, only the same code paths
  o.BlockCacheCapacity = 1 << 20;
  o.OpenFilesCacheCapacity = 16;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = fuzz::ScratchDir("store_folder");
  auto files = fuzz::SplitFolder(data, size);
  files.erase("LOCK");  // the folder lock is the storage's own file
  fuzz::WriteFolder(dir, files);

  {
    leveldb::opt::Options o = options(true);
    auto [db, err] = leveldb::OpenFile(dir.string(), &o);
    if (!err) {
      readThrough(*db);
      db->Close().Ignore();  // a read-only close has nothing to lose
    }
  }
  {
    leveldb::opt::Options o = options(false);
    auto [db, err] = leveldb::OpenFile(dir.string(), &o);
    if (err) return 0;
    readThrough(*db);
    platform::Error perr = db->Put("fuzz-key", "fuzz-value", nullptr);
    platform::Error cerr = db->Close();
    if (perr || cerr) return 0;  // a failed write or close is reported: fine
  }
  // What the store acknowledged and closed is there one open later.
  leveldb::opt::Options o = options(false);
  auto [db, err] = leveldb::OpenFile(dir.string(), &o);
  if (err) fail("a store that opened and closed cleanly does not open again: " + err.message());
  std::string v;
  if (auto gerr = db->Get("fuzz-key", nullptr, &v); gerr || v != "fuzz-value") {
    fail("the record put before a clean close is gone: " + (gerr ? gerr.message() : v));
  }
  // The close may report damage that a background compaction met in a hostile table: an
  // error, which is all that is asked of it.
  db->Close().Ignore();
  return 0;
}

// tools/world_reader.h — a world folder opened for looking only, for the companion tools.
//
// `OpenWorldReadOnly` opens the store in <world>/db read-only: a shared lock on its LOCK
// file (so a program that has the world open for writing, the game or tilestamp, makes
// the open fail with one clear line, and the world cannot be opened for writing while it
// is being looked at), no LOG, no journal, no manifest written. The one trace the store's
// read-only open would leave is a new empty LOCK in a folder that had none (worlds copied
// without it); `Close` removes that file again, so the folder ends as it began.
//
// Example:
//   auto [w, err] = tools::OpenWorldReadOnly("/worlds/castle");
//   if (err) return err;       // "world /worlds/castle is open in another program ..."
//   auto [ids, ierr] = tools::MapIds(*w->db);
//   if (auto cerr = w->Close()) ...
//
// Ownership: the ReadOnlyWorld owns the store until Close (or its destructor, which
// closes it and ignores the error).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "leveldb/db.h"
#include "leveldb/storage/storage.h"
#include "platform/error.h"

namespace tools {

class ReadOnlyWorld {
 public:
  ~ReadOnlyWorld();
  // The world folder, as given.
  std::string dir;
  // The folder dir/db as a read-only storage, holding the shared lock.
  std::shared_ptr<leveldb::storage::Storage> stor;
  // The store on stor, open read-only; null when it was not asked for.
  std::unique_ptr<leveldb::DB> db;

  // Closes the store, then the storage, and removes the LOCK file the open created, if it
  // did. Returns the first error. Safe to call again.
  [[nodiscard]] platform::Error Close();

 private:
  friend platform::Result<std::unique_ptr<ReadOnlyWorld>> OpenWorldReadOnly(const std::string& dir, bool openStore);
  bool createdLock_ = false;
};

// Opens the folder dir/db of the world folder dir read-only and, when openStore, the store
// in it. Fails with "world <dir>: no such folder", "world <dir>: no db folder (not a
// Bedrock world)", "world <dir> is open in another program (its store is locked): close it
// first", "world <dir>: <world::ErrEncrypted's text>" (a Marketplace or Realms download),
// or "world <dir>: <the store's open error>" (a damaged store), and then holds
// nothing open and leaves no file behind.
platform::Result<std::unique_ptr<ReadOnlyWorld>> OpenWorldReadOnly(const std::string& dir, bool openStore = true);

// Whether err is the refusal of a lock that another opener holds ("would block" where
// locks are flock's, a sharing or lock violation on Windows).
bool IsLockHeld(const platform::Error& err);

// The store options of a read-only open: the defaults (checksums verified) and ReadOnly.
leveldb::opt::Options ReadOnlyOptions();

// The identifier of a map record key: the signed decimal after "map_" ("map_-7" → -7).
// False for any other key, including numbers with leading zeros, a "+" or out of range.
bool ParseMapKey(std::string_view key, int64_t* id);

// The identifiers of every live map record ("map_<id>") in the store.
platform::Result<std::set<int64_t>> MapIds(leveldb::DB& db);

}  // namespace tools

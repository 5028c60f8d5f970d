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
#include "platform/error.h"

namespace tools {

class ReadOnlyWorld {
 public:
  ~ReadOnlyWorld();
  // The world folder, as given.
  std::string dir;
  // The store of dir/db, open read-only.
  std::unique_ptr<leveldb::DB> db;

  // Closes the store and removes the LOCK file the open created, if it did. Returns the
  // store's close error, else the removal's. Safe to call again.
  [[nodiscard]] platform::Error Close();

 private:
  friend platform::Result<std::unique_ptr<ReadOnlyWorld>> OpenWorldReadOnly(const std::string& dir);
  bool createdLock_ = false;
};

// Opens the store of the world folder dir read-only. Fails with "world <dir>: no such
// folder", "world <dir>: no db folder (not a Bedrock world)", "world <dir> is open in
// another program (its store is locked): close it first", or "world <dir>: <the store's
// open error>" (a damaged store), and then holds nothing open and leaves no file behind.
platform::Result<std::unique_ptr<ReadOnlyWorld>> OpenWorldReadOnly(const std::string& dir);

// The identifier of a map record key: the signed decimal after "map_" ("map_-7" → -7).
// False for any other key, including numbers with leading zeros, a "+" or out of range.
bool ParseMapKey(std::string_view key, int64_t* id);

// The identifiers of every live map record ("map_<id>") in the store.
platform::Result<std::set<int64_t>> MapIds(leveldb::DB& db);

}  // namespace tools

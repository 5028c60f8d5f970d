// leveldb/db.h — `DB`, the key-value store as its callers see it.
//
// A DB is opened on a folder (OpenFile) or a storage (Open). Writes go through one gate:
// the write lock, under which a writer appends one journal record, applies it to the
// effective memory table and advances the sequence number; writers arriving meanwhile hand
// their put to the lock holder, which merges it into its own record. Full memory tables
// are frozen, a new journal started, and the frozen table written out as a level-0 table
// by a background task; another task compacts tables between levels. Lookups read the
// memory tables, then the current version's tables, at a snapshot of the sequence number.
//
// Example:
//   opt::Options o;
//   o.BlockSize = 16384;
//   auto [db, err] = leveldb::OpenFile("/w/db", &o);
//   if (err) return err;
//   err = db->Put("map_1", record, nullptr);
//   std::string v;
//   err = db->Get("map_1", nullptr, &v);       // errors::ErrNotFound when absent
//   err = db->Close();                          // stops the tasks, closes every file
//
// Errors: ErrClosed after Close; ErrReadOnly for writes to a read-only store; a
// persistent compaction error (a corruption found by a compaction) for every later write
// and for Close; journal write errors for the write that met them.
//
// Concurrency: every operation may be called from any thread. Get runs beside writes and
// compactions. Close waits for running writes and compactions; operations after it answer
// ErrClosed. A DB dropped without Close is closed by its destructor.
//
// This is the whole of what callers use. The engine behind it (its tasks, memory tables,
// write gate and compactions) is `dbImpl` in db_impl.h, for the engine's own files and tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "leveldb/errors/errors.h"
#include "leveldb/iterator/iterator.h"
#include "leveldb/opt/options.h"
#include "leveldb/storage/storage.h"
#include "platform/error.h"

namespace leveldb {

// "leveldb: read-only mode": a write to a store in read-only mode.
extern const platform::Error ErrReadOnly;

// An open store (made by Open or OpenFile).
class DB {
 public:
  virtual ~DB() = default;

  // The newest value of key into *value; errors::ErrNotFound when absent or deleted,
  // ErrClosed after Close. ro may be null.
  [[nodiscard]] virtual platform::Error Get(std::string_view key, const opt::ReadOptions* ro, std::string* value) = 0;
  // Sets key to value. wo may be null.
  [[nodiscard]] virtual platform::Error Put(std::string_view key, std::string_view value, const opt::WriteOptions* wo) = 0;
  // Removes key (a deletion record through the same path as Put).
  [[nodiscard]] virtual platform::Error Delete(std::string_view key, const opt::WriteOptions* wo) = 0;
  // Refuses every later write with ErrReadOnly.
  [[nodiscard]] virtual platform::Error SetReadOnly() = 0;
  // Stops the background tasks, syncs and closes the journal, closes the session and the
  // storage (when the store opened it). The first error met, or a pending compaction
  // error; ErrClosed when already closed.
  [[nodiscard]] virtual platform::Error Close() = 0;
  // An iterator over the live user keys and their values in key order, at a snapshot
  // taken now; slice limits it to user keys in [Start, Limit). It keeps the memory tables
  // and the version it reads alive until released.
  virtual std::unique_ptr<iterator::Iterator> NewIterator(const iterator::Range* slice, const opt::ReadOptions* ro) = 0;


 protected:
  DB() = default;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
};

// Opens the store on a storage the caller keeps (and closes after the store).
platform::Result<std::unique_ptr<DB>> Open(std::shared_ptr<storage::Storage> stor, const opt::Options* o);
// Opens a storage on the folder path (read-only when o says so) and the store on it; the
// store closes the storage at Close.
platform::Result<std::unique_ptr<DB>> OpenFile(const std::string& path, const opt::Options* o);

}  // namespace leveldb

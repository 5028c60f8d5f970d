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
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/batch.h"
#include "leveldb/errors/errors.h"
#include "leveldb/iterator/iterator.h"
#include "leveldb/journal/journal.h"
#include "leveldb/memdb/memdb.h"
#include "leveldb/opt/options.h"
#include "leveldb/session.h"
#include "leveldb/storage/storage.h"
#include "platform/chan.h"
#include "platform/error.h"

namespace leveldb {

class DB;
class compaction;

// "leveldb: read-only mode": a write to a store in read-only mode.
extern const platform::Error ErrReadOnly;
// "has frozen mem": a rotation refused because the frozen table is not written out yet.
extern const platform::Error errHasFrozenMem;
// "leveldb: compaction transact exiting": the signal that ends a compaction task.
extern const platform::Error errCompactionTransactExiting;

// One memory table in use by the engine, with a count of its holders. At the last
// release a table of the write-buffer size is emptied and offered to the engine's pool.
class memDB {
 public:
  memDB(DB* db, std::unique_ptr<memdb::DB> mdb) : db(db), mdb(std::move(mdb)) {}
  DB* db;
  std::unique_ptr<memdb::DB> mdb;
  std::atomic<int32_t> ref{0};

  void incref() { ref.fetch_add(1); }
  void decref();
};

// Releases a memDB reference when destroyed (or at release()).
class memRef {
 public:
  memRef() = default;
  explicit memRef(memDB* m) : m_(m) {}
  memRef(memRef&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
  memRef& operator=(memRef&& o) noexcept {
    if (this != &o) {
      release();
      m_ = std::exchange(o.m_, nullptr);
    }
    return *this;
  }
  ~memRef() { release(); }
  void release() {
    if (m_) std::exchange(m_, nullptr)->decref();
  }
  memDB* get() const { return m_; }
  memDB* operator->() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }

 private:
  memDB* m_ = nullptr;
};

// One holder of a snapshot sequence number.
struct snapshotElement {
  uint64_t seq = 0;
  int ref = 0;
};

class DB {
 public:
  ~DB();

  // The newest value of key into *value; errors::ErrNotFound when absent or deleted,
  // ErrClosed after Close. ro may be null.
  [[nodiscard]] platform::Error Get(std::string_view key, const opt::ReadOptions* ro, std::string* value);
  // Sets key to value. wo may be null.
  [[nodiscard]] platform::Error Put(std::string_view key, std::string_view value, const opt::WriteOptions* wo);
  // Removes key (a deletion record through the same path as Put).
  [[nodiscard]] platform::Error Delete(std::string_view key, const opt::WriteOptions* wo);
  // Refuses every later write with ErrReadOnly.
  [[nodiscard]] platform::Error SetReadOnly();
  // Stops the background tasks, syncs and closes the journal, closes the session and the
  // storage (when the store opened it). The first error met, or a pending compaction
  // error; ErrClosed when already closed.
  [[nodiscard]] platform::Error Close();
  // An iterator over the live user keys and their values in key order, at a snapshot
  // taken now; slice limits it to user keys in [Start, Limit). It keeps the memory tables
  // and the version it reads alive until released.
  std::unique_ptr<iterator::Iterator> NewIterator(const iterator::Range* slice, const opt::ReadOptions* ro);

  // ---- internals, shared by the engine's parts and its tests ----
  std::atomic<uint64_t> seq{0};
  std::unique_ptr<session> s;

  // Memory tables and journals (guarded by memMu).
  std::shared_mutex memMu;
  platform::Chan<std::unique_ptr<memdb::DB>> memPool{1};
  memDB* mem = nullptr;
  memDB* frozenMem = nullptr;
  std::unique_ptr<journal::Writer> journal;
  std::unique_ptr<storage::Writer> journalWriter;
  storage::FileDesc journalFd, frozenJournalFd;
  uint64_t frozenSeq = 0;

  // Snapshots, oldest first.
  std::mutex snapsMu;
  std::list<snapshotElement> snapsList;

  // Write path.
  batchPool batchPool_;
  struct writeMerge {
    bool sync = false;
    keyType kt = keyTypeValue;
    std::string_view key, value;  // the offering writer's bytes; it waits until answered
  };
  platform::Chan<writeMerge> writeMergeC{0};
  platform::Chan<bool> writeMergedC{0};
  platform::Chan<int> writeLockC{1};
  platform::Chan<platform::Error> writeAckC{0};
  std::chrono::nanoseconds writeDelay{0};
  int64_t writeDelayN = 0;

  // Compaction.
  struct cAuto {
    std::shared_ptr<platform::Chan<platform::Error>> ackC;  // null: a plain trigger
    void ack(platform::Error err) const;
  };
  std::mutex compCommitLk;
  platform::Chan<cAuto> tcompCmdC{0}, mcompCmdC{0};
  platform::Chan<std::shared_ptr<platform::Chan<int>>> tcompPauseC{0};
  platform::Chan<platform::Error> compErrC{0}, compPerErrC{0}, compErrSetC{0};
  std::atomic<bool> compWriteLocking{false};

  platform::WaitGroup closeW;
  platform::Signal closeC;
  std::atomic<uint32_t> closed{0};
  std::shared_ptr<storage::Storage> closer;

  // Memory tables (memdb.cc of the engine).
  memDB* mpoolGet(int64_t n);
  void mpoolDrain();
  platform::Result<memDB*> newMem(int64_t n);
  std::pair<memRef, memRef> getMems();
  memRef getEffectiveMem();
  memRef getFrozenMem();
  void dropFrozenMem();
  void clearMems();

  // Open and lookups.
  platform::Error openDB();
  platform::Error recoverJournal();
  platform::Error recoverJournalRO();
  platform::Error checkAndCleanFiles();
  platform::Error adoptUnlistedTables(sessionRecord* rec);
  platform::Result<int> flushMemdb(sessionRecord* rec, memdb::DB* mdb, int maxLevel);
  platform::Error get(std::string_view key, uint64_t seq, const opt::ReadOptions* ro, std::string* value);
  snapshotElement* acquireSnapshot();
  void releaseSnapshot(snapshotElement* e);
  uint64_t minSeq();
  platform::Error ok() const { return closed.load() ? errors::ErrClosed : platform::Error(); }
  bool isClosed() const { return closed.load() != 0; }

  // Write path.
  platform::Error putRec(keyType kt, std::string_view key, std::string_view value, const opt::WriteOptions* wo);
  platform::Error writeLocked(std::unique_ptr<Batch> batch, bool merge, bool sync);
  struct flushResult {
    memRef mdb;
    int64_t free = 0;
    platform::Error err;
  };
  flushResult flush(int64_t n);
  platform::Result<memRef> rotateMem(int64_t n, bool wait);
  platform::Error writeJournal(std::span<Batch* const> batches, uint64_t seq, bool sync);
  void unlockWrite();

  // Compaction tasks.
  void compTrigger(platform::Chan<cAuto>& q);
  platform::Error compTriggerWait(platform::Chan<cAuto>& q);
  void mCompaction();
  void tCompaction();
  void compactionError();
  void memCompaction();
  bool tableNeedCompaction();
  bool resumeWrite();
  void pauseCompaction(const std::shared_ptr<platform::Chan<int>>& resume);
  // Picks and runs one table compaction; false when none could be picked.
  bool tableAutoCompaction();
  // Runs c: moves its single table down a level when c is trivial (unless noTrivial),
  // otherwise merges its inputs into new tables of the next level; commits the result and
  // releases c. Unwinds with the exit signal when the store closes meanwhile.
  void tableCompaction(compaction* c, bool noTrivial);
  // Raises the exit signal: unwinds to the compaction task's top level, reverting the
  // work of every transaction on the way.
  [[noreturn]] void compactionExitTransact();
  platform::Error compactionCommit(const std::string& name, sessionRecord* rec);
  void compactionTransactFunc(const std::string& name, const std::function<platform::Error(int64_t& cnt)>& run,
                              const std::function<platform::Error()>& revert);

 private:
  friend platform::Result<std::unique_ptr<DB>> Open(std::shared_ptr<storage::Storage> stor, const opt::Options* o);
  DB() = default;
  std::vector<std::thread> tasks_;
  std::chrono::steady_clock::time_point openedAt_;
};

// Opens the store on a storage the caller keeps (and closes after the store).
platform::Result<std::unique_ptr<DB>> Open(std::shared_ptr<storage::Storage> stor, const opt::Options* o);
// Opens a storage on the folder path (read-only when o says so) and the store on it; the
// store closes the storage at Close.
platform::Result<std::unique_ptr<DB>> OpenFile(const std::string& path, const opt::Options* o);

}  // namespace leveldb

// leveldb/db/db_impl.h — `dbImpl`, the engine behind a `DB`: the state of an open store and
// the members its parts share (open and recovery in db.cc, the memory tables and journals
// in db_state.cc, the write path in db_write.cc, the compaction tasks in db_compaction.cc
// and db_table_compaction.cc). Callers see only `DB` (db.h); the engine's own files and its
// tests include this header and reach the engine of a store with `engine(db)`.
//
// Locks and who holds what: memMu guards the memory tables and the frozen journal; the
// write gate (writeLockC) admits one writer at a time; compCommitLk orders compaction
// commits; snapsMu guards the snapshot list; the session's own locks guard the versions.
// What memMu and snapsMu guard is marked GUARDED_BY and checked by clang.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "leveldb/batch.h"
#include "leveldb/db.h"
#include "leveldb/journal/journal.h"
#include "leveldb/memdb/memdb.h"
#include "leveldb/session/session.h"
#include "platform/chan.h"
#include "platform/thread_annotations.h"

namespace leveldb {

class dbImpl;
class compaction;

// "has frozen mem": a rotation refused because the frozen table is not written out yet.
extern const platform::Error errHasFrozenMem;
// "leveldb: compaction transact exiting": the signal that ends a compaction task.
extern const platform::Error errCompactionTransactExiting;

// One memory table in use by the engine, with a count of its holders. At the last
// release a table of the write-buffer size is emptied and offered to the engine's pool.
class memDB {
 public:
  memDB(dbImpl* db, std::unique_ptr<memdb::DB> mdb) : db(db), mdb(std::move(mdb)) {}
  dbImpl* db;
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

class dbImpl final : public DB {
 public:
  ~dbImpl() override;

  platform::Error Get(std::string_view key, const opt::ReadOptions* ro, std::string* value) override;
  platform::Error Put(std::string_view key, std::string_view value, const opt::WriteOptions* wo) override;
  platform::Error Delete(std::string_view key, const opt::WriteOptions* wo) override;
  platform::Error SetReadOnly() override;
  platform::Error Close() override;
  std::unique_ptr<iterator::Iterator> NewIterator(const iterator::Range* slice, const opt::ReadOptions* ro) override;

  std::atomic<uint64_t> seq{0};
  std::unique_ptr<session> s;

  // Memory tables and journals. memMu guards the table pointers and the frozen journal;
  // the journal in use is written by the write path alone, under the write gate (and during
  // open and close, when no writer runs). journalFd and frozenSeq change only in newMem,
  // under both, and are read by the memory compaction, which runs only while a frozen table
  // keeps newMem from changing them.
  platform::SharedMutex memMu;
  platform::Chan<std::unique_ptr<memdb::DB>> memPool{1};
  memDB* mem GUARDED_BY(memMu) = nullptr;
  memDB* frozenMem GUARDED_BY(memMu) = nullptr;
  std::unique_ptr<journal::Writer> journal;
  std::unique_ptr<storage::Writer> journalWriter;
  storage::FileDesc journalFd;
  storage::FileDesc frozenJournalFd GUARDED_BY(memMu);
  uint64_t frozenSeq = 0;

  // Snapshots, oldest first.
  platform::Mutex snapsMu;
  std::list<snapshotElement> snapsList GUARDED_BY(snapsMu);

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

  // Memory tables (db_state.cc).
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
  // The journals recovery replays, oldest first: the one the manifest names and newer, and
  // the previous one when the manifest still names it.
  platform::Result<std::vector<storage::FileDesc>> journalsToReplay();
  // Replays the records of journal fd into mdb in order, advancing seq. opened runs once
  // the journal is open, before its first record; afterBatch after each record; either
  // may be empty, and an error of either ends the replay. Damaged records are skipped and
  // logged unless the options ask for strict journals.
  platform::Error replayJournal(const storage::FileDesc& fd, memdb::DB* mdb, const std::function<platform::Error()>& opened,
                                const std::function<platform::Error()>& afterBatch);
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
  dbImpl() = default;
  std::vector<std::thread> tasks_;
  std::chrono::steady_clock::time_point openedAt_;
};

// The engine of an open store: every DB is a dbImpl.
inline dbImpl& engine(DB& db) { return static_cast<dbImpl&>(db); }
inline std::unique_ptr<dbImpl> engine(std::unique_ptr<DB> db) {
  return std::unique_ptr<dbImpl>(static_cast<dbImpl*>(db.release()));
}

}  // namespace leveldb

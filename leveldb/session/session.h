// leveldb/session/session.h — the session: the store's durable bookkeeping of its table files.
//
// The session knows which tables make up the store (the current `version`), the next free
// file number, the last sequence number safely in a table, the live journal's number and
// the compaction pointer of each level. Every change is written as one `sessionRecord`
// appended to the live manifest (`MANIFEST-nnnnnn`, in the journal format), which `CURRENT`
// names. A background task, the reference task, counts how many live versions list each
// table file and removes a table file once none does.
//
// Example:
//   auto [s, err] = newSession(stor, &options);
//   err = s->recover();                       // or s->create() for a new store
//   sessionRecord rec;
//   rec.addTableFile(0, t);
//   err = s->commit(&rec, false);              // durable, then installed
//   auto v = s->version();                     // one more reference, until v goes
//   ... v->get(...) ...
//   err = s->close();                          // the reference task has ended when it returns
//   s->release();
//
// Ownership: versions are shared objects; the session holds one reference on the current
// version, every reader its own. Table descriptors (tFile) are shared by every version that
// lists them, and by the reference task's records of versions (which hold the level lists,
// never copies). The reference task owns its counting state; other tasks talk to it only
// through its queues. Commits are not serialised here: the store commits from one task at
// a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "leveldb/icomparer.h"
#include "leveldb/journal/journal.h"
#include "leveldb/opt/options.h"
#include "leveldb/storage/storage.h"
#include "leveldb/session/version.h"
#include "platform/chan.h"
#include "platform/thread_annotations.h"
#include "platform/format.h"

namespace leveldb {

class tOps;
class tFiles;
class version;
struct sessionRecord;

// The tables of every level; each level's list is shared by the versions that did not
// change it.
using levelList = std::vector<std::shared_ptr<const tFiles>>;

// A version's first reference or last release, for the reference task.
struct vTask {
  int64_t vid = 0;
  levelList files;  // shared with the version; never changed
  std::chrono::steady_clock::time_point created;
};

// The tables one committed edit adds to and deletes from the version it starts from.
struct vDelta {
  int64_t vid = 0;
  std::vector<int64_t> added, deleted;
};

class session {
 public:
  using clock = std::chrono::steady_clock;

  // File numbers, changed only atomically from any task.
  std::atomic<int64_t> stNextFileNum{0};
  int64_t stJournalNum = 0, stPrevJournalNum = 0;
  uint64_t stSeqNum = 0;

  // The storage (the engine's wrapper around the caller's), the store's working options
  // and its internal comparer.
  std::shared_ptr<storage::Storage> stor;
  std::unique_ptr<storage::Locker> storLock;
  std::shared_ptr<const opt::cachedOptions> o;
  std::shared_ptr<iComparer> icmp;
  // The table operations: open-files cache, block cache, buffer pool.
  std::unique_ptr<tOps> tops;

  // The live manifest: none until this session writes one.
  std::unique_ptr<journal::Writer> manifest;
  std::unique_ptr<storage::Writer> manifestWriter;
  storage::FileDesc manifestFd;

  std::vector<std::string> stCompPtrs;  // internal keys by level; empty = none

  // Set by recover when it skipped damage in the manifest (a torn last record included):
  // the recovered version may lack tables that a skipped record added, so the folder's
  // unlisted tables are not leftovers until proven so (see DB::adoptUnlistedTables).
  // recoveredPastDamage: intact records followed the damage.
  bool recoveredPastDamage = false;
  bool recoverySawDamage = false;
  // The numbers of every table an intact record of the recovered manifest added or
  // deleted: a table among them that the version lacks was deleted by an intact record.
  std::set<int64_t> recoveryMentioned;
  std::shared_ptr<leveldb::version> stVersion GUARDED_BY(vmu);
  std::atomic<int64_t> ntVersionId{0};

  // The reference task's queues.
  platform::Chan<vTask> refCh{0}, relCh{0};
  platform::Chan<vDelta> deltaCh{0};
  platform::Chan<int64_t> abandon{0};
  platform::Signal closeC;
  platform::WaitGroup closeW;
  platform::Mutex vmu;

  // The clock the reference task reads: the steady clock moved by clockShift nanoseconds
  // (a test seam; 0 in the store).
  std::atomic<int64_t> clockShift{0};
  clock::time_point now() const { return clock::now() + std::chrono::nanoseconds(clockShift.load()); }
  // What the reference task does with a table file no version lists any more
  // (tops->remove).
  std::function<void(int64_t num)> removeTable;

  ~session();

  // Rebuilds the state from the manifest CURRENT names.
  [[nodiscard]] platform::Error recover();
  // Starts a brand-new store: writes its first manifest.
  [[nodiscard]] platform::Error create();
  // Makes rec durable in the manifest and installs the version it leads to.
  [[nodiscard]] platform::Error commit(sessionRecord* rec, bool trivial);

  // The current version with one more reference (release it).
  versionRef version();
  // Number of tables at level in the current version.
  int tLen(int level);

  // A new file number: the counter's value before it is increased by one.
  int64_t allocFileNum() { return stNextFileNum.fetch_add(1); }
  // Takes num back when it is the number handed out last (the counter is num + 1).
  void reuseFileNum(int64_t num) {
    int64_t want = num + 1;
    stNextFileNum.compare_exchange_strong(want, num);
  }
  // Raises the counter to num when it is smaller.
  void markFileNum(int64_t num) {
    int64_t cur = stNextFileNum.load();
    while (cur < num && !stNextFileNum.compare_exchange_weak(cur, num)) {
    }
  }
  void setNextFileNum(int64_t num) { stNextFileNum.store(num); }
  int64_t nextFileNum() const { return stNextFileNum.load(); }

  void setCompPtr(int level, std::string_view ikey);
  // The level's compaction pointer, or none (a null view).
  std::string_view getCompPtr(int level) const;

  // Closes the table operations and the manifest, installs the closing version and waits
  // for the reference task. Then release() unlocks the storage. Returns the manifest's
  // closing error, if any (every step runs regardless); a second call returns success.
  [[nodiscard]] platform::Error close();
  void release();

  // One line to the store's LOG: a text, or a format and its values.
  template <class... A>
  void logf(std::string_view fmt, const A&... a) {
    if (stor) stor->Log(platform::Sprintf(fmt, a...));
  }
  void log(std::string_view text) {
    if (stor) stor->Log(text);
  }

  // Internal steps, exposed for the engine and for tests.
  void fillRecord(sessionRecord* rec, bool snapshot);
  void recordCommited(const sessionRecord* rec);
  void setVersion(const sessionRecord* rec, std::shared_ptr<leveldb::version> v);
  [[nodiscard]] platform::Error newManifest(sessionRecord* rec, std::shared_ptr<leveldb::version> v);
  [[nodiscard]] platform::Error flushManifest(sessionRecord* rec);

 private:
  friend platform::Result<std::unique_ptr<session>> newSession(std::shared_ptr<storage::Storage> stor,
                                                               const opt::Options* o);
  void refLoop();
  // Closes and forgets the live manifest's writers; the first error of the two closes.
  platform::Error closeManifest();
  // Whether any of the folder's files may hold records: a table, a journal that is not
  // empty, or one that cannot be read.
  bool holdsData(const std::vector<storage::FileDesc>& fds);
  std::thread refThread_;
  bool closed_ = false;
};

// Reports every piece of damage a journal reader skips (in a journal or the manifest) to
// the store's log, and notes in *sawDamage (when given) that there was some.
class dropper final : public journal::Dropper {
 public:
  dropper(session* s, storage::FileDesc fd, bool* sawDamage = nullptr) : s_(s), fd_(fd), sawDamage_(sawDamage) {}
  void Drop(const platform::Error& err) override;

 private:
  session* s_;
  storage::FileDesc fd_;
  bool* sawDamage_;
};

// Makes the session of a store over stor with the caller's options o (may be null): takes
// the storage's in-process lock, normalises the options, makes the table operations,
// starts the reference task and installs the empty version 0.
platform::Result<std::unique_ptr<session>> newSession(std::shared_ptr<storage::Storage> stor,
                                                      const opt::Options* o);

}  // namespace leveldb

// leveldb/session.h — the session: the store's durable bookkeeping of its table files.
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
//   version* v = s->version();                 // one more reference
//   ... v->get(...) ...
//   v->release();
//   s->close();
//   s->release();
//
// Ownership: versions are shared objects; the session holds one reference on the current
// version, every reader its own. Table descriptors (tFile) are shared by every version that
// lists them. The reference task owns its counting state; other tasks talk to it only
// through its queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/icomparer.h"
#include "leveldb/opt/options.h"
#include "leveldb/storage/storage.h"
#include "platform/format.h"

namespace leveldb {

class tOps;
class version;
struct sessionRecord;

class session {
 public:
  // File numbers, changed only atomically from any task.
  std::atomic<int64_t> stNextFileNum{0};

  // The storage (the engine's wrapper around the caller's), the store's working options
  // and its internal comparer.
  std::shared_ptr<storage::Storage> stor;
  std::shared_ptr<const opt::cachedOptions> o;
  std::shared_ptr<iComparer> icmp;
  // The table operations: open-files cache, block cache, buffer pool.
  std::unique_ptr<tOps> tops;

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

  // One line to the store's LOG: the values printed one after another (log), or a format
  // and its values (logf).
  template <class... A>
  void logf(std::string_view fmt, const A&... a) {
    if (stor) stor->Log(platform::Sprintf(fmt, a...));
  }
  void log(std::string_view text) {
    if (stor) stor->Log(text);
  }
};

}  // namespace leveldb

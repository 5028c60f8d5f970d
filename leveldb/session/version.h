// leveldb/session/version.h — versions: immutable states of the store's tables, and lookups
// through them.
//
// A `version` lists, for every level, the tables (`tFiles`) that make it up: level 0 newest
// first (its tables may overlap), every other level sorted by key without overlaps. The
// session holds the current version; a lookup takes a reference, reads through it
// (`get`: at most one table per level above 0, every overlapping table of level 0) and
// releases it, while flushes and compactions derive the next version beside it
// (`versionStaging`: the base plus the added and deleted tables of a manifest record).
//
// Example:
//   versionRef v = s->version();                   // one more reference, until v goes
//   err = v->get(ikey, ro, &value, &cSeekSet);
//
//   auto nv = v->spawn(&rec, /*trivial=*/false);   // a new version, not yet installed
//
// Ownership: versions are held by std::shared_ptr; `ref` is the store's own count of
// holders (under the session's vmu), kept by `versionRef` handles, which tells the
// session's reference task when the version's tables are no longer listed by it. The level lists are immutable once a
// version is published and shared, unchanged, by the versions after it; tables (tFile) are
// shared by every version that lists them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "leveldb/key.h"
#include "leveldb/opt/options.h"
#include "leveldb/session/tables.h"
#include "platform/error.h"

namespace leveldb {

class session;
struct sessionRecord;

// A table and its level: the table proposed for a seek compaction.
struct tSet {
  int level = 0;
  std::shared_ptr<tFile> table;
};

// The tables of every level; each level's list is shared by the versions that did not
// change it.
using levelList = std::vector<std::shared_ptr<const tFiles>>;

class version : public std::enable_shared_from_this<version> {
 public:
  int64_t id = 0;
  session* s = nullptr;
  levelList levels;
  int cLevel = -1;
  double cScore = -1;
  bool closing = false;

  ~version();

  // Visits the tables that may hold ikey: level 0's overlapping tables newest first, then at
  // most one table per deeper level. f answers
  // whether to go on; lf (may be nullptr) is called after each level and answers the same.
  // f is called as f(int level, const std::shared_ptr<tFile>& t), lf as lf(int level); a
  // template, because every lookup walks here and the calls inline.
  template <class F, class LF>
  void walkOverlapping(std::string_view ikey, F&& f, LF&& lf);

  // The value of the newest entry of ikey's user key at or below ikey's sequence number:
  // ErrNotFound when there is none or it is a deletion; ErrClosed on the closing version;
  // a table's error otherwise. *cSeekSet tells whether this lookup proposed a seek
  // compaction.
  platform::Error get(std::string_view ikey, const opt::ReadOptions* ro, std::string* value, bool* cSeekSet);

  // The level a flushed memory table with user keys [umin, umax] goes to (at most maxLevel).
  int pickMemdbLevel(std::string_view umin, std::string_view umax, int maxLevel) const;

  // Scores every level, keeps the best in cLevel/cScore and logs "version@stat …".
  void computeCompaction();
  bool needCompaction() const { return cScore >= 1 || cSeek.load() != nullptr; }
  // Number of tables at level (0 beyond the last level).
  int tLen(int level) const;
  // Adds every table to r as an added table, level by level, each level in list order.
  void fillRecord(sessionRecord* r) const;

  // The table proposed for a seek compaction, or null; lives as long as the version.
  const tSet* getCSeek() const { return cSeek.load(); }

  // newStaging().commit(r) then finish(trivial).
  std::shared_ptr<version> spawn(const sessionRecord* r, bool trivial);

 private:
  friend class versionStaging;
  friend class versionRef;
  friend class session;
  // Reference counting, only through versionRef (and the session's own reference to its
  // current version): incref and releaseNB expect the caller to hold the session's vmu,
  // release takes it. The first reference and the last release are reported to the
  // session's reference task.
  void incref();
  void releaseNB();
  void release();
  // The count and whether it has reached zero, under the session's vmu. (Not marked
  // GUARDED_BY: the lock belongs to the session, which this header only names.)
  int ref = 0;
  bool released = false;

  const iComparer& icmpOf() const;  // the session's internal comparer
  std::atomic<tSet*> cSeek{nullptr};  // set at most once, by compare-and-swap; owned
};

// A counted reference to a version (session::version() makes one): while it is held the
// reference task keeps the version's tables; it is given back when the handle is
// destroyed, reassigned or released, exactly once.
class versionRef {
 public:
  versionRef() = default;
  versionRef(versionRef&& o) noexcept : v_(std::move(o.v_)) {}
  versionRef& operator=(versionRef&& o) noexcept {
    if (this != &o) {
      release();
      v_ = std::move(o.v_);
    }
    return *this;
  }
  versionRef(const versionRef&) = delete;
  versionRef& operator=(const versionRef&) = delete;
  ~versionRef() { release(); }

  // Gives the reference back now (nothing when already given back or empty).
  void release() {
    if (v_) std::exchange(v_, nullptr)->release();
  }
  version* operator->() const { return v_.get(); }
  version& operator*() const { return *v_; }
  // The version itself, for code that reads it while this handle keeps it counted.
  const std::shared_ptr<version>& shared() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  friend class session;
  // Takes over a reference the caller has counted.
  explicit versionRef(std::shared_ptr<version> v) : v_(std::move(v)) {}
  std::shared_ptr<version> v_;
};

// Makes an empty version of s with the next id.
std::shared_ptr<version> newVersion(session* s);

// A version being derived from base by manifest records.
class versionStaging {
 public:
  explicit versionStaging(std::shared_ptr<version> base) : base_(std::move(base)) {}

  // Applies r: its deleted tables first, then its added tables (a later addition of a
  // number wins over its deletion, and the other way round).
  void commit(const sessionRecord* r);
  // The new version (not yet installed; ref 0). trivial: the added tables of a level form
  // one contiguous run that is inserted without sorting the whole level.
  std::shared_ptr<version> finish(bool trivial);
  // The version the staging starts from.
  const std::shared_ptr<version>& base() const { return base_; }

 private:
  struct addedTable {
    int level = 0;
    int64_t num = 0, size = 0;
    internalKey imin, imax;
  };
  struct tablesScratch {
    std::map<int64_t, addedTable> added;
    std::set<int64_t> deleted;
  };
  tablesScratch& getScratch(int level);

  std::shared_ptr<version> base_;
  std::vector<tablesScratch> levels_;
};

template <class F, class LF>
void version::walkOverlapping(std::string_view ikey, F&& f, LF&& lf) {
  auto levelDone = [&](int level) {
    if constexpr (std::is_null_pointer_v<std::decay_t<LF>>) {
      return true;
    } else {
      return bool(lf(level));
    }
  };
  std::string_view ukey = ikeyUkeyChecked(ikey);
  const iComparer& icmp = icmpOf();
  for (size_t level = 0; level < levels.size(); level++) {
    const tFiles& tables = *levels[level];
    if (tables.empty()) continue;
    if (level == 0) {
      for (auto& t : tables) {
        if (t->overlaps(icmp, ukey, ukey) && !f(0, t)) return;
      }
    } else {
      size_t i = tables.searchMax(icmp, ikey);
      if (i < tables.size()) {
        auto& t = tables[i];
        if (icmp.uCompare(ukey, t->imin.ukey()) >= 0 && !f(int(level), t)) return;
      }
    }
    if (!levelDone(int(level))) return;
  }
}

}  // namespace leveldb

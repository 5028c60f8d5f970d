// leveldb/session/version.cc — versions: reference counting, lookups across levels, the level of a
// flushed memory table, compaction scores, and deriving a version from a record.
#include "leveldb/session/version.h"

#include <algorithm>
#include <array>

#include "leveldb/errors/errors.h"
#include "leveldb/session/session.h"
#include "leveldb/session/session_record.h"
#include "leveldb/session/tables.h"
#include "platform/panic.h"

namespace leveldb {

namespace {

// Lists print as their elements separated by single spaces inside square brackets.
template <class T, class F>
std::string listText(const std::vector<T>& xs, F f) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); i++) {
    if (i) out += ' ';
    out += f(xs[i]);
  }
  return out + "]";
}

}  // namespace

std::shared_ptr<version> newVersion(session* s) {
  auto v = std::make_shared<version>();
  v->s = s;
  v->id = s->ntVersionId.fetch_add(1);
  return v;
}

version::~version() { delete cSeek.load(); }

void version::incref() {
  if (released) platform::Panic("already released");
  if (++ref == 1) {
    vTask t{id, levels, s->now()};
    bool closing = false;
    platform::Select()
        .Send(s->refCh, std::move(t), [](bool) {})
        .Recv(s->closeC.chan(), [&](auto) { closing = true; })
        .Wait();
    if (closing) s->log("reference loop already exist");
  }
}

void version::releaseNB() {
  ref--;
  if (ref > 0) return;
  if (ref < 0) platform::Panic("negative version ref");
  vTask t{id, levels, s->now()};
  bool closing = false;
  platform::Select()
      .Send(s->relCh, std::move(t), [](bool) {})
      .Recv(s->closeC.chan(), [&](auto) { closing = true; })
      .Wait();
  if (closing) s->log("reference loop already exist");
  released = true;
}

void version::release() {
  platform::MutexLock lk(s->vmu);
  releaseNB();
}

const iComparer& version::icmpOf() const { return *s->icmp; }

platform::Error version::get(std::string_view ikey, const opt::ReadOptions* ro, std::string* value, bool* cSeekSet) {
  *cSeekSet = false;
  if (closing) return errors::ErrClosed;
  bool sampleSeeks = !s->o->GetDisableSeeksCompaction();
  std::string_view ukey = ikeyUkeyChecked(ikey);
  const iComparer& icmp = *s->icmp;

  platform::Error err = errors::ErrNotFound;
  // The first table visited, the one a seek is charged to; the version keeps it alive.
  int firstLevel = 0;
  const std::shared_ptr<tFile>* first = nullptr;
  bool seeked = false;  // a seek was charged to the first table
  bool zfound = false;
  uint64_t zseq = 0;
  keyType zkt = keyTypeDelete;
  std::string zval;
  std::string rkey;

  // Which found entries' values are worth copying: only the one that answers the lookup
  // (a value of ukey at a deeper level; at level 0, an entry of ukey newer than
  // the best so far). A table probed for nothing costs no copy of its entry's value, which
  // for a map record is 65 KB.
  struct wantState {
    std::string_view ukey;
    const iComparer* icmp;
    int level;
    const bool* zfound;
    const uint64_t* zseq;
  } ws{ukey, &icmp, 0, &zfound, &zseq};
  const table::ValueWanted want = [w = &ws](std::string_view rk) {
    auto p = parseInternalKey(rk);
    if (p.err || w->icmp->uCompare(w->ukey, p.ukey) != 0) return false;
    if (w->level <= 0) return !*w->zfound || p.seq >= *w->zseq;
    return p.kt == keyTypeValue;
  };

  // In a warm cache a lookup mostly waits for memory: each table's probe follows a chain
  // of reads (cache node, block, entries) where each address comes from the read before.
  // The chains of different tables do not depend on each other, so the walk is recorded
  // first, its tables are prepared together from what the caches hold (nothing is opened
  // or read: a table or block that is not cached is left to find), and the walk is then
  // replayed in order, finding most of its reads on their way. A walk too long for the
  // record goes the plain way.
  struct step {
    int level;
    const std::shared_ptr<tFile>* t;  // null: the walk's end of a level
    tOps::probe* probe = nullptr;     // this table's prepared lookup, if it has one
  };
  constexpr size_t kMaxSteps = 32, kMaxProbes = 16;
  std::array<step, kMaxSteps> steps;
  size_t nSteps = 0;
  bool recorded = true;
  walkOverlapping(
      ikey,
      [&](int level, const std::shared_ptr<tFile>& t) {
        if (nSteps == kMaxSteps) return recorded = false;
        steps[nSteps++] = {level, &t};
        return true;
      },
      [&](int level) {
        if (nSteps == kMaxSteps) return recorded = false;
        steps[nSteps++] = {level, nullptr};
        return true;
      });
  std::array<tOps::probe, kMaxProbes> probes;
  size_t nProbes = 0;
  if (recorded) {
    // Each pass asks for what the next one reads: the tables' readers (open-files cache),
    // their index blocks, the data blocks (index search, block cache), then the entries
    // (restart search).
    for (size_t i = 0; i < nSteps && nProbes < kMaxProbes; i++) {
      if (!steps[i].t) continue;
      steps[i].probe = &probes[nProbes++];
      s->tops->prepare(**steps[i].t, steps[i].probe);
    }
    for (size_t i = 0; i < nProbes; i++) tOps::prefetchIndex(probes[i]);
    for (size_t i = 0; i < nProbes; i++) tOps::locate(ikey, &probes[i]);
    for (size_t i = 0; i < nProbes; i++) tOps::position(ikey, &probes[i]);
  }

  // Sets the result for the newest entry of the key; true when it holds a value.
  auto settle = [&](keyType kt) {
    switch (kt) {
      case keyTypeValue:
        err = {};
        return true;
      case keyTypeDelete:
        err = errors::ErrNotFound;
        return false;
      default:
        platform::Panic("leveldb: invalid internalKey type");
    }
  };
  auto visit = [&](int level, const std::shared_ptr<tFile>& t, tOps::probe* pr) {
    if (sampleSeeks && level >= 0 && !seeked) {
      if (!first) {
        firstLevel = level;
        first = &t;
      } else {
        seeked = true;
      }
    }
    ws.level = level;
    platform::Error ferr = level <= 0 ? s->tops->find(*t, ikey, ro, &rkey, &zval, &want, pr)
                                      : s->tops->find(*t, ikey, ro, &rkey, value, &want, pr);
    if (ferr) {
      if (ferr.Is(errors::ErrNotFound)) return true;
      err = ferr;
      return false;
    }
    auto p = parseInternalKey(rkey);
    if (p.err) {
      err = p.err;
      return false;
    }
    if (icmp.uCompare(ukey, p.ukey) != 0) return true;
    if (level <= 0) {
      // want copied the value into zval under the same test.
      if (!zfound || p.seq >= zseq) {
        zfound = true;
        zseq = p.seq;
        zkt = p.kt;
      }
      return true;
    }
    settle(p.kt);  // want copied the value into *value
    return false;
  };
  auto levelDone = [&](int) {
    if (!zfound) return true;
    if (settle(zkt)) value->swap(zval);
    return false;
  };
  if (recorded) {
    for (size_t i = 0; i < nSteps; i++) {
      const step& st = steps[i];
      if (st.t ? !visit(st.level, *st.t, st.probe) : !levelDone(st.level)) break;
    }
  } else {
    walkOverlapping(
        ikey, [&](int level, const std::shared_ptr<tFile>& t) { return visit(level, t, nullptr); }, levelDone);
  }

  if (seeked && (*first)->consumeSeek() <= 0) {
    tSet* want = nullptr;
    auto* mine = new tSet{firstLevel, *first};
    if (cSeek.compare_exchange_strong(want, mine)) {
      *cSeekSet = true;
    } else {
      delete mine;
    }
  }
  return err;
}

int version::pickMemdbLevel(std::string_view umin, std::string_view umax, int maxLevel) const {
  if (maxLevel <= 0) return 0;
  if (levels.empty()) return maxLevel;
  const iComparer& icmp = *s->icmp;
  if (levels[0]->overlaps(icmp, umin, umax, true)) return 0;
  for (int level = 0; level < maxLevel; level++) {
    if (size_t(level + 1) >= levels.size()) return maxLevel;
    if (levels[level + 1]->overlaps(icmp, umin, umax, false)) return level;
    if (size_t(level + 2) < levels.size()) {
      tFiles overlaps = levels[level + 2]->getOverlaps(tFiles{}, icmp, umin, umax, false);
      if (overlaps.sumSize() > s->o->GetCompactionGPOverlaps(level)) return level;
    }
  }
  return maxLevel;
}

void version::computeCompaction() {
  int bestLevel = -1;
  double bestScore = -1;
  std::vector<int64_t> statFiles, statSizes;
  std::vector<double> statScores;
  int64_t statTotSize = 0;
  for (size_t level = 0; level < levels.size(); level++) {
    const tFiles& tables = *levels[level];
    double score;
    int64_t size = tables.sumSize();
    if (level == 0) {
      score = double(tables.size()) / double(s->o->GetCompactionL0Trigger());
    } else {
      score = double(size) / double(s->o->GetCompactionTotalSize(int64_t(level)));
    }
    if (score > bestScore) {
      bestLevel = int(level);
      bestScore = score;
    }
    statFiles.push_back(int64_t(tables.size()));
    statSizes.push_back(size);
    statScores.push_back(score);
    statTotSize += size;
  }
  cLevel = bestLevel;
  cScore = bestScore;
  s->logf("version@stat F·%v S·%s%v Sc·%v",
          listText(statFiles, [](int64_t n) { return std::to_string(n); }), shortenb(statTotSize),
          listText(statSizes, [](int64_t n) { return shortenb(n); }),
          listText(statScores, [](double x) { return platform::Sprintf("%.2f", x); }));
}

int version::tLen(int level) const {
  if (level < 0 || size_t(level) >= levels.size()) return 0;
  return int(levels[level]->size());
}

void version::fillRecord(sessionRecord* r) const {
  for (size_t level = 0; level < levels.size(); level++) {
    for (auto& t : *levels[level]) r->addTable(int(level), t->fd.Num, t->size, t->imin, t->imax);
  }
}

std::shared_ptr<version> version::spawn(const sessionRecord* r, bool trivial) {
  versionStaging st(shared_from_this());
  st.commit(r);
  return st.finish(trivial);
}

versionStaging::tablesScratch& versionStaging::getScratch(int level) {
  if (size_t(level) >= levels_.size()) levels_.resize(size_t(level) + 1);
  return levels_[size_t(level)];
}

void versionStaging::commit(const sessionRecord* r) {
  for (auto& d : r->deletedTables) {
    auto& scratch = getScratch(d.level);
    if (size_t(d.level) < base_->levels.size() && !base_->levels[d.level]->empty()) scratch.deleted.insert(d.num);
    scratch.added.erase(d.num);
  }
  for (auto& a : r->addedTables) {
    auto& scratch = getScratch(a.level);
    scratch.added[a.num] = addedTable{a.level, a.num, a.size, a.imin, a.imax};
    scratch.deleted.erase(a.num);
  }
}

std::shared_ptr<version> versionStaging::finish(bool trivial) {
  session* s = base_->s;
  auto nv = newVersion(s);
  const iComparer& icmp = *s->icmp;
  size_t numLevel = std::max(levels_.size(), base_->levels.size());
  nv->levels.resize(numLevel);
  static const auto kEmpty = std::make_shared<const tFiles>();
  for (size_t level = 0; level < numLevel; level++) {
    std::shared_ptr<const tFiles> baseTables = level < base_->levels.size() ? base_->levels[level] : kEmpty;
    if (level >= levels_.size() || (levels_[level].added.empty() && levels_[level].deleted.empty())) {
      nv->levels[level] = baseTables;
      continue;
    }
    auto& scratch = levels_[level];
    auto nt = std::make_shared<tFiles>();
    int64_t room = int64_t(baseTables->size()) + int64_t(scratch.added.size()) - int64_t(scratch.deleted.size());
    if (room > 0) nt->reserve(size_t(room));
    for (auto& t : *baseTables) {
      if (scratch.deleted.count(t->fd.Num) || scratch.added.count(t->fd.Num)) continue;
      nt->push_back(t);
    }
    if (!scratch.added.empty()) {
      tFiles added;
      for (auto& [num, a] : scratch.added) added.push_back(tableFileFromRecord(a.num, a.size, a.imin, a.imax));
      if (trivial) {
        if (level == 0) {
          added.sortByNum();
          size_t at = nt->searchNumLess(added.back()->fd.Num);
          nt->insert(nt->begin() + ptrdiff_t(at), added.begin(), added.end());
        } else {
          added.sortByKey(icmp);
          // The largest imax of the added run.
          const internalKey* maxKey = &added[0]->imax;
          for (auto& t : added) {
            if (icmp.Compare(t->imax.bytes(), maxKey->bytes()) > 0) maxKey = &t->imax;
          }
          size_t at = nt->searchMin(icmp, maxKey->bytes());
          nt->insert(nt->begin() + ptrdiff_t(at), added.begin(), added.end());
        }
      } else {
        nt->insert(nt->end(), added.begin(), added.end());
        if (level == 0) {
          nt->sortByNum();
        } else {
          nt->sortByKey(icmp);
        }
      }
    }
    nv->levels[level] = std::move(nt);
  }
  while (!nv->levels.empty() && nv->levels.back()->empty()) nv->levels.pop_back();
  nv->computeCompaction();
  return nv;
}

}  // namespace leveldb

// leveldb/compaction/compaction.cc — planning table compactions: the choice of the source tables by
// score or by seeks, their widening, the grandparent cuts, the deeper-level test that
// decides whether a deletion can go, and the merged input stream.
#include "leveldb/compaction/compaction.h"

#include <algorithm>

#include "leveldb/session/session.h"
#include "leveldb/session/version.h"
#include "platform/panic.h"

namespace leveldb {

void cStatStaging::startTimer() {
  if (on) return;
  start = std::chrono::steady_clock::now();
  on = true;
}

void cStatStaging::stopTimer() {
  if (!on) return;
  duration += std::chrono::steady_clock::now() - start;
  on = false;
}

namespace {

const tFiles kNoTables;

// The tables of level in v; none beyond v's levels.
const tFiles& levelOf(const version& v, int level) {
  if (level < 0 || size_t(level) >= v.levels.size()) return kNoTables;
  return *v.levels[size_t(level)];
}

// Extends in, a contiguous run of the sorted level `all`, by the neighbouring tables that
// share a boundary user key with it, repeatedly. Tables written by other programs do not
// always keep each user key inside one table; a key split across two tables must move
// down the levels in one piece, or the half left behind (older entries, or the victim of
// a dropped deletion) would sit above the newer half.
tFiles addBoundaryInputs(const iComparer& icmp, const tFiles& all, tFiles in) {
  if (in.empty()) return in;
  size_t b = all.searchMin(icmp, in.front()->imin.bytes());
  while (b < all.size() && all[b]->fd.Num != in.front()->fd.Num) b++;
  if (b == all.size()) platform::Panic("BUG: leveldb: compaction input is not in its level");
  size_t e = b + in.size();
  if (e > all.size() || all[e - 1]->fd.Num != in.back()->fd.Num) {
    platform::Panic("BUG: leveldb: compaction inputs are not contiguous");
  }
  size_t b0 = b, e0 = e;
  while (e < all.size() && icmp.uCompare(all[e]->imin.ukey(), all[e - 1]->imax.ukey()) == 0) e++;
  while (b > 0 && icmp.uCompare(all[b - 1]->imax.ukey(), all[b]->imin.ukey()) == 0) b--;
  if (b == b0 && e == e0) return in;
  in.assign(all.begin() + ptrdiff_t(b), all.begin() + ptrdiff_t(e));
  return in;
}

// The range of two lists together (internal comparer).
std::pair<internalKey, internalKey> rangeOf(const iComparer& icmp, const tFiles& a, const tFiles& b) {
  tFiles both(a);
  both.insert(both.end(), b.begin(), b.end());
  return both.getRange(icmp);
}

}  // namespace

compaction::compaction(session* s, versionRef v, int sourceLevel, tFiles t0)
    : s(s),
      v(std::move(v)),
      sourceLevel(sourceLevel),
      maxGPOverlaps(s->o->GetCompactionGPOverlaps(sourceLevel)),
      tPtrs(this->v->levels.size(), 0) {
  levels[0] = std::move(t0);
}

compaction::~compaction() { release(); }

void compaction::release() {
  if (released) return;
  released = true;
  v.release();
}

std::unique_ptr<compaction> newCompaction(session* s, versionRef v, int sourceLevel, tFiles t0) {
  auto c = std::make_unique<compaction>(s, std::move(v), sourceLevel, std::move(t0));
  c->expand();
  c->save();
  return c;
}

std::unique_ptr<compaction> pickCompaction(session* s) {
  versionRef v = s->version();
  const iComparer& icmp = *s->icmp;
  int sourceLevel;
  tFiles t0;
  if (v->cScore >= 1) {
    sourceLevel = v->cLevel;
    const tFiles& tables = levelOf(*v, sourceLevel);
    std::string_view cp = s->getCompPtr(sourceLevel);
    if (!iterator::isNone(cp)) {
      for (auto& t : tables) {
        if (icmp.Compare(t->imax.bytes(), cp) > 0) {
          t0.push_back(t);
          break;
        }
      }
    }
    // No pointer, or it lies after every table: start again at the level's beginning.
    if (t0.empty() && !tables.empty()) t0.push_back(tables.front());
  } else if (const tSet* cs = v->getCSeek()) {
    sourceLevel = cs->level;
    t0.push_back(cs->table);
  } else {
    return nullptr;
  }
  if (t0.empty()) return nullptr;
  return newCompaction(s, std::move(v), sourceLevel, std::move(t0));
}

void compaction::expand() {
  const iComparer& icmp = *s->icmp;
  const int64_t limit = s->o->GetCompactionExpandLimit(sourceLevel);
  const tFiles& vt0 = levelOf(*v, sourceLevel);
  const tFiles& vt1 = levelOf(*v, sourceLevel + 1);
  const bool level0 = sourceLevel == 0;

  tFiles t0 = levels[0];
  if (!level0) t0 = addBoundaryInputs(icmp, vt0, std::move(t0));
  auto [lo, hi] = t0.getRange(icmp);
  if (level0) {
    // Level-0 tables may overlap each other: every table chained to the inputs joins.
    size_t n = t0.size();
    t0 = vt0.getOverlaps({}, icmp, lo.ukey(), hi.ukey(), true);
    if (t0.size() != n) std::tie(lo, hi) = t0.getRange(icmp);
  }
  tFiles t1 = addBoundaryInputs(icmp, vt1, vt1.getOverlaps({}, icmp, lo.ukey(), hi.ukey(), false));
  auto [amin, amax] = rangeOf(icmp, t0, t1);

  if (!t1.empty()) {
    // Take more source tables along when they fit in the range the next-level inputs
    // cover anyway and pull in no further next-level table.
    tFiles exp0 = vt0.getOverlaps({}, icmp, amin.ukey(), amax.ukey(), level0);
    if (!level0) exp0 = addBoundaryInputs(icmp, vt0, std::move(exp0));
    if (exp0.size() > t0.size() && t1.sumSize() + exp0.sumSize() < limit) {
      auto [xmin, xmax] = exp0.getRange(icmp);
      tFiles exp1 = addBoundaryInputs(icmp, vt1, vt1.getOverlaps({}, icmp, xmin.ukey(), xmax.ukey(), false));
      if (exp1.size() == t1.size()) {
        s->logf("table@compaction expanding L%d+L%d (F·%d S·%s)+(F·%d S·%s) -> (F·%d S·%s)+(F·%d S·%s)", sourceLevel,
                sourceLevel + 1, t0.size(), shortenb(t0.sumSize()), t1.size(), shortenb(t1.sumSize()), exp0.size(),
                shortenb(exp0.sumSize()), exp1.size(), shortenb(exp1.sumSize()));
        lo = std::move(xmin);
        hi = std::move(xmax);
        t0 = std::move(exp0);
        t1 = std::move(exp1);
        std::tie(amin, amax) = rangeOf(icmp, t0, t1);
      }
    }
  }

  if (size_t(sourceLevel) + 2 < v->levels.size()) {
    gp = levelOf(*v, sourceLevel + 2).getOverlaps({}, icmp, amin.ukey(), amax.ukey(), false);
  }
  levels[0] = std::move(t0);
  levels[1] = std::move(t1);
  imin = std::move(lo);
  imax = std::move(hi);
}

bool compaction::trivial() const { return levels[0].size() == 1 && levels[1].empty() && gp.sumSize() <= maxGPOverlaps; }

bool compaction::shouldStopBefore(std::string_view ikey) {
  const iComparer& icmp = *s->icmp;
  while (gpi < gp.size() && icmp.Compare(ikey, gp[gpi]->imax.bytes()) > 0) {
    if (seenKey) gpOverlappedBytes += gp[gpi]->size;
    gpi++;
  }
  seenKey = true;
  if (gpOverlappedBytes > maxGPOverlaps) {
    gpOverlappedBytes = 0;
    return true;
  }
  return false;
}

bool compaction::baseLevelForKey(std::string_view ukey) {
  const iComparer& icmp = *s->icmp;
  for (size_t level = size_t(sourceLevel) + 2; level < v->levels.size(); level++) {
    const tFiles& tables = *v->levels[level];
    size_t& ptr = tPtrs[level];
    while (ptr < tables.size()) {
      const tFile& t = *tables[ptr];
      if (icmp.uCompare(ukey, t.imax.ukey()) <= 0) {
        if (icmp.uCompare(ukey, t.imin.ukey()) >= 0) return false;
        break;
      }
      ptr++;
    }
  }
  return true;
}

std::unique_ptr<iterator::Iterator> compaction::newIterator() {
  const bool strict = s->o->GetStrict(opt::StrictBitCompaction);
  opt::ReadOptions ro;
  ro.DontFillCache = true;
  ro.Strict = opt::StrictBitOverride | (strict ? opt::StrictBitReader : 0);
  std::vector<std::unique_ptr<iterator::Iterator>> its;
  for (size_t side = 0; side < levels.size(); side++) {
    const tFiles& tables = levels[side];
    if (tables.empty()) continue;
    if (sourceLevel + int(side) == 0) {
      for (auto& t : tables) its.push_back(s->tops->newIterator(*t, nullptr, &ro));
    } else {
      its.push_back(
          iterator::NewIndexedIterator(tables.newIndexIterator(s->tops.get(), s->icmp, nullptr, &ro), strict));
    }
  }
  return iterator::NewMergedIterator(std::move(its), s->icmp, strict);
}

void compaction::save() {
  snapGPI = gpi;
  snapSeenKey = seenKey;
  snapGPOverlappedBytes = gpOverlappedBytes;
  snapTPtrs = tPtrs;
}

void compaction::restore() {
  gpi = snapGPI;
  seenKey = snapSeenKey;
  gpOverlappedBytes = snapGPOverlappedBytes;
  tPtrs = snapTPtrs;
}

}  // namespace leveldb

// leveldb/session/tables.cc — table descriptors, level lists and the table operations of the
// engine: how tables are created, opened through the open-files cache, read, and removed.
#include "leveldb/session/tables.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "leveldb/errors/errors.h"
#include "leveldb/session/session.h"
#include "platform/format.h"
#include "platform/panic.h"
#include "platform/slab.h"

namespace leveldb {

// ---- tFile -----------------------------------------------------------------------------

namespace {

// A lookup that passes through a table costs about as much as compacting this many bytes
// of it, so a table earns one seek per 16 KiB before it is worth compacting.
constexpr int64_t kBytesPerSeek = 16384;
constexpr int32_t kMinSeeks = 100;

}  // namespace

tFile::tFile(storage::FileDesc fd, int64_t size, internalKey imin, internalKey imax)
    : fd(fd),
      seekLeft(std::max(static_cast<int32_t>(size / kBytesPerSeek), kMinSeeks)),
      size(size),
      imin(std::move(imin)),
      imax(std::move(imax)) {}

bool tFile::after(const iComparer& icmp, std::string_view ukey) const {
  return !iterator::isNone(ukey) && icmp.uCompare(ukey, imax.ukey()) > 0;
}

bool tFile::before(const iComparer& icmp, std::string_view ukey) const {
  return !iterator::isNone(ukey) && icmp.uCompare(ukey, imin.ukey()) < 0;
}

bool tFile::overlaps(const iComparer& icmp, std::string_view umin, std::string_view umax) const {
  return !after(icmp, umin) && !before(icmp, umax);
}

std::shared_ptr<tFile> newTableFile(storage::FileDesc fd, int64_t size, internalKey imin, internalKey imax) {
  return std::make_shared<tFile>(fd, size, std::move(imin), std::move(imax));
}

std::shared_ptr<tFile> tableFileFromRecord(int64_t num, int64_t size, internalKey imin, internalKey imax) {
  return newTableFile(storage::FileDesc{storage::FileTypeTable, num}, size, std::move(imin), std::move(imax));
}

bool tFilesSortByKey::operator()(const std::shared_ptr<tFile>& a, const std::shared_ptr<tFile>& b) const {
  int c = icmp->Compare(a->imin.bytes(), b->imin.bytes());
  if (c != 0) return c < 0;
  return a->fd.Num < b->fd.Num;
}

// ---- tFiles ----------------------------------------------------------------------------

namespace {

// The first index in [0, n) for which pred holds, or n; pred must be false up to some
// index and true from there on.
template <class Pred>
size_t searchFirst(size_t n, Pred pred) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

int64_t tFiles::sumSize() const {
  int64_t sum = 0;
  for (const auto& t : *this) sum += t->size;
  return sum;
}

void tFiles::sortByKey(const iComparer& icmp) { std::sort(begin(), end(), tFilesSortByKey{&icmp}); }

void tFiles::sortByNum() { std::sort(begin(), end(), tFilesSortByNum{}); }

size_t tFiles::searchMin(const iComparer& icmp, std::string_view ikey) const {
  return searchFirst(size(), [&](size_t i) { return icmp.Compare((*this)[i]->imin.bytes(), ikey) >= 0; });
}

size_t tFiles::searchMax(const iComparer& icmp, std::string_view ikey) const {
  return searchFirst(size(), [&](size_t i) { return icmp.Compare((*this)[i]->imax.bytes(), ikey) >= 0; });
}

size_t tFiles::searchMinUkey(const iComparer& icmp, std::string_view umin) const {
  return searchFirst(size(), [&](size_t i) { return icmp.uCompare((*this)[i]->imin.ukey(), umin) > 0; });
}

size_t tFiles::searchMaxUkey(const iComparer& icmp, std::string_view umax) const {
  return searchFirst(size(), [&](size_t i) { return icmp.uCompare((*this)[i]->imax.ukey(), umax) > 0; });
}

size_t tFiles::searchNumLess(int64_t num) const {
  return searchFirst(size(), [&](size_t i) { return (*this)[i]->fd.Num < num; });
}

bool tFiles::overlaps(const iComparer& icmp, std::string_view umin, std::string_view umax, bool unsorted) const {
  if (unsorted) {
    for (const auto& t : *this) {
      if (t->overlaps(icmp, umin, umax)) return true;
    }
    return false;
  }
  size_t i = 0;
  if (!umin.empty()) {
    // The earliest internal key of umin: its newest possible entry.
    std::string probe;
    appendInternalKey(&probe, umin, maxSequence, keyTypeSeek);
    i = searchMax(icmp, probe);
  }
  if (i >= size()) return false;
  return !(*this)[i]->before(icmp, umax);
}

tFiles tFiles::getOverlaps(tFiles dst, const iComparer& icmp, std::string_view umin, std::string_view umax,
                           bool overlapped) const {
  dst.clear();
  if (empty()) return dst;

  if (!overlapped) {
    // A sorted level: its tables do not overlap, so the answer is one contiguous run,
    // found by two binary searches and a look at the table just outside each end.
    size_t b = 0, e = size();
    if (!leveldb::iterator::isNone(umin)) {
      size_t i = searchMinUkey(icmp, umin);
      b = (i > 0 && (*this)[i - 1]->imax.ukey().compare(umin) >= 0) ? i - 1 : i;
    }
    if (!leveldb::iterator::isNone(umax)) {
      size_t j = searchMaxUkey(icmp, umax);
      e = (j < size() && (*this)[j]->imin.ukey().compare(umax) <= 0) ? j + 1 : j;
    }
    if (b < e) dst.assign(this->begin() + static_cast<ptrdiff_t>(b), this->begin() + static_cast<ptrdiff_t>(e));
    return dst;
  }

  // Level 0: a table that overlaps the range but sticks out of it widens the range, and
  // the walk starts over, so that every table chained to the range through overlaps is
  // found. The bounds stay views into this list's keys.
  for (size_t i = 0; i < size();) {
    const tFile& t = *(*this)[i];
    if (t.overlaps(icmp, umin, umax)) {
      if (!leveldb::iterator::isNone(umin) && icmp.uCompare(t.imin.ukey(), umin) < 0) {
        umin = t.imin.ukey();
        dst.clear();
        i = 0;
        continue;
      }
      if (!leveldb::iterator::isNone(umax) && icmp.uCompare(t.imax.ukey(), umax) > 0) {
        umax = t.imax.ukey();
        dst.clear();
        i = 0;
        continue;
      }
      dst.push_back((*this)[i]);
    }
    i++;
  }
  return dst;
}

std::pair<internalKey, internalKey> tFiles::getRange(const iComparer& icmp) const {
  const tFile* lo = nullptr;
  const tFile* hi = nullptr;
  for (const auto& t : *this) {
    if (!lo || icmp.Compare(t->imin.bytes(), lo->imin.bytes()) < 0) lo = t.get();
    if (!hi || icmp.Compare(t->imax.bytes(), hi->imax.bytes()) > 0) hi = t.get();
  }
  if (!lo) return {};
  return {lo->imin, hi->imax};
}

std::unique_ptr<leveldb::iterator::IteratorIndexer> tFiles::newIndexIterator(tOps* tops,
                                                                             std::shared_ptr<iComparer> icmp,
                                                                             const leveldb::iterator::Range* slice,
                                                                             const opt::ReadOptions* ro) const {
  size_t b = 0, e = size();
  std::optional<leveldb::iterator::Range> sl;
  if (slice) {
    if (slice->Start) b = searchMax(*icmp, *slice->Start);
    if (slice->Limit) e = searchMin(*icmp, *slice->Limit);
    sl = *slice;
  }
  tFiles cut;
  if (b < e) cut.assign(begin() + static_cast<ptrdiff_t>(b), begin() + static_cast<ptrdiff_t>(e));
  std::optional<opt::ReadOptions> r;
  if (ro) r = *ro;
  return leveldb::iterator::NewArrayIndexer(
      std::make_shared<tFilesArrayIndexer>(std::move(cut), tops, std::move(icmp), std::move(sl), r));
}

std::unique_ptr<iterator::Iterator> tFilesArrayIndexer::Get(size_t i) {
  const iterator::Range* sl = nullptr;
  if (slice && (i == 0 || i + 1 == files.size())) sl = &*slice;
  return tops->newIterator(*files[i], sl, ro ? &*ro : nullptr);
}

// ---- tWriter ---------------------------------------------------------------------------

tWriter::tWriter(tOps* t, storage::FileDesc fd, std::unique_ptr<storage::Writer> w) : t(t), fd(fd), w(std::move(w)) {
  tw = std::make_unique<table::Writer>(this->w.get(), t->s->o.get());
}

tWriter::~tWriter() {
  if (!finished_) drop();
}

platform::Error tWriter::append(std::string_view key, std::string_view value) {
  if (!w) platform::Panic("BUG: leveldb: append to a finished or dropped table");
  if (!first) first.emplace(key);
  last.assign(key);
  return tw->Append(key, value);
}

platform::Error tWriter::appendStored(std::string_view key, const platform::Bytes& stored, bool* taken) {
  if (!w) platform::Panic("BUG: leveldb: append to a finished or dropped table");
  auto err = tw->AppendStored(key, stored, taken);
  if (*taken) {
    if (!first) first.emplace(key);
    last.assign(key);
  }
  return err;
}

platform::Result<std::shared_ptr<tFile>> tWriter::finish() {
  if (!w) platform::Panic("BUG: leveldb: finish of a finished or dropped table");
  if (!first) platform::Panic("BUG: leveldb: finish of an empty table");
  platform::Error err = tw->Close();
  if (!err && !t->noSync) err = w->Sync();
  close();
  if (err) return {nullptr, err};
  finished_ = true;
  return {newTableFile(fd, static_cast<int64_t>(tw->BytesLen()), internalKey(*first), internalKey(last)), {}};
}

void tWriter::close() {
  if (!w) return;
  // A failed close of a file that is complete and synced (or about to be dropped) loses
  // nothing; the storage logs it.
  w->Close().Ignore();
  w.reset();
}

void tWriter::drop() {
  if (dropped_) return;
  dropped_ = true;
  close();
  // No version lists this file, so a leftover costs only disk space until the next open's
  // clean-up removes it.
  t->s->stor->Remove(fd).Ignore();
  t->s->reuseFileNum(fd.Num);
  tw.reset();
  first.reset();
  last.clear();
}

// ---- tOps ------------------------------------------------------------------------------

namespace {

// The open-files cache's value: a table's reader. The cache releases it (closing the
// file) when the entry goes: evicted and unused, removed, or the cache closed. Iterators
// share the reader, so one that outlives the entry reports the reader's release error.
class tableValue final : public cache::Value, public iterator::Releaser, public platform::SlabAllocated<tableValue> {
 public:
  explicit tableValue(std::shared_ptr<table::Reader> r) : r(std::move(r)) {}
  void Release() override { r->Release(); }
  std::shared_ptr<table::Reader> r;
};

}  // namespace

std::unique_ptr<tOps> newTableOps(session* s) {
  std::unique_ptr<tOps> t(new tOps(s));
  const opt::cachedOptions& o = opt::OrZero(s->o.get());

  std::shared_ptr<cache::Cacher> fileCacher;
  if (int64_t capacity = o.GetOpenFilesCacheCapacity(); capacity > 0) fileCacher = cache::NewLRU(capacity);

  if (!o.GetDisableBlockCache()) {
    std::shared_ptr<cache::Cacher> blockCacher;
    if (int64_t capacity = o.GetBlockCacheCapacity(); capacity > 0) {
      if (auto maker = o.GetBlockCacher()) blockCacher = maker->New(capacity);
    }
    t->bcache = cache::NewCache(std::move(blockCacher));
  }
  // A whole block with its 5-byte trailer fits the pool's base class.
  if (!o.GetDisableBufferPool()) t->bpool = util::NewBufferPool(o.GetBlockSize() + 5);

  t->cache = cache::NewCache(std::move(fileCacher));
  t->noSync = o.GetNoSync();
  t->evictRemoved = o.GetBlockCacheEvictRemoved();
  return t;
}

tOps::~tOps() { close(); }

platform::Result<std::unique_ptr<tWriter>> tOps::create() {
  storage::FileDesc fd{storage::FileTypeTable, s->allocFileNum()};
  auto [w, err] = s->stor->Create(fd);
  if (err) return {nullptr, err};
  return {std::make_unique<tWriter>(this, fd, std::move(w)), {}};
}

tOps::createFromResult tOps::createFrom(iterator::Iterator& src) {
  auto [writer, err] = create();
  if (err) return {nullptr, 0, err};
  tWriter* w = writer.get();  // a plain name the lambda can capture (clang refuses bindings)
  auto fail = [&](platform::Error e) -> createFromResult {
    w->drop();
    return {nullptr, 0, std::move(e)};
  };
  while (src.Next()) {
    if (auto aerr = w->append(src.Key(), src.Value())) return fail(aerr);
  }
  if (auto serr = src.Error()) return fail(serr);
  int64_t n = w->tw->EntriesLen();
  auto [f, ferr] = w->finish();
  if (ferr) return fail(ferr);
  return {std::move(f), n, {}};
}

platform::Result<std::unique_ptr<cache::Handle>> tOps::open(const tFile& f) {
  // What the load step needs, behind one pointer: a function object that small is built
  // without allocating, and every lookup builds one per table it reads.
  struct loadState {
    tOps* t;
    const tFile* f;
    platform::Error err;
  } ld{this, &f, {}};
  auto load = [p = &ld]() -> std::pair<int64_t, std::unique_ptr<cache::Value>> {
    tOps* t = p->t;
    const tFile& f = *p->f;
    auto [file, oerr] = t->s->stor->Open(f.fd);
    if (oerr) {
      p->err = oerr;
      return {0, nullptr};
    }
    cache::NamespaceGetter blocks;
    if (t->bcache) blocks = {t->bcache, static_cast<uint64_t>(f.fd.Num)};
    // On failure the reader is dropped with the file, which closes it.
    auto [r, rerr] = table::NewReader(std::move(file), f.size, f.fd, std::move(blocks), t->bpool, t->s->o);
    if (rerr) {
      p->err = rerr;
      return {0, nullptr};
    }
    return {1, std::make_unique<tableValue>(std::move(r))};
  };
  // Each task that finds the entry without a value runs its own load, so err is always
  // the failure of this call's attempt.
  auto h = cache->Get(0, static_cast<uint64_t>(f.fd.Num), load);
  if (!h && !ld.err) ld.err = errors::ErrClosed;
  return {std::move(h), ld.err};
}

table::Reader* tOps::readerOf(const cache::Handle& h) {
  auto* v = static_cast<tableValue*>(h.GetValue());
  return v ? v->r.get() : nullptr;
}

void tOps::prepare(const tFile& f, probe* p) {
  p->h = cache->Get(0, static_cast<uint64_t>(f.fd.Num), nullptr);
  if (!p->h) return;
  if (table::Reader* r = readerOf(*p->h)) {
    r->Prefetch();
  } else {
    p->h.reset();
  }
}

void tOps::prefetchIndex(const probe& p) {
  if (!p.h) return;
  if (table::Reader* r = readerOf(*p.h)) r->PrefetchIndex();
}

void tOps::locate(std::string_view key, probe* p) {
  if (!p->h) return;
  if (table::Reader* r = readerOf(*p->h)) r->Prepare(key, true, &p->p);
}

void tOps::position(std::string_view key, probe* p) {
  if (!p->h) return;
  if (table::Reader* r = readerOf(*p->h)) r->Position(key, &p->p);
}

platform::Error tOps::find(const tFile& f, std::string_view key, const opt::ReadOptions* ro, std::string* rkey,
                           std::string* value, const table::ValueWanted* want, probe* p) {
  if (p && p->h) {
    if (table::Reader* r = readerOf(*p->h)) return r->Find(key, true, ro, rkey, value, want, &p->p);
  }
  auto [h, err] = open(f);
  if (err) return err;
  table::Reader* r = readerOf(*h);
  if (!r) return errors::ErrClosed;
  return r->Find(key, true, ro, rkey, value, want);
}

platform::Error tOps::findKey(const tFile& f, std::string_view key, const opt::ReadOptions* ro, std::string* rkey,
                              probe* p) {
  if (p && p->h) {
    if (table::Reader* r = readerOf(*p->h)) return r->FindKey(key, true, ro, rkey, &p->p);
  }
  auto [h, err] = open(f);
  if (err) return err;
  table::Reader* r = readerOf(*h);
  if (!r) return errors::ErrClosed;
  return r->FindKey(key, true, ro, rkey);
}

std::unique_ptr<iterator::Iterator> tOps::newIterator(const tFile& f, const iterator::Range* slice,
                                                      const opt::ReadOptions* ro) {
  auto [h, err] = open(f);
  if (err) return iterator::NewEmptyIterator(err);
  table::Reader* r = readerOf(*h);
  if (!r) return iterator::NewEmptyIterator(errors::ErrClosed);
  auto it = r->NewIterator(slice, ro);
  it->SetReleaser(std::shared_ptr<iterator::Releaser>(std::move(h)));
  return it;
}

void tOps::remove(storage::FileDesc fd) {
  cache->Delete(0, static_cast<uint64_t>(fd.Num), [this, fd] {
    if (auto err = s->stor->Remove(fd)) {
      s->logf("table@remove removing @%d %q", fd.Num, err);
    } else {
      s->logf("table@remove removed @%d", fd.Num);
    }
    if (evictRemoved && bcache) bcache->EvictNS(static_cast<uint64_t>(fd.Num));
    // The number is not given back: the block cache may still hold this table's blocks
    // under it, and a new table of the same number would be served the old blocks.
  });
}

void tOps::close() {
  if (bpool) bpool->Close();
  // The store is going away: a cacher's complaint on close has nobody left to act on it,
  // and the LRU cacher the store makes never has one.
  if (cache) cache->Close().Ignore();
  if (bcache) bcache->CloseWeak().Ignore();
}

// ---- size texts ------------------------------------------------------------------------

namespace {

constexpr const char* bunits[] = {"", "Ki", "Mi", "Gi", "Ti"};

std::string shortenMagnitude(uint64_t bytes) {
  size_t i = 0;
  for (; bytes > 1024 && i < 4; i++) bytes /= 1024;
  return platform::Sprintf("%d%sB", bytes, bunits[i]);
}

// |x| without overflow for the smallest int64.
uint64_t magnitude(int64_t x) { return x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x); }

}  // namespace

std::string shortenb(int64_t bytes) {
  // Negative sizes are never shortened (they are not above 1024).
  if (bytes < 0) return platform::Sprintf("%dB", bytes);
  return shortenMagnitude(static_cast<uint64_t>(bytes));
}

std::string sshortenb(int64_t bytes) {
  if (bytes == 0) return "~";
  return platform::Sprintf("%s%s", bytes < 0 ? "-" : "+", shortenMagnitude(magnitude(bytes)));
}

std::string sint(int64_t x) {
  if (x == 0) return "~";
  return platform::Sprintf("%s%d", x < 0 ? "-" : "+", magnitude(x));
}

}  // namespace leveldb

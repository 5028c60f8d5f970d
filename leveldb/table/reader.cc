// leveldb/table/reader.cc — the table reader: opening, block reads (raw, decoded, cached),
// the index cursor, lookups and iterators. Blocks and their cursor are in block.cc.
#include "leveldb/table/reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "leveldb/errors/errors.h"
#include "leveldb/table/block.h"
#include "leveldb/util/crc.h"
#include "platform/endian.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/varint.h"

namespace leveldb::table {

namespace {

const platform::Error errNilFile = platform::NewError("leveldb/table: nil file");
const platform::Error errInconsistentBlockType = platform::NewError("leveldb/table: inconsistent block type");

// Keeps a block the reader holds for its whole life alive while a cursor walks it; the
// block's buffer is freed with the last holder, never handed back to the pool under a
// cursor's feet.
template <class T>
class keepAlive final : public iterator::Releaser {
 public:
  explicit keepAlive(std::shared_ptr<T> b) : b_(std::move(b)) {}
  void Release() override { b_.reset(); }

 private:
  std::shared_ptr<T> b_;
};

// Releases a block read outside the cache once: its buffer goes back to the pool and the
// object goes with it.
template <class T>
class ownedBlock final : public iterator::Releaser {
 public:
  explicit ownedBlock(std::unique_ptr<T> b) : b_(std::move(b)) {}
  void Release() override {
    if (b_) {
      b_->Release();
      b_.reset();
    }
  }
  ~ownedBlock() override { Release(); }

 private:
  std::unique_ptr<T> b_;
};

// Whether a block of length bytes (plus trailer) at offset lies inside the blocks region
// of a table of size bytes (everything before the footer). Overflow-safe.
bool handleInFile(blockHandle bh, int64_t size) {
  if (size < int64_t(footerLen)) return false;
  uint64_t limit = uint64_t(size) - footerLen;
  return bh.offset <= limit && bh.length <= limit - bh.offset && limit - bh.offset - bh.length >= blockTrailerLen;
}

}  // namespace

// ---- indexIter -----------------------------------------------------------------------

indexIter::indexIter(std::shared_ptr<Reader> tr, blockRef index, const iterator::Range* slice, bool fillCache)
    : tr_(tr), bi_(std::move(tr), std::move(index), slice, true), fillCache_(fillCache) {
  if (slice) slice_ = *slice;
}

std::unique_ptr<iterator::Iterator> indexIter::Get() {
  std::string_view v = bi_.Value();
  if (iterator::isNone(v)) return nullptr;
  blockHandle bh;
  if (decodeBlockHandle(v, &bh) == 0) {
    return iterator::NewEmptyIterator(tr_->newErrCorruptedBH(tr_->indexBH_, "bad data block handle"));
  }
  const iterator::Range* slice = nullptr;
  if (slice_ && (bi_.prevOffset() == bi_.offsetRealStart() || bi_.offset() == bi_.offsetLimit())) {
    slice = &*slice_;
  }
  return tr_->getDataIterErr(bh, slice, tr_->verifyChecksum_, fillCache_);
}

// ---- Reader --------------------------------------------------------------------------

platform::Error Reader::newErrCorrupted(int64_t pos, int64_t size, std::string kind, std::string reason) const {
  return errors::NewErrCorrupted(
      fd_, platform::MakeError<ErrCorrupted>(pos, size, std::move(kind), std::move(reason)));
}

std::string Reader::blockKind(blockHandle bh) const {
  if (bh.offset == metaBH_.offset) return "meta-block";
  if (bh.offset == indexBH_.offset) return "index-block";
  if (bh.offset == filterBH_.offset && filterBH_.length > 0) return "filter-block";
  return "data-block";
}

platform::Error Reader::newErrCorruptedBH(blockHandle bh, std::string reason) const {
  return newErrCorrupted(int64_t(bh.offset), int64_t(bh.length), blockKind(bh), std::move(reason));
}

platform::Error Reader::Err() const {
  // Every lookup asks; a healthy reader answers without touching the mutex.
  if (!hasErr_.load(std::memory_order_acquire)) return {};
  platform::MutexLock lk(errMu_);
  return err_;
}

void Reader::setErr(platform::Error err) {
  platform::MutexLock lk(errMu_);
  err_ = std::move(err);
  hasErr_.store(bool(err_), std::memory_order_release);
}

platform::Result<platform::Bytes> Reader::readRawBlock(blockHandle bh, bool verifyChecksum, size_t* stored) {
  if (!handleInFile(bh, size_)) return {{}, newErrCorruptedBH(bh, "block handle out of range")};
  // The handle comes from the file: a hostile one inside a large (sparse) file could ask
  // for gigabytes. No writer makes a block this large.
  if (bh.length > kMaxBlockLen) return {{}, newErrCorruptedBH(bh, "block too large")};
  size_t n = size_t(bh.length);
  platform::Bytes buf = util::PoolGet(bpool_.get(), n + blockTrailerLen);
  auto [got, err] = reader_->ReadAt(buf.data(), buf.size(), int64_t(bh.offset));
  if (got < buf.size()) {
    util::PoolPut(bpool_.get(), std::move(buf));
    // A block cut short by the end of the file is damage; a pooled buffer's stale tail
    // must never pass for its missing bytes.
    if (!err || err.Is(platform::ErrEOF)) return {{}, newErrCorruptedBH(bh, "truncated block")};
    return {{}, err};
  }
  if (verifyChecksum) {
    uint32_t want = platform::LoadLE32(buf.data() + n + 1);
    uint32_t got = blockChecksum(buf.data(), n, buf[n]);
    if (want != got) {
      util::PoolPut(bpool_.get(), std::move(buf));
      return {{}, newErrCorruptedBH(bh, platform::Sprintf("checksum mismatch, want=%#x got=%#x", want, got))};
    }
  }
  *stored = n;
  return {std::move(buf), {}};
}

bool Reader::readStoredBlock(blockHandle bh, platform::Bytes* out) {
  std::shared_lock lk(mu_);
  if (Err()) return false;
  size_t n = 0;
  // Always checked: the bytes go into another table as they are.
  auto [raw, err] = readRawBlock(bh, true, &n);
  if (err) return false;
  if (out->capacity() > 0) util::PoolPut(bpool_.get(), std::move(*out));
  *out = std::move(raw);
  return true;
}

platform::Result<std::unique_ptr<block>> Reader::readBlock(blockHandle bh, bool verifyChecksum) {
  size_t n = 0;
  auto [raw, err] = readRawBlock(bh, verifyChecksum, &n);
  if (err) return {nullptr, err};
  uint8_t type = raw[n];
  auto b = std::make_unique<block>();
  b->bpool = bpool_;
  b->bh = bh;
  if (auto derr = decodeStoredBlock(type, std::move(raw), n, bpool_.get(), &b->data)) {
    return {nullptr, newErrCorruptedBH(bh, derr.message())};
  }
  if (auto reason = b->initRestarts()) {
    b->Release();
    return {nullptr, newErrCorruptedBH(bh, std::string(*reason))};
  }
  b->summarize(*cmp_);
  return {std::move(b), {}};
}

platform::Result<std::unique_ptr<filterBlock>> Reader::readFilterBlock(blockHandle bh) {
  size_t n = 0;
  auto [raw, err] = readRawBlock(bh, true, &n);
  if (err) return {nullptr, err};
  uint8_t type = raw[n];
  auto b = std::make_unique<filterBlock>();
  b->bpool = bpool_;
  if (auto derr = decodeStoredBlock(type, std::move(raw), n, bpool_.get(), &b->data)) {
    return {nullptr, newErrCorruptedBH(bh, derr.message())};
  }
  size_t len = b->data.size();
  std::string reason;
  if (len < 5) {
    reason = "too short";
  } else {
    b->oOffset = platform::LoadLE32(b->data.data() + len - 5);
    b->baseLg = b->data[len - 1];
    if (b->oOffset > len - 5) {
      reason = "invalid data-offsets offset";
    } else if (b->baseLg >= 64) {
      reason = "invalid base lg";  // a shift by 64 or more is undefined
    } else {
      b->filtersNum = uint32_t((len - 5 - b->oOffset) / 4);
    }
  }
  if (!reason.empty()) {
    b->Release();
    return {nullptr, newErrCorruptedBH(bh, std::move(reason))};
  }
  return {std::move(b), {}};
}

template <class B, class Ref, class Read>
platform::Error Reader::readCached(blockHandle bh, bool fillCache, Ref* out, const Read& read) {
  if (cache_.Cache) {
    // What the load step needs, behind one pointer so the function object stays small
    // enough not to allocate.
    struct load {
      const Read* read;
      platform::Error err;
    } ld{&read, {}};
    cache::SetFunc set;
    if (fillCache) {
      set = [p = &ld]() -> std::pair<int64_t, std::unique_ptr<cache::Value>> {
        auto [b, err] = (*p->read)();
        if (err) {
          p->err = err;
          return {0, nullptr};
        }
        int64_t size = int64_t(b->data.capacity());
        return {size, std::move(b)};
      };
    }
    if (auto h = cache_.Get(bh.offset, set)) {
      auto* b = dynamic_cast<B*>(h->GetValue());
      if (!b) {
        h->Release();
        return errInconsistentBlockType;
      }
      out->b = b;
      out->rel = std::move(h);
      out->cached = true;
      return {};
    }
    if (ld.err) return ld.err;
  }
  auto [b, err] = read();
  if (err) return err;
  out->b = b.get();
  out->rel = std::make_unique<ownedBlock<B>>(std::move(b));
  return {};
}

platform::Error Reader::readBlockCached(blockHandle bh, bool verifyChecksum, bool fillCache, blockRef* out) {
  return readCached<block>(bh, fillCache, out, [&] { return readBlock(bh, verifyChecksum); });
}

platform::Error Reader::readFilterBlockCached(blockHandle bh, bool fillCache, filterBlockRef* out) {
  return readCached<filterBlock>(bh, fillCache, out, [&] { return readFilterBlock(bh); });
}

namespace {

// Keeps the block of a cache handle for the reader's life: the first pinner wins, and a
// released reader pins nothing. Only a cache with an eviction policy pins: that cache keeps
// blocks nobody holds anyway, while a cache without one is meant to keep nothing. Under the
// pin mutex.
template <class B, class Ref>
void pinCached(std::atomic<B*>& pinned, std::unique_ptr<iterator::Releaser>& pinnedRel, bool released, Ref* r) {
  if (released || !r->cached) return;
  if (pinned.load(std::memory_order_relaxed) == nullptr) {
    pinnedRel = std::move(r->rel);
    pinned.store(r->b, std::memory_order_release);
    return;
  }
  // Another lookup pinned it first; this one uses the pinned block and lets its own
  // handle go.
  r->rel.reset();
  r->b = pinned.load(std::memory_order_relaxed);
}

}  // namespace

template <class B, class Ref, class ReadCached>
platform::Error Reader::getMetaBlock(const std::shared_ptr<B>& kept, std::atomic<B*>& pinned,
                                     std::unique_ptr<iterator::Releaser> Reader::*pinnedRel, bool pin,
                                     Ref* out, const ReadCached& readCached) {
  if (kept) {
    out->b = kept.get();
    out->rel = std::make_unique<keepAlive<B>>(kept);
    return {};
  }
  if (pin) {
    if (B* b = pinned.load(std::memory_order_acquire)) {
      out->b = b;
      out->rel = nullptr;
      return {};
    }
  }
  if (auto err = readCached()) return err;
  if (pin && out->cached && cache_.Cache->HasCacher()) {
    platform::MutexLock lk(pinMu_);
    pinCached(pinned, this->*pinnedRel, bool(Err()), out);
  }
  return {};
}

platform::Error Reader::getIndexBlock(bool fillCache, bool pin, blockRef* out) {
  return getMetaBlock(indexBlock_, pinnedIndex_, &Reader::pinnedIndexRel_, pin, out,
                      [&] { return readBlockCached(indexBH_, true, fillCache, out); });
}

platform::Error Reader::getFilterBlock(bool fillCache, bool pin, filterBlockRef* out) {
  return getMetaBlock(filterBlock_, pinnedFilter_, &Reader::pinnedFilterRel_, pin, out,
                      [&] { return readFilterBlockCached(filterBH_, fillCache, out); });
}

std::unique_ptr<iterator::Iterator> Reader::getDataIter(blockHandle bh, const iterator::Range* slice,
                                                        bool verifyChecksum, bool fillCache) {
  blockRef b;
  if (auto err = readBlockCached(bh, verifyChecksum, fillCache, &b)) return iterator::NewEmptyIterator(err);
  return std::make_unique<blockIter>(shared_from_this(), std::move(b), slice, false);
}

std::unique_ptr<iterator::Iterator> Reader::getDataIterErr(blockHandle bh, const iterator::Range* slice,
                                                           bool verifyChecksum, bool fillCache) {
  std::shared_lock lk(mu_);
  if (auto err = Err()) return iterator::NewEmptyIterator(err);
  return getDataIter(bh, slice, verifyChecksum, fillCache);
}

std::unique_ptr<iterator::Iterator> Reader::NewIterator(const iterator::Range* slice, const opt::ReadOptions* ro) {
  std::shared_lock lk(mu_);
  if (auto err = Err()) return iterator::NewEmptyIterator(err);
  bool fillCache = !opt::OrZero(ro).GetDontFillCache();
  blockRef ib;
  if (auto err = getIndexBlock(fillCache, false, &ib)) return iterator::NewEmptyIterator(err);
  auto index = std::make_unique<indexIter>(shared_from_this(), std::move(ib), slice, fillCache);
  return iterator::NewIndexedIterator(std::move(index), opt::GetStrict(o_.get(), ro, opt::StrictBitReader));
}

bool Reader::cachedBlock(blockHandle bh, blockRef* out) {
  if (!cache_.Cache) return false;
  auto h = cache_.Get(bh.offset, nullptr);
  if (!h) return false;
  auto* b = dynamic_cast<block*>(h->GetValue());
  if (!b) return false;
  out->b = b;
  out->rel = std::move(h);
  out->cached = true;
  return true;
}

namespace {

template <class T>
void prefetchObject(const T* p) {
  const char* at = reinterpret_cast<const char*>(p);
  for (size_t i = 0; i < sizeof(T); i += 64) __builtin_prefetch(at + i);
}

}  // namespace

void Reader::Prefetch() const { prefetchObject(this); }

void Reader::PrefetchIndex() const {
  // Only asks for lines: a prefetch of a block that Release has just let go does no harm.
  if (const block* b = pinnedIndex_.load(std::memory_order_acquire)) prefetchObject(b);
}

platform::Error Reader::indexEntry(blockIter& index, std::string_view key, bool next, blockHandle* bh) {
  if (!(next ? index.Next() : index.Seek(key))) {
    auto err = index.Error();
    return err ? err : ErrNotFound;
  }
  if (decodeBlockHandle(index.Value(), bh) == 0) {
    auto err = newErrCorruptedBH(indexBH_, "bad data block handle");
    setErr(err);
    return err;
  }
  return {};
}

template <Reader::reach how>
platform::Error Reader::advance(std::string_view key, bool filtered, bool fillCache, lookupState upTo,
                                Probe* p) {
  if (p->st >= upTo) return {};  // positioned already, or ruled out (absent)
  constexpr bool fromFile = how == reach::file;
  // The index cursor lives in this call and the data cursor in the probe, both outlasted by
  // the caller's reference to the reader: they get a pointer that does not count, which
  // spares two updates of a reference count shared by every lookup of this table.
  std::shared_ptr<Reader> self(std::shared_ptr<Reader>{}, this);
  // Each step takes the probe one state on; they run in order, from where it stands.
  auto due = [&](lookupState st) { return p->st == st && st < upTo; };
  if (due(lookupState::start)) {  // the index entry of the block that may hold key
    blockRef ib;
    if constexpr (fromFile) {
      if (auto err = getIndexBlock(true, true, &ib)) return err;
    } else {
      ib.b = indexBlock_ ? indexBlock_.get() : pinnedIndex_.load(std::memory_order_acquire);
      if (!ib.b) return {};
    }
    blockIter index(self, std::move(ib), nullptr, true);
    if (auto err = indexEntry(index, key, false, &p->bh)) return err;
    p->st = lookupState::located;
  }
  if (due(lookupState::located)) {  // the filter may rule the key out
    if (filtered && filter_) {
      bool may = true;
      if constexpr (fromFile) {
        filterBlockRef fb;
        if (auto err = getFilterBlock(true, true, &fb)) {
          if (!errors::IsCorrupted(err)) return err;  // a damaged filter is skipped for this lookup
        } else {
          may = fb.b->contains(*filter_, p->bh.offset, key);
          if (fb.rel) fb.rel->Release();
        }
      } else {
        filterBlock* fb = filterBlock_ ? filterBlock_.get() : pinnedFilter_.load(std::memory_order_acquire);
        if (!fb) return {};
        may = fb->contains(*filter_, p->bh.offset, key);
      }
      if (!may) {
        p->st = lookupState::absent;
        return {};
      }
    }
    p->st = lookupState::checked;
  }
  if (due(lookupState::checked)) {  // the data block
    if constexpr (fromFile) {
      if (auto err = readBlockCached(p->bh, verifyChecksum_, fillCache, &p->data)) return err;
    } else if (!cachedBlock(p->bh, &p->data)) {
      return {};
    }
    p->st = lookupState::block;
  }
  if (due(lookupState::block)) {  // the restart point to scan from
    p->it.emplace(self, std::move(p->data), nullptr, false);
    if (!p->it->SeekStart(key)) {
      // A damaged block. Prepared ahead, the step is left to find, which takes the block
      // again and reports what it finds.
      if constexpr (fromFile) return p->it->Error();
      p->it.reset();
      p->st = lookupState::checked;
      return {};
    }
    p->st = lookupState::positioned;
  }
  return {};
}

void Reader::Prepare(std::string_view key, bool filtered, Probe* p) {
  p->st = lookupState::start;  // each step replaces what an earlier use left in the probe
  std::shared_lock lk(mu_);
  if (Err()) return;
  // A failure here is left for find, which takes the step again and reports it.
  advance<reach::held>(key, filtered, false, lookupState::block, p).Ignore();
  if (p->st == lookupState::block) prefetchObject(p->data.b);  // Position reads it next
}

void Reader::Position(std::string_view key, Probe* p) {
  // Only the block the probe holds is searched; the read lock is not needed for it (the
  // block lives through its cache handle, the caller keeps the reader).
  if (p->st != lookupState::block) return;
  advance<reach::held>(key, false, false, lookupState::positioned, p).Ignore();
}

platform::Error Reader::find(std::string_view key, bool filtered, const opt::ReadOptions* ro, bool noValue,
                             std::string* rkey, std::string* value, const ValueWanted* want, Probe* p) {
  if (!p) {
    Probe own;
    return find(key, filtered, ro, noValue, rkey, value, want, &own);
  }
  std::shared_lock lk(mu_);
  if (auto err = Err()) return err;
  const bool fillCache = !opt::OrZero(ro).GetDontFillCache();
  if (auto err = advance<reach::file>(key, filtered, fillCache, lookupState::positioned, p)) return err;
  if (p->st == lookupState::absent) return ErrNotFound;
  blockIter* data = &*p->it;
  if (!data->SeekFinish(key)) {
    if (auto err = data->Error()) return err;
    // The key lies after the block's last key but before its separator: the answer is
    // the first entry of the next block, which the index names after that block's entry.
    data->Release();
    blockRef ib;
    if (auto err = getIndexBlock(true, true, &ib)) return err;
    std::shared_ptr<Reader> self(std::shared_ptr<Reader>{}, this);  // as in advance
    blockIter index(self, std::move(ib), nullptr, true);
    blockHandle bh;
    if (auto err = indexEntry(index, key, false, &bh)) return err;
    if (auto err = indexEntry(index, key, true, &bh)) return err;
    blockRef next;
    if (auto err = readBlockCached(bh, verifyChecksum_, fillCache, &next)) return err;
    data = &p->it.emplace(self, std::move(next), nullptr, false);
    if (!data->Next()) {
      auto err = data->Error();
      return err ? err : ErrNotFound;
    }
  }
  rkey->assign(data->Key());
  if (!noValue && (want == nullptr || (*want)(*rkey))) value->assign(data->Value());
  return {};
}

platform::Error Reader::Find(std::string_view key, bool filtered, const opt::ReadOptions* ro, std::string* rkey,
                             std::string* value, const ValueWanted* want, Probe* p) {
  return find(key, filtered, ro, false, rkey, value, want, p);
}

platform::Error Reader::FindKey(std::string_view key, bool filtered, const opt::ReadOptions* ro,
                                std::string* rkey, Probe* p) {
  return find(key, filtered, ro, true, rkey, nullptr, nullptr, p);
}

void Reader::Release() {
  std::unique_lock lk(mu_);
  if (reader_) {
    // Nothing is left to do about a failed close of a file that was only read: the
    // storage logs it.
    reader_->Close().Ignore();
    reader_.reset();
  }
  // Cursors may still hold the kept blocks; they free them when they let go.
  indexBlock_.reset();
  filterBlock_.reset();
  // Pinned blocks are only used under the read lock, so nobody uses them now.
  {
    platform::MutexLock pl(pinMu_);
    pinnedIndex_.store(nullptr, std::memory_order_relaxed);
    pinnedFilter_.store(nullptr, std::memory_order_relaxed);
    pinnedIndexRel_.reset();
    pinnedFilterRel_.reset();
  }
  cache_ = {};
  bpool_.reset();
  setErr(ErrReaderReleased);
}

Reader::~Reader() = default;

platform::Result<std::shared_ptr<Reader>> NewReader(std::unique_ptr<storage::Reader> f, int64_t size,
                                                    storage::FileDesc fd, cache::NamespaceGetter cache,
                                                    std::shared_ptr<util::BufferPool> bpool,
                                                    std::shared_ptr<const opt::Options> o) {
  if (!f) return {nullptr, errNilFile};
  std::shared_ptr<Reader> r(new Reader());
  r->fd_ = fd;
  r->reader_ = std::move(f);
  r->size_ = size;
  r->cache_ = std::move(cache);
  r->bpool_ = std::move(bpool);
  r->o_ = std::move(o);
  const opt::Options& opts = opt::OrZero(r->o_.get());
  r->cmp_ = opts.GetComparer();
  r->verifyChecksum_ = opts.GetStrict(opt::StrictBitBlockChecksum);

  if (size < int64_t(footerLen)) {
    r->setErr(r->newErrCorrupted(0, size, "table", "too small"));
    return {r, {}};
  }
  uint8_t footer[footerLen];
  int64_t footerPos = size - int64_t(footerLen);
  auto [n, rerr] = r->reader_->ReadAt(footer, footerLen, footerPos);
  if (rerr && !rerr.Is(platform::ErrEOF)) return {nullptr, rerr};
  if (n < footerLen) {
    r->setErr(r->newErrCorrupted(footerPos, footerLen, "table-footer", "truncated footer"));
    return {r, {}};
  }
  if (platform::LoadLE64(footer + footerLen - 8) != magic) {
    r->setErr(r->newErrCorrupted(footerPos, footerLen, "table-footer", "bad magic number"));
    return {r, {}};
  }
  std::string_view handles(reinterpret_cast<const char*>(footer), footerLen - 8);
  size_t mn = decodeBlockHandle(handles, &r->metaBH_);
  if (mn == 0 || !handleInFile(r->metaBH_, size)) {
    r->setErr(r->newErrCorrupted(footerPos, footerLen, "table-footer", "bad metaindex block handle"));
    return {r, {}};
  }
  if (decodeBlockHandle(handles.substr(mn), &r->indexBH_) == 0 || !handleInFile(r->indexBH_, size)) {
    r->setErr(r->newErrCorrupted(footerPos, footerLen, "table-footer", "bad index block handle"));
    return {r, {}};
  }

  auto [meta, merr] = r->readBlock(r->metaBH_, true);
  if (merr) {
    if (!errors::IsCorrupted(merr)) return {nullptr, merr};
    r->setErr(merr);
    return {r, {}};
  }
  {
    // Find the filter this table carries among the ones the options know. Damaged
    // metaindex entries end the walk; the table is still readable without a filter.
    block* mb = meta.get();
    blockIter it(r, blockRef{mb, std::make_unique<ownedBlock<block>>(std::move(meta))}, nullptr, true);
    constexpr std::string_view prefix = "filter.";
    for (bool ok = it.First(); ok; ok = it.Next()) {
      std::string_view k = it.Key();
      if (k.substr(0, prefix.size()) != prefix) continue;
      if (!r->filter_) {
        std::string_view name = k.substr(prefix.size());
        if (opts.GetFilter() && opts.GetFilter()->Name() == name) {
          r->filter_ = opts.GetFilter();
        } else {
          for (auto& alt : opts.GetAltFilters()) {
            if (alt && alt->Name() == name) {
              r->filter_ = alt;
              break;
            }
          }
        }
      }
      if (r->filter_) {
        blockHandle fbh;
        if (decodeBlockHandle(it.Value(), &fbh) != 0) {
          r->filterBH_ = fbh;
          break;
        }
      }
    }
    it.Release();
  }

  if (!r->cache_.Cache) {
    auto [ib, ierr] = r->readBlock(r->indexBH_, true);
    if (ierr) {
      if (!errors::IsCorrupted(ierr)) return {nullptr, ierr};
      r->setErr(ierr);
      return {r, {}};
    }
    r->indexBlock_ = std::move(ib);
    if (r->filter_) {
      auto [fb, ferr] = r->readFilterBlock(r->filterBH_);
      if (ferr) {
        if (!errors::IsCorrupted(ferr)) return {nullptr, ferr};
        r->filter_ = nullptr;
      } else {
        r->filterBlock_ = std::move(fb);
      }
    }
  }
  return {r, {}};
}

}  // namespace leveldb::table

// leveldb/table/reader.cc — the table reader: opening, block reads (raw, decoded, cached),
// the block and index cursors, lookups and iterators.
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
const platform::Error errInvalidSliceRange = platform::NewError("leveldb/table: invalid slice range");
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

// ---- block ---------------------------------------------------------------------------

std::optional<std::string_view> block::initRestarts() {
  size_t n = data.size();
  if (n < 4) return "block too short";
  restartsLen = platform::LoadLE32(data.data() + n - 4);
  if (restartsLen == 0 || restartsLen > (n - 4) / 4) return "restarts corrupted";
  restartsOffset = n - 4 * (size_t{restartsLen} + 1);
  uint32_t prev = 0;
  for (uint32_t i = 0; i < restartsLen; i++) {
    uint32_t off = restartOffset(i);
    if (off < prev || off > restartsOffset) return "restarts corrupted";
    prev = off;
  }
  return std::nullopt;
}

block::entryStatus block::entry(size_t offset, entryView* e) const {
  if (offset == restartsOffset) return entryStatus::end;
  if (offset > restartsOffset) return entryStatus::notAligned;
  std::string_view entries(reinterpret_cast<const char*>(data.data()), restartsOffset);
  size_t pos = offset;
  uint64_t shared, unshared, vlen;
  if (!platform::GetUvarint(entries, &pos, &shared) || !platform::GetUvarint(entries, &pos, &unshared) ||
      !platform::GetUvarint(entries, &pos, &vlen)) {
    return entryStatus::corrupted;
  }
  size_t left = restartsOffset - pos;
  if (unshared > left || vlen > left - unshared) return entryStatus::corrupted;
  e->shared = shared;
  e->keySuffix = entries.substr(pos, unshared);
  e->value = entries.substr(pos + unshared, vlen);
  e->n = pos + unshared + vlen - offset;
  return entryStatus::ok;
}

std::optional<std::string_view> block::restartKey(uint32_t i) const {
  std::string_view entries(reinterpret_cast<const char*>(data.data()), restartsOffset);
  size_t pos = size_t{restartOffset(i)} + 1;  // the shared length, a single 0 byte
  uint64_t unshared, vlen;
  if (pos > entries.size() || !platform::GetUvarint(entries, &pos, &unshared) ||
      !platform::GetUvarint(entries, &pos, &vlen) || unshared > entries.size() - pos) {
    return std::nullopt;
  }
  return entries.substr(pos, unshared);
}

void block::summarize(const comparer::BasicComparer& cmp) {
  if (restartsLen == 0) return;
  auto partOf = [&](uint32_t i) -> std::optional<std::string_view> {
    auto k = restartKey(i);
    if (!k) return std::nullopt;
    return cmp.BytewisePart(*k);
  };
  auto first = partOf(0), last = partOf(restartsLen - 1);
  if (!first || !last) return;
  size_t n = 0;
  while (n < first->size() && n < last->size() && (*first)[n] == (*last)[n]) n++;
  uint64_t* prefixes = prefixInline_;
  uint32_t* offsets = offsetInline_;
  std::unique_ptr<uint64_t[]> prefixHeap;
  std::unique_ptr<uint32_t[]> offsetHeap;
  if (restartsLen > kSummaryInline) {
    prefixHeap = std::make_unique<uint64_t[]>(restartsLen);
    offsetHeap = std::make_unique<uint32_t[]>(restartsLen);
    prefixes = prefixHeap.get();
    offsets = offsetHeap.get();
  }
  uint64_t prev = 0;
  for (uint32_t i = 0; i < restartsLen; i++) {
    auto part = partOf(i);
    // A part that does not begin with the shared bytes, or a prefix below its
    // predecessor's, means the restart keys are out of order: such a block is searched
    // the slow way, which reports what it finds.
    if (!part || part->size() < n || part->compare(0, n, first->substr(0, n)) != 0) return;
    uint64_t p = comparer::bytewisePrefix(part->substr(n));
    if (p < prev) return;
    prev = p;
    prefixes[i] = p;
    offsets[i] = platform::LoadLE32(data.data() + restartsOffset + 4 * size_t{i});
  }
  common.assign(first->substr(0, n));
  prefixHeap_ = std::move(prefixHeap);
  offsetHeap_ = std::move(offsetHeap);
  summarized = true;
}

void block::Release() {
  util::PoolPut(bpool.get(), std::move(data));
  data = {};
}

// ---- filterBlock ---------------------------------------------------------------------

bool filterBlock::contains(const filter::Filter& f, uint64_t offset, std::string_view key) const {
  uint64_t i = offset >> baseLg;
  if (i >= filtersNum) return true;
  const uint8_t* p = data.data() + oOffset + 4 * i;
  uint32_t n = platform::LoadLE32(p), m = platform::LoadLE32(p + 4);
  if (n < m && m <= oOffset) {
    return f.Contains(std::string_view(reinterpret_cast<const char*>(data.data()) + n, m - n), key);
  }
  return n != m;  // equal: no block starts there; malformed offsets: maybe
}

void filterBlock::Release() {
  util::PoolPut(bpool.get(), std::move(data));
  data = {};
}

// ---- blockIter -----------------------------------------------------------------------

blockIter::blockIter(std::shared_ptr<Reader> tr, blockRef b, const iterator::Range* slice, bool inclLimit)
    : tr_(std::move(tr)), block_(b.b), blockReleaser_(std::move(b.rel)) {
  riLimit_ = block_->restartsLen;
  offsetLimit_ = block_->restartsOffset;
  if (slice) {
    if (slice->Start) {
      if (Seek(*slice->Start)) {
        riStart_ = restartIndex(restartIndex_, block_->restartsLen, prevOffset_);
        offsetStart_ = block_->restartOffset(riStart_);
        offsetRealStart_ = prevOffset_;
      } else {
        riStart_ = block_->restartsLen;
        offsetStart_ = offsetRealStart_ = block_->restartsOffset;
      }
    }
    if (slice->Limit) {
      if (Seek(*slice->Limit) && (!inclLimit || Next())) {
        offsetLimit_ = prevOffset_;
        riLimit_ = restartIndex_ + 1;
      }
    }
    // Back to the start of the range.
    restartIndex_ = riStart_;
    offset_ = offsetStart_;
    dir_ = dirState::soi;
    key_.clear();
    value_ = {};
    if (offsetStart_ > offsetLimit_) sErr(errInvalidSliceRange);
  }
}

blockIter::~blockIter() { Release(); }

void blockIter::sErr(platform::Error err) {
  err_ = std::move(err);
  key_.clear();
  value_ = {};
}

void blockIter::blockErr(std::string reason) { sErr(tr_->newErrCorruptedBH(block_->bh, std::move(reason))); }

bool blockIter::seek(uint32_t rstart, uint32_t rlimit, std::string_view key, uint32_t* index, size_t* offset) {
  auto& cmp = *tr_->cmp_;
  uint32_t lo = rstart, hi = std::max(rstart, rlimit);
  if (block_->summarized) {
    if (auto part = cmp.BytewisePart(key)) {
      if (!summarySearch(*part, key, &lo, &hi)) return false;
      uint32_t i = lo > rstart ? lo - 1 : rstart;
      *index = i;
      *offset = i < block_->restartsLen ? block_->restartOffset(i) : block_->restartsOffset;
      return true;
    }
  }
  // A block taken from the cache is rarely in the processor's cache, and each step of the
  // search below reads a restart key far from the last one. Ask for the keys ahead of time
  // so that their reads overlap: all of them when there are few (a data block), else those
  // of the next step's two possible halves.
  const uint8_t* base = block_->data.data();
  auto prefetchRestart = [&](uint32_t i) { __builtin_prefetch(base + block_->restartOffset(i)); };
  constexpr uint32_t kPrefetchAll = 16;
  const bool few = hi - lo <= kPrefetchAll;
  if (few) {
    for (uint32_t i = lo; i < hi; i++) prefetchRestart(i);
  }
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (!few) {
      if (mid > lo) prefetchRestart(lo + (mid - lo) / 2);
      if (hi > mid + 1) prefetchRestart(mid + 1 + (hi - mid - 1) / 2);
    }
    auto rkey = block_->restartKey(mid);
    if (!rkey) {
      blockErr("entries corrupted");
      return false;
    }
    if (cmp.Compare(*rkey, key) > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  uint32_t i = lo > rstart ? lo - 1 : rstart;
  *index = i;
  *offset = i < block_->restartsLen ? block_->restartOffset(i) : block_->restartsOffset;
  return true;
}

bool blockIter::summarySearch(std::string_view part, std::string_view key, uint32_t* lo, uint32_t* hi) {
  const std::string& common = block_->common;
  int c = std::memcmp(part.data(), common.data(), std::min(part.size(), common.size()));
  if (c == 0 && part.size() < common.size()) c = -1;
  if (c < 0) {  // every restart key sorts after key
    *hi = *lo;
    return true;
  }
  if (c > 0) {  // every restart key sorts before key
    *lo = *hi;
    return true;
  }
  const uint64_t p = comparer::bytewisePrefix(part.substr(common.size()));
  const uint64_t* prefixes = block_->restartPrefixes();
  auto& cmp = *tr_->cmp_;
  while (*lo < *hi) {
    uint32_t mid = *lo + (*hi - *lo) / 2;
    int r;
    if (prefixes[mid] != p) {
      r = prefixes[mid] > p ? 1 : -1;
    } else {
      // The prefixes tie: only the key itself decides.
      auto rkey = block_->restartKey(mid);
      if (!rkey) {
        blockErr("entries corrupted");
        return false;
      }
      r = cmp.Compare(*rkey, key);
    }
    if (r > 0) {
      *hi = mid;
    } else {
      *lo = mid + 1;
    }
  }
  return true;
}

uint32_t blockIter::restartIndex(uint32_t rstart, uint32_t rlimit, size_t offset) const {
  uint32_t lo = rstart, hi = std::max(rstart, rlimit);
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (block_->restartOffset(mid) > offset) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo > rstart ? lo - 1 : rstart;
}

bool blockIter::decodeNext() {
  block::entryView e;
  switch (block_->entry(offset_, &e)) {
    case block::entryStatus::end:
      dir_ = dirState::eoi;
      return false;
    case block::entryStatus::notAligned:
      dir_ = dirState::eoi;
      blockErr("entries offset not aligned");
      return false;
    case block::entryStatus::corrupted:
      blockErr("entries corrupted");
      return false;
    case block::entryStatus::ok:
      break;
  }
  if (e.shared > key_.size()) {
    blockErr("entries corrupted");
    return false;
  }
  key_.rebuild(e.shared, e.keySuffix);
  value_ = e.value;
  prevOffset_ = offset_;
  offset_ += e.n;
  return true;
}

bool blockIter::Next() {
  if (dir_ == dirState::released) {
    if (!err_) sErr(ErrIterReleased);
    return false;
  }
  if (dir_ == dirState::eoi || err_) return false;
  if (dir_ == dirState::soi) {
    restartIndex_ = riStart_;
    offset_ = offsetStart_;
    key_.clear();
  }
  while (offset_ < offsetRealStart_) {
    if (!decodeNext()) {
      if (!err_) dir_ = dirState::eoi;
      return false;
    }
  }
  if (offset_ >= offsetLimit_) {
    dir_ = dirState::eoi;
    if (offset_ != offsetLimit_) blockErr("entries offset not aligned");
    return false;
  }
  if (!decodeNext()) return false;
  dir_ = dirState::forward;
  return true;
}

bool blockIter::First() {
  if (err_) return false;
  if (dir_ == dirState::released) {
    sErr(ErrIterReleased);
    return false;
  }
  dir_ = dirState::soi;
  return Next();
}

bool blockIter::Seek(std::string_view key) { return SeekStart(key) && SeekFinish(key); }

bool blockIter::SeekStart(std::string_view key) {
  if (err_) return false;
  if (dir_ == dirState::released) {
    sErr(ErrIterReleased);
    return false;
  }
  uint32_t ri;
  size_t off;
  if (!seek(riStart_, riLimit_, key, &ri, &off)) return false;
  restartIndex_ = ri;
  offset_ = std::max(offsetStart_, off);
  {
    // The entries up to the next restart point are decoded one after the other below; a
    // block that sat in the cache is rarely in the processor's cache, so ask for all their
    // lines at once instead of waiting for each in turn.
    size_t end = ri + 1 < block_->restartsLen ? block_->restartOffset(ri + 1) : block_->restartsOffset;
    const uint8_t* base = block_->data.data();
    for (size_t at = offset_; at < end; at += 64) __builtin_prefetch(base + at);
  }
  key_.clear();  // decoding restarts at a restart point, whose key is stored whole
  if (dir_ == dirState::soi || dir_ == dirState::eoi) dir_ = dirState::forward;
  return true;
}

bool blockIter::SeekFinish(std::string_view key) {
  if (err_ || dir_ != dirState::forward) return false;
  auto& cmp = *tr_->cmp_;
  if (auto part = cmp.BytewisePart(key)) {
    // Most entries differ from key in their bytewise part, which decides without the
    // comparer.
    const size_t trailer = key.size() - part->size();
    while (Next()) {
      int c = key_.size() >= trailer
                  ? comparer::bytewiseCompare(std::string_view(key_).substr(0, key_.size() - trailer), *part)
                  : 0;
      if (c == 0) c = cmp.Compare(key_, key);
      if (c >= 0) return true;
    }
    return false;
  }
  while (Next()) {
    if (cmp.Compare(key_, key) >= 0) return true;
  }
  return false;
}

std::string_view blockIter::Key() const {
  if (err_ || dir_ != dirState::forward) return {};
  return key_;
}

std::string_view blockIter::Value() const {
  if (err_ || dir_ != dirState::forward) return {};
  return value_;
}

bool blockIter::StoredSoleBlock(platform::Bytes* out) {
  if (err_ || dir_ != dirState::forward) return false;
  // The entry spans the block's entries from the first byte to the restart array.
  if (prevOffset_ != 0 || offset_ != block_->restartsOffset) return false;
  return tr_->readStoredBlock(block_->bh, out);
}

void blockIter::Release() {
  if (dir_ == dirState::released) return;
  key_.clear();
  value_ = {};
  dir_ = dirState::released;
  if (blockReleaser_) {
    blockReleaser_->Release();
    blockReleaser_.reset();
  }
  block_ = nullptr;
  rel_.Release();
}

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
  std::lock_guard lk(errMu_);
  return err_;
}

void Reader::setErr(platform::Error err) {
  std::lock_guard lk(errMu_);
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

platform::Error Reader::readBlockCached(blockHandle bh, bool verifyChecksum, bool fillCache, blockRef* out) {
  if (cache_.Cache) {
    // What the load step needs, behind one pointer so the function object stays small
    // enough not to allocate.
    struct load {
      Reader* r;
      blockHandle bh;
      bool verify;
      platform::Error err;
    } ld{this, bh, verifyChecksum, {}};
    platform::Error& loadErr = ld.err;
    cache::SetFunc set;
    if (fillCache) {
      set = [p = &ld]() -> std::pair<int64_t, std::unique_ptr<cache::Value>> {
        auto [b, err] = p->r->readBlock(p->bh, p->verify);
        if (err) {
          p->err = err;
          return {0, nullptr};
        }
        int64_t size = int64_t(b->data.capacity());
        return {size, std::move(b)};
      };
    }
    if (auto h = cache_.Get(bh.offset, set)) {
      auto* b = dynamic_cast<block*>(h->GetValue());
      if (!b) {
        h->Release();
        return errInconsistentBlockType;
      }
      out->b = b;
      out->rel = std::move(h);
      out->cached = true;
      return {};
    }
    if (loadErr) return loadErr;
  }
  auto [b, err] = readBlock(bh, verifyChecksum);
  if (err) return err;
  out->b = b.get();
  out->rel = std::make_unique<ownedBlock<block>>(std::move(b));
  return {};
}

platform::Error Reader::readFilterBlockCached(blockHandle bh, bool fillCache, filterBlockRef* out) {
  if (cache_.Cache) {
    struct load {
      Reader* r;
      blockHandle bh;
      platform::Error err;
    } ld{this, bh, {}};
    platform::Error& loadErr = ld.err;
    cache::SetFunc set;
    if (fillCache) {
      set = [p = &ld]() -> std::pair<int64_t, std::unique_ptr<cache::Value>> {
        auto [b, err] = p->r->readFilterBlock(p->bh);
        if (err) {
          p->err = err;
          return {0, nullptr};
        }
        int64_t size = int64_t(b->data.capacity());
        return {size, std::move(b)};
      };
    }
    if (auto h = cache_.Get(bh.offset, set)) {
      auto* b = dynamic_cast<filterBlock*>(h->GetValue());
      if (!b) {
        h->Release();
        return errInconsistentBlockType;
      }
      out->b = b;
      out->rel = std::move(h);
      out->cached = true;
      return {};
    }
    if (loadErr) return loadErr;
  }
  auto [b, err] = readFilterBlock(bh);
  if (err) return err;
  out->b = b.get();
  out->rel = std::make_unique<ownedBlock<filterBlock>>(std::move(b));
  return {};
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

platform::Error Reader::getIndexBlock(bool fillCache, bool pin, blockRef* out) {
  if (indexBlock_) {
    out->b = indexBlock_.get();
    out->rel = std::make_unique<keepAlive<block>>(indexBlock_);
    return {};
  }
  if (pin) {
    if (block* b = pinnedIndex_.load(std::memory_order_acquire)) {
      out->b = b;
      out->rel = nullptr;
      return {};
    }
  }
  if (auto err = readBlockCached(indexBH_, true, fillCache, out)) return err;
  if (pin && out->cached && cache_.Cache->HasCacher()) {
    std::lock_guard lk(pinMu_);
    pinCached(pinnedIndex_, pinnedIndexRel_, bool(Err()), out);
  }
  return {};
}

platform::Error Reader::getFilterBlock(bool fillCache, bool pin, filterBlockRef* out) {
  if (filterBlock_) {
    out->b = filterBlock_.get();
    out->rel = std::make_unique<keepAlive<filterBlock>>(filterBlock_);
    return {};
  }
  if (pin) {
    if (filterBlock* b = pinnedFilter_.load(std::memory_order_acquire)) {
      out->b = b;
      out->rel = nullptr;
      return {};
    }
  }
  if (auto err = readFilterBlockCached(filterBH_, fillCache, out)) return err;
  if (pin && out->cached && cache_.Cache->HasCacher()) {
    std::lock_guard lk(pinMu_);
    pinCached(pinnedFilter_, pinnedFilterRel_, bool(Err()), out);
  }
  return {};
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

void Reader::Prepare(std::string_view key, bool filtered, Probe* p) {
  p->st = Probe::state::none;
  std::shared_lock lk(mu_);
  if (Err()) return;
  // Only blocks this reader keeps: the index and filter are read from the file by Find.
  block* ib = indexBlock_ ? indexBlock_.get() : pinnedIndex_.load(std::memory_order_acquire);
  if (!ib) return;
  std::shared_ptr<Reader> self(std::shared_ptr<Reader>{}, this);  // as in find
  blockIter index(self, blockRef{ib, nullptr, false}, nullptr, true);
  blockHandle bh;
  if (!index.Seek(key) || decodeBlockHandle(index.Value(), &bh) == 0) return;
  if (filtered && filter_) {
    filterBlock* fb = filterBlock_ ? filterBlock_.get() : pinnedFilter_.load(std::memory_order_acquire);
    if (!fb) return;
    if (!fb->contains(*filter_, bh.offset, key)) {
      p->st = Probe::state::absent;
      return;
    }
  }
  if (!cachedBlock(bh, &p->data)) return;
  prefetchObject(p->data.b);  // Position reads the block object and its restart summary next
  p->st = Probe::state::block;
}

void Reader::Position(std::string_view key, Probe* p) {
  if (p->st != Probe::state::block) return;
  std::shared_ptr<Reader> self(std::shared_ptr<Reader>{}, this);  // the caller keeps the reader
  p->it.emplace(self, std::move(p->data), nullptr, false);
  if (p->it->SeekStart(key)) {
    p->st = Probe::state::positioned;
    return;
  }
  // A damaged block: Find reads it again and reports what it finds.
  p->it.reset();
  p->st = Probe::state::none;
}

platform::Error Reader::find(std::string_view key, bool filtered, const opt::ReadOptions* ro, bool noValue,
                             std::string* rkey, std::string* value, const ValueWanted* want, Probe* p) {
  std::shared_lock lk(mu_);
  if (auto err = Err()) return err;
  auto found = [&](blockIter& data) {
    rkey->assign(data.Key());
    if (!noValue && (want == nullptr || (*want)(*rkey))) value->assign(data.Value());
  };
  if (p) {
    if (p->st == Probe::state::absent) return ErrNotFound;
    Position(key, p);
    if (p->st == Probe::state::positioned) {
      if (p->it->SeekFinish(key)) {
        found(*p->it);
        return {};
      }
      if (auto err = p->it->Error()) return err;
      // The key lies after the block's last key: the lookup below goes on in the next
      // block.
    }
  }
  blockRef ib;
  if (auto err = getIndexBlock(true, true, &ib)) return err;
  // The cursors below live only inside this call, which the caller's reference to the
  // reader outlasts: they get a pointer that does not count, which spares two updates of
  // a reference count shared by every lookup of this table.
  std::shared_ptr<Reader> self(std::shared_ptr<Reader>{}, this);
  blockIter index(self, std::move(ib), nullptr, true);
  if (!index.Seek(key)) {
    auto err = index.Error();
    return err ? err : ErrNotFound;
  }
  blockHandle bh;
  if (decodeBlockHandle(index.Value(), &bh) == 0) {
    auto err = newErrCorruptedBH(indexBH_, "bad data block handle");
    setErr(err);
    return err;
  }
  if (filtered && filter_) {
    filterBlockRef fb;
    if (auto err = getFilterBlock(true, true, &fb)) {
      if (!errors::IsCorrupted(err)) return err;  // a damaged filter is skipped for this lookup
    } else {
      bool may = fb.b->contains(*filter_, bh.offset, key);
      if (fb.rel) fb.rel->Release();
      if (!may) return ErrNotFound;
    }
  }
  bool fillCache = !opt::OrZero(ro).GetDontFillCache();
  blockRef db;
  if (auto err = readBlockCached(bh, verifyChecksum_, fillCache, &db)) return err;
  std::optional<blockIter> data;
  data.emplace(self, std::move(db), nullptr, false);
  if (!data->Seek(key)) {
    if (auto err = data->Error()) return err;
    data.reset();
    // The key lies after the block's last key but before its separator: the answer is
    // the first entry of the next block.
    if (!index.Next()) {
      auto ierr = index.Error();
      return ierr ? ierr : ErrNotFound;
    }
    if (decodeBlockHandle(index.Value(), &bh) == 0) {
      auto herr = newErrCorruptedBH(indexBH_, "bad data block handle");
      setErr(herr);
      return herr;
    }
    blockRef next;
    if (auto err = readBlockCached(bh, verifyChecksum_, fillCache, &next)) return err;
    data.emplace(self, std::move(next), nullptr, false);
    if (!data->Next()) {
      auto nerr = data->Error();
      return nerr ? nerr : ErrNotFound;
    }
  }
  found(*data);
  return {};
}

platform::Error Reader::Find(std::string_view key, bool filtered, const opt::ReadOptions* ro, std::string* rkey,
                             std::string* value, const ValueWanted* want) {
  return find(key, filtered, ro, false, rkey, value, want, nullptr);
}

platform::Error Reader::FindKey(std::string_view key, bool filtered, const opt::ReadOptions* ro,
                                std::string* rkey) {
  return find(key, filtered, ro, true, rkey, nullptr, nullptr, nullptr);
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
    std::lock_guard pl(pinMu_);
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

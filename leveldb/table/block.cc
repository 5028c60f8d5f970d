// leveldb/table/block.cc — decoded blocks (entries, restart points, the restart summary),
// filter blocks, and the cursor over a block's entries (see block.h).
#include "leveldb/table/block.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "leveldb/errors/errors.h"
#include "leveldb/table/reader.h"
#include "platform/endian.h"
#include "platform/format.h"
#include "platform/varint.h"

namespace leveldb::table {

namespace {

const platform::Error errInvalidSliceRange = platform::NewError("leveldb/table: invalid slice range");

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

}  // namespace leveldb::table

// leveldb/table/block.h — decoded blocks and the cursors over them. Internal to the table
// reader.
//
// A block is a series of entries followed by the restart array (u32 offsets) and its u32
// count. An entry is three uvarints — shared key bytes with the previous key, unshared key
// bytes, value bytes — then the unshared key suffix and the value. Restart points store
// their key whole, so a cursor can binary-search them and decode forward from there.
//
// Everything a cursor reads is bounded by the block: restart offsets are checked when the
// block is decoded (`initRestarts`), entries when they are decoded (`entry`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "leveldb/cache/cache.h"
#include "leveldb/comparer/comparer.h"
#include "leveldb/filter/filter.h"
#include "leveldb/iterator/iterator.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/table.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/bytes.h"
#include "platform/endian.h"
#include "platform/slab.h"

namespace leveldb::table {

// A decoded (uncompressed) block. As a cache value it gives its buffer back to the pool
// when the cache drops it; outside the cache, whoever reads it releases it.
class block final : public cache::Value, public iterator::Releaser, public platform::SlabAllocated<block> {
 public:
  std::shared_ptr<util::BufferPool> bpool;
  blockHandle bh;
  platform::Bytes data;
  uint32_t restartsLen = 0;   // the restart count, from the last 4 bytes
  size_t restartsOffset = 0;  // where the restart array begins and the entries end

  // Reads and checks the restart array: at least one restart, the array inside the block,
  // every offset non-decreasing and at most restartsOffset. Answers the reason when not.
  std::optional<std::string_view> initRestarts();

  // Offset of restart point i (i < restartsLen).
  uint32_t restartOffset(uint32_t i) const {
    return summarized ? restartOffsets()[i] : platform::LoadLE32(data.data() + restartsOffset + 4 * size_t{i});
  }

  // A summary of the restart points, kept in this object so that a search touches little of
  // the block itself, which a cache lookup rarely finds in the processor's caches. Made by
  // summarize when the comparer sorts keys by a bytewise part first: every restart key's
  // part begins with `common`, restartPrefix(i) is the bytewisePrefix of restart key i's
  // part after those bytes, and the restart offsets are copied beside them.
  bool summarized = false;
  std::string common;
  // Makes the summary; leaves the block unsummarized when the comparer has no bytewise
  // part, or when a restart key cannot be decoded or is out of order.
  void summarize(const comparer::BasicComparer& cmp);
  const uint64_t* restartPrefixes() const { return prefixHeap_ ? prefixHeap_.get() : prefixInline_; }

  // One decoded entry.
  struct entryView {
    uint64_t shared = 0;
    std::string_view keySuffix, value;
    size_t n = 0;  // the entry's length in bytes
  };
  enum class entryStatus { ok, end, notAligned, corrupted };
  // Decodes the entry at offset: end exactly at restartsOffset, notAligned beyond it,
  // corrupted when a varint is invalid or the entry runs past the entries.
  entryStatus entry(size_t offset, entryView* e) const;

  // The key of restart point i, decoded as if its shared length were the single byte 0;
  // nullopt when it does not fit in the entries.
  std::optional<std::string_view> restartKey(uint32_t i) const;

  // Gives the buffer back to the pool.
  void Release() override;

 private:
  static constexpr uint32_t kSummaryInline = 16;  // restart points a data block usually has
  const uint32_t* restartOffsets() const { return offsetHeap_ ? offsetHeap_.get() : offsetInline_; }
  uint64_t prefixInline_[kSummaryInline];
  uint32_t offsetInline_[kSummaryInline];
  std::unique_ptr<uint64_t[]> prefixHeap_;  // more restart points than fit inline
  std::unique_ptr<uint32_t[]> offsetHeap_;
};

// A block and what releases it: a cache handle, the block itself, or a keep-alive of a
// block the reader holds.
struct blockRef {
  block* b = nullptr;
  std::unique_ptr<iterator::Releaser> rel;  // null: the block outlives the user (pinned)
  bool cached = false;                      // rel is a block-cache handle
};

// A decoded filter block: filters, their u32 offsets, the u32 offset of that array and
// the base lg byte.
class filterBlock final : public cache::Value,
                          public iterator::Releaser,
                          public platform::SlabAllocated<filterBlock> {
 public:
  std::shared_ptr<util::BufferPool> bpool;
  platform::Bytes data;
  uint32_t oOffset = 0;
  uint8_t baseLg = 0;
  uint32_t filtersNum = 0;

  // Whether the data block at file offset may hold key, by the filter covering offset.
  bool contains(const filter::Filter& f, uint64_t offset, std::string_view key) const;
  void Release() override;
};

struct filterBlockRef {
  filterBlock* b = nullptr;
  std::unique_ptr<iterator::Releaser> rel;  // null: the block outlives the user (pinned)
  bool cached = false;                      // rel is a block-cache handle
};

// The key a block cursor has decoded. Entries store only what they do not share with the
// key before them, so the cursor rebuilds each key on top of the last; keys of up to
// kInline bytes (internal keys of short user keys) are rebuilt inside the cursor, longer
// ones in a heap buffer that then stays.
class keyBuffer {
 public:
  keyBuffer() = default;
  keyBuffer(const keyBuffer&) = delete;
  keyBuffer& operator=(const keyBuffer&) = delete;

  size_t size() const { return n_; }
  void clear() { n_ = 0; }
  // Keeps the first shared bytes (at most size()) and appends suffix.
  void rebuild(size_t shared, std::string_view suffix) {
    const size_t need = shared + suffix.size();
    if (need > cap_) grow(shared, need);
    if (!suffix.empty()) std::memcpy(p_ + shared, suffix.data(), suffix.size());
    n_ = need;
  }
  operator std::string_view() const { return {p_, n_}; }

 private:
  static constexpr size_t kInline = 64;
  void grow(size_t keep, size_t need) {
    const size_t cap = std::max(need, 2 * cap_);
    auto bigger = std::make_unique<char[]>(cap);
    std::memcpy(bigger.get(), p_, keep);
    cap_ = cap;
    heap_ = std::move(bigger);
    p_ = heap_.get();
  }

  char inline_[kInline];
  std::unique_ptr<char[]> heap_;
  char* p_ = inline_;
  size_t cap_ = kInline;
  size_t n_ = 0;
};

// A forward cursor over one block of a table, optionally limited to a key range.
class blockIter final : public iterator::Iterator, public iterator::StoredBlockSource {
 public:
  // Walks b, which rel releases when the cursor is released. With a slice, only the
  // entries in [Start, Limit) are returned; inclLimit also returns the first entry at or
  // after Limit (the index block's way: that entry's data block may hold keys below Limit).
  blockIter(std::shared_ptr<Reader> tr, blockRef b, const iterator::Range* slice, bool inclLimit);
  ~blockIter() override;

  platform::Error Error() const override { return err_; }
  bool First() override;
  bool Next() override;
  bool Seek(std::string_view key) override;
  // Seek in two halves, for a caller that prepares several lookups before it finishes any:
  // SeekStart finds the restart point to scan from and asks the processor for the lines
  // the scan will read; SeekFinish scans to the first entry at or after key. Seek(key) is
  // SeekStart(key) && SeekFinish(key).
  bool SeekStart(std::string_view key);
  bool SeekFinish(std::string_view key);
  std::string_view Key() const override;
  std::string_view Value() const override;
  bool StoredSoleBlock(platform::Bytes* out) override;
  void Release() override;
  void SetReleaser(std::shared_ptr<iterator::Releaser> r) override { rel_.SetReleaser(std::move(r)); }

  // Positions, for the index cursor: the current entry's start, the next entry's start,
  // the first returnable entry and the end of the returnable entries.
  size_t prevOffset() const { return prevOffset_; }
  size_t offset() const { return offset_; }
  size_t offsetRealStart() const { return offsetRealStart_; }
  size_t offsetLimit() const { return offsetLimit_; }

 private:
  enum class dirState { released, soi, eoi, forward };

  void sErr(platform::Error err);
  void blockErr(std::string reason);
  // Binary search over restart points [rstart, rlimit): the restart before the first whose
  // key is after key (not below rstart), and its offset. False on a damaged restart key.
  bool seek(uint32_t rstart, uint32_t rlimit, std::string_view key, uint32_t* index, size_t* offset);
  // The same search over a summarized block, for a key whose bytewise part is `part`:
  // narrows [*lo, *hi) to the first restart after key. False on a damaged restart key.
  bool summarySearch(std::string_view part, std::string_view key, uint32_t* lo, uint32_t* hi);
  uint32_t restartIndex(uint32_t rstart, uint32_t rlimit, size_t offset) const;
  // Decodes the entry at offset_ into key_/value_; false at the end or on damage.
  bool decodeNext();

  std::shared_ptr<Reader> tr_;
  block* block_;
  std::unique_ptr<iterator::Releaser> blockReleaser_;
  iterator::BasicReleaser rel_;
  keyBuffer key_;
  std::string_view value_;
  size_t offset_ = 0, prevOffset_ = 0;
  uint32_t restartIndex_ = 0;
  dirState dir_ = dirState::soi;
  uint32_t riStart_ = 0, riLimit_ = 0;
  size_t offsetStart_ = 0, offsetRealStart_ = 0, offsetLimit_ = 0;
  platform::Error err_;
};

// One lookup between its steps (Reader::advance): what Prepare and Position took, for Find
// to go on from.
class Probe {
 public:
  Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

 private:
  friend class Reader;
  lookupState st = lookupState::start;
  blockHandle bh;  // the data block the index names for the key, once located
  blockRef data;  // the data block, once taken; moves into it to be searched
  std::optional<blockIter> it;
};

// The cursor over a table's index block: each entry opens the data block it names.
class indexIter final : public iterator::IteratorIndexer {
 public:
  indexIter(std::shared_ptr<Reader> tr, blockRef index, const iterator::Range* slice, bool fillCache);

  platform::Error Error() const override { return bi_.Error(); }
  bool First() override { return bi_.First(); }
  bool Next() override { return bi_.Next(); }
  bool Seek(std::string_view key) override { return bi_.Seek(key); }
  void Release() override { bi_.Release(); }
  void SetReleaser(std::shared_ptr<iterator::Releaser> r) override { bi_.SetReleaser(std::move(r)); }
  std::unique_ptr<iterator::Iterator> Get() override;

 private:
  std::shared_ptr<Reader> tr_;
  blockIter bi_;
  std::optional<iterator::Range> slice_;
  bool fillCache_;
};

}  // namespace leveldb::table

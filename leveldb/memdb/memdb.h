// leveldb/memdb/memdb.h — the memory table: the store's newest writes, sorted, in memory.
//
// `DB` is a skip list whose nodes and bytes live in two growing arrays rather than in
// separately allocated objects: `kvData` holds every key immediately followed by its value,
// `nodeData` holds the nodes as runs of integers. One writer (`Put`, `Reset`) and any number
// of readers and iterators may use a table at the same time; iterators take the read lock
// per step and see inserts made after they were created.
//
// Keys and values handed out are views into `kvData`. They stay readable and unchanged
// until `Reset`, even while later `Put` calls grow the byte array: appended bytes never
// overwrite existing ones, and a byte array replaced by a larger one is kept alive until
// `Reset`.
//
// Example:
//   memdb::DB db(comparer::DefaultComparer(), 4 << 20);
//   db.Put("k", "v").Ignore();               // Put cannot fail
//   auto [value, err] = db.Get("k");         // "v"
//   auto found = db.Find("j");               // found.key == "k"
//   auto it = db.NewIterator(nullptr);
//   for (bool ok = it->First(); ok; ok = it->Next()) use(it->Key(), it->Value());
//   it->Release();
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "leveldb/comparer/comparer.h"
#include "leveldb/errors/errors.h"
#include "leveldb/iterator/iterator.h"
#include "platform/error.h"
#include "platform/random.h"

namespace leveldb::memdb {

// The store's "leveldb: not found".
inline const platform::Error& ErrNotFound = errors::ErrNotFound;
// "leveldb/memdb: iterator released": recorded by a move on a released iterator.
extern const platform::Error ErrIterReleased;

// Node heights run from 1 to skiplistMaxHeight; each extra level is taken with probability
// 1 / skiplistBranching.
inline constexpr int skiplistMaxHeight = 12;
inline constexpr int skiplistBranching = 4;

// The first entry at or after a probe: its key and value, or ErrNotFound.
struct FindResult {
  std::string_view key;
  std::string_view value;
  platform::Error err;
};

class DB {
 public:
  // An empty table ordered by cmp whose byte array holds `capacity` bytes before it has to
  // grow.
  DB(std::shared_ptr<comparer::BasicComparer> cmp, int64_t capacity);
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Inserts key with value, or replaces the value of an equal key (the old bytes stay as
  // dead space). Always succeeds; the table grows when its byte array is full.
  platform::Error Put(std::string_view key, std::string_view value);

  // The value of the key equal to key under the table's order, or ErrNotFound.
  platform::Result<std::string_view> Get(std::string_view key) const;

  // The first entry whose key is at or after key, or ErrNotFound.
  FindResult Find(std::string_view key) const;

  // An iterator over the entries, limited to slice when it is not null (the range is
  // copied). The table must outlive the iterator until the iterator is released.
  std::unique_ptr<iterator::Iterator> NewIterator(const iterator::Range* slice);

  // Capacity of the byte array in bytes.
  int64_t Capacity() const;
  // Bytes of live keys and values.
  int64_t Size() const;
  // Bytes the byte array can still take before it grows (live and dead bytes count as used).
  int64_t Free() const;
  // Number of distinct keys.
  int64_t Len() const;

  // Empties the table, keeping the storage of both arrays, and reseeds the height
  // generator, so the same inserts build the same shape again. Ends the validity of every
  // key and value view handed out; callers reset a table only when nothing refers to it.
  void Reset();

 private:
  friend class dbIter;
  friend struct memdbTestPeer;  // reads node heights in tests

  // Slots of a node in nodeData, counted from the node's index. nPrefix holds the
  // comparer's order prefix of the key (when it offers one), so that most comparisons of a
  // search are decided inside nodeData without loading the key from kvData.
  static constexpr int nKV = 0, nKey = 1, nVal = 2, nHeight = 3, nPrefix = 4, nNext = 5;

  int randHeight();
  // The first node at or after key (0 for none) and whether its key equals key. With a
  // non-null prev (the insertion scratch, prevNode_), records there the last node before key
  // on every level up to maxHeight_ - 1.
  std::pair<int64_t, bool> findGE(std::string_view key, int64_t* prev) const;
  // Appends key and value to kvData, growing it when needed; returns the key's offset.
  int64_t appendKV(std::string_view key, std::string_view value);
  std::string_view keyAt(int64_t node) const {
    return {kv_.get() + nodeData_[node + nKV], static_cast<size_t>(nodeData_[node + nKey])};
  }
  std::string_view valueAt(int64_t node) const {
    return {kv_.get() + nodeData_[node + nKV] + nodeData_[node + nKey], static_cast<size_t>(nodeData_[node + nVal])};
  }
  void resetNodes();

  std::shared_ptr<comparer::BasicComparer> cmpOwner_;
  comparer::BasicComparer* cmp_;
  bool usePrefix_;  // cmp_ offers a monotone order prefix
  platform::Rand rnd_;

  mutable std::shared_mutex mu_;
  // kvData: kvLen_ bytes used out of kvCap_. Arrays it outgrew stay in retired_ until Reset,
  // so views into them remain valid.
  std::unique_ptr<char[]> kv_;
  int64_t kvLen_ = 0;
  int64_t kvCap_ = 0;
  std::vector<std::unique_ptr<char[]>> retired_;
  std::vector<int64_t> nodeData_;
  std::array<int64_t, skiplistMaxHeight> prevNode_{};
  int maxHeight_ = 1;
  int64_t n_ = 0;
  int64_t kvSize_ = 0;
};

}  // namespace leveldb::memdb

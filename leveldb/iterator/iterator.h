// leveldb/iterator/iterator.h — the one cursor contract of the store, and the generic
// iterators built on it.
//
// Every sorted source of the store (memory tables, table blocks, whole tables, sets of
// tables) is read through an `Iterator`: a forward-only cursor. This file also defines the
// generic iterators:
//   - the empty iterator (nothing to offer, possibly carrying the error that made it so);
//   - the array iterator (a cursor over an indexable sorted array);
//   - the indexed iterator (walks an index whose entries open further iterators);
//   - the merged iterator (a k-way merge of several iterators).
//
// Contract (every implementation in the store follows it):
//   - A new iterator stands before the first entry. `First`, `Seek` and `Next` answer false
//     when they run off the end or fail; `Error` then tells which. `Next` on an iterator
//     that was never positioned moves to the first entry.
//   - `Key` and `Value` are views that stay valid until the next move or `Release`; a caller
//     that keeps them longer copies them. When the iterator is not on an entry they are
//     "none": a view whose data() is null (an empty key on an entry has a non-null data()).
//   - Errors are sticky: once recorded, every later move answers false.
//   - After `Release` every move answers false and records ErrIterReleased (the memory
//     table records its own ErrIterReleased). `Release` may be called again.
//   - `SetReleaser` on a released iterator, or attaching a second releaser, stops the
//     process (a programming error); attaching null detaches.
//   - An iterator is used by one task at a time.
//
// Example:
//   std::vector<std::unique_ptr<iterator::Iterator>> inputs;
//   inputs.push_back(mem->NewIterator(nullptr));
//   inputs.push_back(table->NewIterator(...));
//   auto it = iterator::NewMergedIterator(std::move(inputs), icmp, /*strict=*/true);
//   for (bool ok = it->First(); ok; ok = it->Next()) use(it->Key(), it->Value());
//   if (auto err = it->Error()) return err;
//   it->Release();
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "leveldb/comparer/comparer.h"
#include "leveldb/iterator/releaser.h"
#include "platform/bytes.h"
#include "platform/error.h"

namespace leveldb::iterator {

// "leveldb/iterator: iterator released": recorded by a move on a released iterator.
extern const platform::Error ErrIterReleased;

// True when v is "none" rather than a (possibly empty) key or value.
inline bool isNone(std::string_view v) { return v.data() == nullptr; }

// The moving part of the contract, shared by data iterators and index iterators.
class CommonIterator : public Releaser {
 public:
  // The sticky error, or none.
  virtual platform::Error Error() const = 0;
  // Moves to the first entry; true when there is one.
  virtual bool First() = 0;
  // Moves to the next entry (to the first on a never-positioned iterator); true when there
  // is one.
  virtual bool Next() = 0;
  // Frees resources and runs the attached releaser; safe to call again.
  void Release() override = 0;
  // Moves to the first entry whose key is at or after key in the source's order.
  virtual bool Seek(std::string_view key) = 0;
  // Attaches a releaser that runs when this iterator is released (null detaches).
  virtual void SetReleaser(std::shared_ptr<Releaser> releaser) = 0;
};

// A cursor over key/value entries.
class Iterator : public CommonIterator {
 public:
  // The current key; none when not on an entry.
  virtual std::string_view Key() const = 0;
  // The current value; none when not on an entry.
  virtual std::string_view Value() const = 0;
};

// The compaction's shortcut, beside the iterator interface rather than in it: an iterator
// over table data (a block cursor, and the indexed and merged iterators over such) also
// offers the current entry's data block as the file stores it, when the entry is that
// block's only one. A compaction copies such a block into its new table instead of
// encoding (and compressing) the entry again.
class StoredBlockSource {
 public:
  virtual ~StoredBlockSource() = default;
  // The current entry's block (its stored bytes, then the trailer's type byte and
  // checksum) into *out, and true; false when the entry shares its block or the block
  // cannot be read again intact.
  virtual bool StoredSoleBlock(platform::Bytes* out) = 0;
};

// StoredSoleBlock of it when it is a StoredBlockSource; false for every other iterator.
inline bool StoredSoleBlock(Iterator& it, platform::Bytes* out) {
  auto* s = dynamic_cast<StoredBlockSource*>(&it);
  return s != nullptr && s->StoredSoleBlock(out);
}

// A cursor over index entries, each of which opens a data iterator.
class IteratorIndexer : public CommonIterator {
 public:
  // The data iterator for the current index entry, or null when there is none. The caller
  // owns (and releases) what it gets.
  virtual std::unique_ptr<Iterator> Get() = 0;
};

// A sorted array that can be searched.
class BasicArray {
 public:
  virtual ~BasicArray() = default;
  // Number of elements.
  virtual size_t Len() const = 0;
  // Index of the first element at or after key; Len() when there is none.
  virtual size_t Search(std::string_view key) const = 0;
};

// A sorted array of key/value entries.
class Array : public BasicArray {
 public:
  // Key and value of element i (0 <= i < Len()); the views live as long as the array.
  virtual std::pair<std::string_view, std::string_view> Index(size_t i) const = 0;
};

// A sorted array whose elements open iterators (a level's sorted table list).
class ArrayIndexer : public BasicArray {
 public:
  // An iterator over element i (0 <= i < Len()), owned by the caller.
  virtual std::unique_ptr<Iterator> Get(size_t i) = 0;
};

// An iterator with nothing to offer; it carries err (which may be empty) as its Error.
std::unique_ptr<Iterator> NewEmptyIterator(platform::Error err = {});

// An iterator over the entries of array, which it keeps alive.
std::unique_ptr<Iterator> NewArrayIterator(std::shared_ptr<Array> array);

// An index iterator over array whose Get opens the iterator of the current element.
std::unique_ptr<IteratorIndexer> NewArrayIndexer(std::shared_ptr<ArrayIndexer> array);

// A two-level iterator: walks index and, for each index entry, the data iterator that the
// entry opens. In non-strict mode a corruption error of a data iterator is skipped as if
// that data iterator had ended; any other data error, and every index error, is sticky.
// Owns index.
std::unique_ptr<Iterator> NewIndexedIterator(std::unique_ptr<IteratorIndexer> index, bool strict);

// A k-way merge of iters under cmp, in ascending order; entries with equal keys all
// appear, the earlier input first unless the input that produced the previous entry is
// among them. In non-strict mode an input failing with a corruption error counts as
// exhausted; any other error (and every error in strict mode) is sticky. Owns iters.
std::unique_ptr<Iterator> NewMergedIterator(std::vector<std::unique_ptr<Iterator>> iters,
                                            std::shared_ptr<comparer::BasicComparer> cmp, bool strict);

}  // namespace leveldb::iterator

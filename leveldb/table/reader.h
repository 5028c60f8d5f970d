// leveldb/table/reader.h — `Reader`, the reader of one table file.
//
// A Reader answers point lookups (`Find`, `FindKey`: the first entry at or after a key) and
// hands out iterators over the whole table or a key range (`NewIterator`). It reads blocks
// on demand, verifies their checksums, decompresses them (none, Snappy or raw DEFLATE) and
// keeps them in the shared block cache when one is given. Every kind of damage becomes a
// corruption error (errors::ErrCorrupted naming the file, around a table::ErrCorrupted
// naming the block and the reason); nothing read from the file is trusted: every handle is
// bounded by the file, every offset inside a block by the block.
//
// Damage found while opening, or a bad data block handle met by a lookup, puts the reader
// in a failed state: every later operation returns that error. After Release every
// operation returns ErrReaderReleased. Input/output errors are returned unchanged and leave
// the reader as it was.
//
// Example:
//   auto [r, err] = table::NewReader(std::move(file), size, fd, cache::NamespaceGetter{bc, 7},
//                                    pool, opts);
//   std::string k, v;
//   err = r->Find(ikey, /*filtered=*/true, nullptr, &k, &v);   // ErrNotFound past the end
//   auto it = r->NewIterator(nullptr, nullptr);
//   for (bool ok = it->First(); ok; ok = it->Next()) use(it->Key(), it->Value());
//   it->Release();
//   r->Release();
//
// Ownership: NewReader takes the file and closes it in Release. Iterators keep the Reader
// alive (they hold a shared reference) and may outlive Release, after which they report
// ErrReaderReleased when they need another block. Keys and values that an iterator shows
// live until its next move or Release; Find copies into the caller's strings.
//
// Concurrency: Find, FindKey, NewIterator and the iterators' block opening hold the
// reader's lock for reading, so any number of tasks use one Reader at once; Release holds
// it for writing and waits for them. An iterator is used by one task at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "leveldb/cache/cache.h"
#include "leveldb/comparer/comparer.h"
#include "leveldb/filter/filter.h"
#include "leveldb/iterator/iterator.h"
#include "leveldb/opt/options.h"
#include "leveldb/storage/storage.h"
#include "leveldb/table/table.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/slab.h"
#include "platform/thread_annotations.h"

namespace leveldb::table {

class block;
class filterBlock;
class blockIter;
class indexIter;
struct blockRef;
struct filterBlockRef;
class Probe;

// How far one lookup has come, in the order of its steps (see Reader::advance). absent
// ends it early: the filter ruled the key out.
enum class lookupState : uint8_t { start, located, checked, block, positioned, absent };

// Whether a lookup wants the value of the entry it found, given the entry's key.
using ValueWanted = std::function<bool(std::string_view key)>;

// A reader of one table file. Made by NewReader; shared by every task that reads the table.
class Reader final : public cache::Value,
                     public iterator::Releaser,
                     public std::enable_shared_from_this<Reader>,
                     public platform::SlabAllocated<Reader> {
 public:
  // The first entry whose key is at or after key: its key into *rkey and its value into
  // *value (both replaced). ErrNotFound when there is none. filtered lets the table's
  // filter rule the key out (ErrNotFound without reading a data block). Of ro only
  // DontFillCache is used; ro may be null.
  //
  // want, when given, decides from the found key whether the value is wanted at all: a
  // lookup that only has to see the key (another user key, an older entry) then copies no
  // value and leaves *value as it was. Errors are the same either way.
  //
  // p, when given, is a lookup that Prepare (below) began: Find takes its remaining steps.
  [[nodiscard]] platform::Error Find(std::string_view key, bool filtered, const opt::ReadOptions* ro,
                                     std::string* rkey, std::string* value, const ValueWanted* want = nullptr,
                                     Probe* p = nullptr);
  // Find without the value.
  [[nodiscard]] platform::Error FindKey(std::string_view key, bool filtered, const opt::ReadOptions* ro,
                                        std::string* rkey, Probe* p = nullptr);

  // A lookup in steps, for a caller that looks in several tables and wants their memory
  // reads to overlap. Prefetch and PrefetchIndex only ask the processor for this reader's
  // fields and for its kept index block. Prepare takes the lookup's first steps (index
  // search, filter, the data block) as far as what this reader and the block cache already
  // hold allow: it never reads the file. It asks for the block it found. Position then
  // searches that block's restart points and asks for the entries the scan will read.
  // Find and FindKey, given the probe, take the remaining steps, the same ones a lookup
  // without a probe takes, so the result and errors are the same. The caller keeps the
  // reader alive until the probe is destroyed.
  void Prefetch() const;
  void PrefetchIndex() const;
  void Prepare(std::string_view key, bool filtered, Probe* p);
  void Position(std::string_view key, Probe* p);
  // An iterator over the entries in slice (Start inclusive, Limit exclusive; null: all),
  // strict as the options and ro say (StrictBitReader). A reader in a failed state gives
  // an empty iterator carrying the error.
  std::unique_ptr<iterator::Iterator> NewIterator(const iterator::Range* slice, const opt::ReadOptions* ro);
  // Closes the file, gives the kept blocks back and makes every later operation fail with
  // ErrReaderReleased. Waits for running reads. Safe to call again.
  void Release() override;

  // The sticky error (failed or released state), or none.
  platform::Error Err() const;

  ~Reader() override;

 private:
  friend platform::Result<std::shared_ptr<Reader>> NewReader(std::unique_ptr<storage::Reader>, int64_t,
                                                             storage::FileDesc, cache::NamespaceGetter,
                                                             std::shared_ptr<util::BufferPool>,
                                                             std::shared_ptr<const opt::Options>);
  friend class blockIter;
  friend class indexIter;
  Reader() = default;

  platform::Error newErrCorrupted(int64_t pos, int64_t size, std::string kind, std::string reason) const;
  platform::Error newErrCorruptedBH(blockHandle bh, std::string reason) const;
  std::string blockKind(blockHandle bh) const;
  void setErr(platform::Error err);

  platform::Result<platform::Bytes> readRawBlock(blockHandle bh, bool verifyChecksum, size_t* stored);
  // The block at bh as stored (bytes and trailer, its checksum verified) into *out; false
  // when the reader has failed or the block cannot be read intact.
  bool readStoredBlock(blockHandle bh, platform::Bytes* out);
  platform::Result<std::unique_ptr<block>> readBlock(blockHandle bh, bool verifyChecksum);
  platform::Result<std::unique_ptr<filterBlock>> readFilterBlock(blockHandle bh);
  platform::Error readBlockCached(blockHandle bh, bool verifyChecksum, bool fillCache, blockRef* out);
  platform::Error readFilterBlockCached(blockHandle bh, bool fillCache, filterBlockRef* out);
  // The one path of both: the block at bh from the block cache (loaded by read() there
  // when fillCache says so), else read() outside the cache; B is the block type.
  template <class B, class Ref, class Read>
  platform::Error readCached(blockHandle bh, bool fillCache, Ref* out, const Read& read);
  // The block at bh when the block cache holds it (nothing is read); false otherwise.
  bool cachedBlock(blockHandle bh, blockRef* out);
  // pin: a block that comes from the block cache stays pinned until Release and later
  // calls get it without a cache lookup; only for callers that hold mu_ for as long as
  // they use the block (iterators may outlive Release and take handles of their own).
  platform::Error getIndexBlock(bool fillCache, bool pin, blockRef* out);
  platform::Error getFilterBlock(bool fillCache, bool pin, filterBlockRef* out);
  // The one path of both: the block kept for the reader's life, else the pinned one (when
  // pin), else readCached(), pinning what the cache gave when pin asks for it.
  template <class B, class Ref, class ReadCached>
  platform::Error getMetaBlock(const std::shared_ptr<B>& kept, std::atomic<B*>& pinned,
                               std::unique_ptr<iterator::Releaser> Reader::*pinnedRel, bool pin, Ref* out,
                               const ReadCached& readCached);
  std::unique_ptr<iterator::Iterator> getDataIter(blockHandle bh, const iterator::Range* slice,
                                                  bool verifyChecksum, bool fillCache);
  std::unique_ptr<iterator::Iterator> getDataIterErr(blockHandle bh, const iterator::Range* slice,
                                                     bool verifyChecksum, bool fillCache);
  platform::Error find(std::string_view key, bool filtered, const opt::ReadOptions* ro, bool noValue,
                       std::string* rkey, std::string* value, const ValueWanted* want, Probe* p);
  // The steps of every lookup, taken from where *p stands up to upTo: the index entry
  // (located), the filter (checked, or absent), the data block (block), its restart point
  // (positioned). With reach::file a step reads what it needs (find) and its failure is
  // returned; with reach::held it uses only the blocks this reader keeps and the block
  // cache holds (Prepare, Position), and stops with no error where it would need more,
  // leaving the step to find. Called under mu_ held for reading, or for the last step
  // alone without it.
  enum class reach : bool { held, file };
  // The data block handle of the index cursor's entry after seeking it to key, or after
  // moving it on when next: ErrNotFound past the last entry; a bad handle fails the reader.
  platform::Error indexEntry(blockIter& index, std::string_view key, bool next, blockHandle* bh);
  // The lookup's steps (above), one instance per reach: neither carries the other's reads.
  template <reach how>
  platform::Error advance(std::string_view key, bool filtered, bool fillCache, lookupState upTo,
                          Probe* p);

  mutable std::shared_mutex mu_;
  storage::FileDesc fd_;
  std::unique_ptr<storage::Reader> reader_;
  int64_t size_ = 0;
  cache::NamespaceGetter cache_;
  mutable platform::Mutex errMu_;
  platform::Error err_ GUARDED_BY(errMu_);  // a lookup may set it while others read it
  std::atomic<bool> hasErr_{false};  // err_ is set; written under errMu_
  std::shared_ptr<util::BufferPool> bpool_;
  std::shared_ptr<const opt::Options> o_;
  std::shared_ptr<comparer::Comparer> cmp_;
  std::shared_ptr<filter::Filter> filter_;
  bool verifyChecksum_ = true;
  blockHandle metaBH_, indexBH_, filterBH_;
  std::shared_ptr<block> indexBlock_;
  std::shared_ptr<filterBlock> filterBlock_;
  // With a block cache: the index and filter blocks as the first lookup got them from the
  // cache, held through their cache handles until Release, so that every later lookup
  // reads them without a cache round trip. Set once under pinMu_; cleared by Release.
  platform::Mutex pinMu_;
  std::atomic<block*> pinnedIndex_{nullptr};
  std::atomic<filterBlock*> pinnedFilter_{nullptr};
  std::unique_ptr<iterator::Releaser> pinnedIndexRel_ GUARDED_BY(pinMu_);
  std::unique_ptr<iterator::Releaser> pinnedFilterRel_ GUARDED_BY(pinMu_);
};

// Opens the table in f, whose size the store recorded as size; fd names it in errors.
// cache is the block cache seen through this table's namespace (Cache null: no cache),
// bpool the buffer pool (may be null), o the store's options (may be null: bytewise
// comparer, default strictness, no filter). Fails with "leveldb/table: nil file" for a
// null file, or with an input/output error; damage is recorded in the reader (see Err)
// and the reader is still returned.
platform::Result<std::shared_ptr<Reader>> NewReader(std::unique_ptr<storage::Reader> f, int64_t size,
                                                    storage::FileDesc fd, cache::NamespaceGetter cache,
                                                    std::shared_ptr<util::BufferPool> bpool,
                                                    std::shared_ptr<const opt::Options> o);

}  // namespace leveldb::table

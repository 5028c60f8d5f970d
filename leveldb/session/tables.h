// leveldb/session/tables.h — the engine's view of its table files: table descriptors, the table
// lists of the levels, and the table operations.
//
// This file defines:
//   - `tFile`: one table file — its descriptor, size, smallest and largest internal key,
//     and its seek allowance (lookups that may still pass through it before it is
//     proposed for compaction);
//   - `tFiles`: the tables of one level, with the searches, overlap tests, sorts and the
//     level iterator that lookups, flushes and compactions need. Level 0 is kept newest
//     (largest file number) first and its tables may overlap; every other level is sorted
//     by smallest key and its tables do not overlap;
//   - `tOps`: everything that touches table files at run time — creating them (`tWriter`),
//     opening them through the open-files cache, finding keys in them, iterating them, and
//     removing them once no version lists them;
//   - `tWriter`: one table being written;
//   - the size texts of the store's log (`shortenb`, `sshortenb`, `sint`).
//
// Example:
//   s.tops = newTableOps(&s);
//   auto [t, n, err] = s.tops->createFrom(*memIter);       // a flushed memory table
//   tFiles level0{t};
//   std::string k, v;
//   err = s.tops->find(*t, ikey, nullptr, &k, &v);         // first entry at or after ikey
//   tFiles hit = level1.getOverlaps({}, *s.icmp, umin, umax, /*overlapped=*/false);
//   auto it = iterator::NewIndexedIterator(level1.newIndexIterator(s.tops.get(), s.icmp,
//                                                                  nullptr, nullptr),
//                                          /*strict=*/true);
//   s.tops->remove(t->fd);      // the file goes once every reader of it let go
//   s.tops->close();
//
// User-key bounds (umin, umax, ukey) are views; an absent bound is "none", a view whose
// data() is null (see leveldb/iterator/iterator.h), which is not the same as an empty key.
//
// Ownership: tFile descriptors are shared (std::shared_ptr) by every version and list that
// names them and never change after they are made, except for the atomic `seekLeft`.
// `tOps` belongs to the session and must outlive every iterator, handle and writer it
// hands out; `close` (or destroying it) releases every cached reader and runs pending
// removals. A handle from `open` and an iterator from `newIterator` keep the table's
// reader open, even after the table was evicted or removed.
//
// Errors: open failures (a missing file, an input/output error) are returned and nothing is
// cached, so the next lookup tries again; a table whose footer or index is damaged opens as
// a failed reader that stays cached and answers every lookup with its corruption
// (errors::ErrCorrupted). After `close`, lookups answer errors::ErrClosed.
//
// Concurrency: tFiles lists are read without locks by any number of tasks once published;
// `tOps` is used at once by lookups and by the flush and compaction tasks (opening one
// table from two tasks opens it once); `seekLeft` is decremented atomically. A `tWriter`
// belongs to the one task that builds its table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leveldb/cache/cache.h"
#include "leveldb/icomparer.h"
#include "leveldb/iterator/iterator.h"
#include "leveldb/key.h"
#include "leveldb/opt/options.h"
#include "leveldb/storage/storage.h"
#include "leveldb/table/block.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/writer.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/error.h"

namespace leveldb {

class session;
class tOps;

// One table file. Made by newTableFile or tableFileFromRecord and shared afterwards; every
// field but seekLeft is fixed once made. imin and imax are internal keys of at least 8
// bytes (the store's own writer and the manifest decoder guarantee it).
class tFile {
 public:
  tFile(storage::FileDesc fd, int64_t size, internalKey imin, internalKey imax);
  tFile(const tFile&) = delete;
  tFile& operator=(const tFile&) = delete;

  storage::FileDesc fd;
  // Lookups that may still pass through this table before it is proposed for a seek
  // compaction; decremented by consumeSeek.
  std::atomic<int32_t> seekLeft;
  int64_t size;
  internalKey imin, imax;

  // True when ukey is present and sorts after the user key of imax (user comparer).
  bool after(const iComparer& icmp, std::string_view ukey) const;
  // True when ukey is present and sorts before the user key of imin.
  bool before(const iComparer& icmp, std::string_view ukey) const;
  // True when the table's user-key range meets [umin, umax] (absent bounds are open).
  bool overlaps(const iComparer& icmp, std::string_view umin, std::string_view umax) const;
  // Charges one seek; returns seekLeft after the decrement.
  int32_t consumeSeek() { return seekLeft.fetch_sub(1, std::memory_order_relaxed) - 1; }
};

// A descriptor of table fd with the given size and key range. seekLeft = size / 16384,
// at least 100 (one seek costs about as much as compacting 16 KiB).
std::shared_ptr<tFile> newTableFile(storage::FileDesc fd, int64_t size, internalKey imin, internalKey imax);

// The descriptor of a table named by an added-table record of the manifest: table number
// num, its size and its key range.
std::shared_ptr<tFile> tableFileFromRecord(int64_t num, int64_t size, internalKey imin, internalKey imax);

// Sort orders for tFiles. tFilesSortByKey: by imin (internal comparer), ties by smaller
// file number first. tFilesSortByNum: by file number, largest (newest) first.
struct tFilesSortByKey {
  const iComparer* icmp;
  bool operator()(const std::shared_ptr<tFile>& a, const std::shared_ptr<tFile>& b) const;
};
struct tFilesSortByNum {
  bool operator()(const std::shared_ptr<tFile>& a, const std::shared_ptr<tFile>& b) const {
    return a->fd.Num > b->fd.Num;
  }
};
// Sort order of a list of file descriptors: by number, ascending.
struct fdSorter {
  bool operator()(const storage::FileDesc& a, const storage::FileDesc& b) const { return a.Num < b.Num; }
};

// The tables of one level. A std::vector of shared descriptors with the level operations
// on top; the element count is size() as for any vector, the summed file size sumSize().
//
// The searches are binary searches over a list sorted for them and return the first index
// whose table passes the test, or size() when none does.
class tFiles : public std::vector<std::shared_ptr<tFile>> {
 public:
  using std::vector<std::shared_ptr<tFile>>::vector;

  // The summed size of the tables' files, in bytes.
  int64_t sumSize() const;

  // Sorts by smallest key (the order of levels above 0).
  void sortByKey(const iComparer& icmp);
  // Sorts by file number, newest first (the order of level 0).
  void sortByNum();

  // First table whose imin >= ikey (internal comparer).
  size_t searchMin(const iComparer& icmp, std::string_view ikey) const;
  // First table whose imax >= ikey (internal comparer).
  size_t searchMax(const iComparer& icmp, std::string_view ikey) const;
  // First table whose imin's user key > umin (user comparer).
  size_t searchMinUkey(const iComparer& icmp, std::string_view umin) const;
  // First table whose imax's user key > umax (user comparer).
  size_t searchMaxUkey(const iComparer& icmp, std::string_view umax) const;
  // First table whose file number < num (a list sorted newest first).
  size_t searchNumLess(int64_t num) const;

  // Whether any table meets [umin, umax]. unsorted (level 0): every table is tested.
  // Sorted: only the first table whose imax reaches umin (the first table when umin is
  // empty) is tested, against umax.
  bool overlaps(const iComparer& icmp, std::string_view umin, std::string_view umax, bool unsorted) const;

  // The tables that meet [umin, umax], in list order; dst lends its storage (its content
  // is discarded). overlapped (level 0, whose tables may overlap each other): the range
  // is widened by every overlapping table that sticks out of it, until none does, so the
  // result holds every table reachable through overlaps. Otherwise (a sorted level) the
  // contiguous run of tables that meet the range.
  tFiles getOverlaps(tFiles dst, const iComparer& icmp, std::string_view umin, std::string_view umax,
                     bool overlapped) const;

  // The smallest imin and the largest imax of the list (internal comparer; on ties the
  // earlier table's key). Absent keys for an empty list.
  std::pair<internalKey, internalKey> getRange(const iComparer& icmp) const;

  // An index over the tables of a sorted level for iterator::NewIndexedIterator: each entry
  // opens the iterator of one table through tops. With a slice (internal keys; Start
  // inclusive, Limit exclusive) only the tables that may hold keys in it are listed, and
  // the first and last of them are read through the slice. The list, the slice and ro are
  // copied; tops must outlive the index and every iterator it opens.
  std::unique_ptr<leveldb::iterator::IteratorIndexer> newIndexIterator(tOps* tops, std::shared_ptr<iComparer> icmp,
                                                                       const leveldb::iterator::Range* slice,
                                                                       const opt::ReadOptions* ro) const;
};

// The array behind newIndexIterator: the tables of one level (already cut to the slice),
// searched with searchMax, each opening a table iterator.
class tFilesArrayIndexer final : public iterator::ArrayIndexer {
 public:
  tFilesArrayIndexer(tFiles files, tOps* tops, std::shared_ptr<iComparer> icmp, std::optional<iterator::Range> slice,
                     std::optional<opt::ReadOptions> ro)
      : files(std::move(files)), tops(tops), icmp(std::move(icmp)), slice(std::move(slice)), ro(ro) {}

  size_t Len() const override { return files.size(); }
  size_t Search(std::string_view ikey) const override { return files.searchMax(*icmp, ikey); }
  // The iterator of table i; the slice applies to the first and the last table only (the
  // inner tables lie wholly inside it).
  std::unique_ptr<iterator::Iterator> Get(size_t i) override;

  tFiles files;
  tOps* tops;
  std::shared_ptr<iComparer> icmp;
  std::optional<iterator::Range> slice;
  std::optional<opt::ReadOptions> ro;
};

// One table being written: made by tOps::create, fed in increasing key order by append,
// then either finished (the table is complete and synced) or dropped (the file is removed
// and its number given back). A writer destroyed while neither finished successfully nor
// dropped is dropped, so that an abandoned build leaves no file behind.
//
// The fields are those of the build in progress; tw's BytesLen and EntriesLen tell how
// large the table has grown.
class tWriter {
 public:
  tWriter(tOps* t, storage::FileDesc fd, std::unique_ptr<storage::Writer> w);
  tWriter(const tWriter&) = delete;
  tWriter& operator=(const tWriter&) = delete;
  ~tWriter();

  // Appends one entry; keys must increase (internal comparer). Returns the table
  // writer's error (out of order, write failure), which is sticky.
  [[nodiscard]] platform::Error append(std::string_view key, std::string_view value);
  // Appends one entry as a whole stored data block of another table (table::Writer's
  // AppendStored); *taken false means nothing was appended.
  [[nodiscard]] platform::Error appendStored(std::string_view key, const platform::Bytes& stored, bool* taken);
  // True while nothing was appended.
  bool empty() const { return !first.has_value(); }
  // Completes the table: writes its index and footer, syncs the file (unless the store's
  // NoSync), and returns its descriptor. The file is closed in every case; on failure the
  // caller drops the writer. The new file's folder entry is not flushed here: the session
  // does that before it commits a record that lists the table. Finishing an empty writer
  // is a broken invariant of the caller and stops the process.
  [[nodiscard]] platform::Result<std::shared_ptr<tFile>> finish();
  // Closes the file (a close error is only logged by the storage) and forgets it.
  void close();
  // Closes and removes the file (a removal error is ignored: no version lists the file,
  // and the next open's clean-up removes leftovers), gives the number back to the session
  // when it is still the last one handed out, and forgets the keys. A second call does
  // nothing.
  void drop();

  tOps* t;
  storage::FileDesc fd;
  std::unique_ptr<storage::Writer> w;  // null once closed
  std::unique_ptr<table::Writer> tw;   // null once dropped
  std::optional<std::string> first;    // the first key appended
  std::string last;                    // the last key appended

 private:
  bool finished_ = false;
  bool dropped_ = false;
};

// The table operations of one store. Made by newTableOps; owned by the session.
class tOps {
 public:
  // Closes (see close).
  ~tOps();

  // A new table: the session's next file number, the file created through the storage
  // (its error is returned as is), and a writer over it with the store's options.
  [[nodiscard]] platform::Result<std::unique_ptr<tWriter>> create();

  struct createFromResult {
    std::shared_ptr<tFile> f;  // the new table, null on failure
    int64_t n = 0;             // entries written
    platform::Error err;
  };
  // Writes every entry of src (walked with Next from its current position) into a new
  // table. Any failure (creation, append, src's Error, finish) removes the new file,
  // gives its number back, and is returned. src must not be empty.
  [[nodiscard]] createFromResult createFrom(iterator::Iterator& src);

  // The open-files cache handle of table f, opening its reader on first use. Open and
  // read failures are returned and nothing is cached; ErrClosed after close. The handle
  // keeps the reader open; readerOf gives it.
  [[nodiscard]] platform::Result<std::unique_ptr<cache::Handle>> open(const tFile& f);
  // The reader held by a handle from open (a handle whose value was dropped by a closed
  // cache gives null).
  static table::Reader* readerOf(const cache::Handle& h);

  // A lookup of table f taken in steps ahead of find, so that the memory reads of lookups
  // in several tables overlap (see table::Reader::Prepare). In order: prepare holds the
  // reader if the table is open (a closed table stays closed) and asks for it;
  // prefetchIndex asks for its index block; locate searches the index and takes the data
  // block if the block cache holds it; position searches that block. find and findKey
  // (below) given the probe then finish with the result they give without. A probe belongs
  // to one table and one key; each step does nothing when the one before found nothing.
  struct probe {
    std::unique_ptr<cache::Handle> h;  // keeps the reader open while p is in use
    table::Probe p;
  };
  void prepare(const tFile& f, probe* p);
  static void prefetchIndex(const probe& p);
  static void locate(std::string_view key, probe* p);
  static void position(std::string_view key, probe* p);

  // The first entry at or after the internal key in table f (the table's filter may rule
  // the key out): its key into *rkey and its value into *value. errors::ErrNotFound when
  // there is none; open failures and damage as errors. want (may be null) as for
  // table::Reader::Find: the value is copied only when want accepts the found key. Given a
  // probe that the steps above took, the lookup finishes from where they left it.
  [[nodiscard]] platform::Error find(const tFile& f, std::string_view key, const opt::ReadOptions* ro,
                                     std::string* rkey, std::string* value,
                                     const table::ValueWanted* want = nullptr, probe* p = nullptr);
  // find without the value.
  [[nodiscard]] platform::Error findKey(const tFile& f, std::string_view key, const opt::ReadOptions* ro,
                                        std::string* rkey, probe* p = nullptr);

  // An iterator over table f limited to slice (null: all), which keeps the table's reader
  // open until it is released. An open failure gives an empty iterator carrying it.
  std::unique_ptr<iterator::Iterator> newIterator(const tFile& f, const iterator::Range* slice,
                                                  const opt::ReadOptions* ro);

  // Removes table fd once its reader is released by every user (at once when it is not
  // open): the file is removed through the storage and the removal logged ("table@remove
  // removed @%d", or "table@remove removing @%d %q" with the error, which is not
  // otherwise reported); the table's blocks leave the block cache when the store evicts
  // removed tables; the number goes back to the session when it is the last one handed
  // out. Does nothing after close.
  void remove(storage::FileDesc fd);

  // Closes the buffer pool, closes the open-files cache (every reader released, every
  // file closed, pending removals run) and weakly closes the block cache (blocks still in
  // use stay valid). Later calls do nothing.
  void close();

  session* s;
  bool noSync = false;                      // finished tables are not synced
  bool evictRemoved = false;                // removed tables leave the block cache
  std::shared_ptr<cache::Cache> cache;      // open tables: namespace 0, key = file number
  std::shared_ptr<cache::Cache> bcache;     // blocks of every table; null when disabled
  std::shared_ptr<util::BufferPool> bpool;  // block buffers; null when disabled

 private:
  friend std::unique_ptr<tOps> newTableOps(session* s);
  explicit tOps(session* s) : s(s) {}
};

// The table operations of session s (which must have its storage and options set):
// the open-files cache (LRU of OpenFilesCacheCapacity entries, none when that is
// negative), the block cache (BlockCacher of BlockCacheCapacity bytes, unless
// DisableBlockCache) and the buffer pool (block size + 5, unless DisableBufferPool).
std::unique_ptr<tOps> newTableOps(session* s);

// Size texts of the store's log.
// shortenb: bytes divided by 1024 while above 1024, at most four times, in whole units
// ("0B", "1024B", "1KiB" for 1536, "10MiB", up to "Ti").
std::string shortenb(int64_t bytes);
// sshortenb: a signed size change ("~" for 0, "+1KiB", "-2KiB").
std::string sshortenb(int64_t bytes);
// sint: a signed count change ("~" for 0, "+3", "-3").
std::string sint(int64_t x);

}  // namespace leveldb

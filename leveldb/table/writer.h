// leveldb/table/writer.h — `Writer`, which writes one table file.
//
// Entries are handed over in strictly increasing key order. The writer cuts data blocks at
// the block size, builds the index with short separator keys, feeds the filter (one filter
// per 2 KiB of file offsets), compresses every block as configured (raw DEFLATE by default,
// Snappy or none; the filter block is always stored as is) and ends the file with the
// filter, metaindex and index blocks and the footer.
//
// Example:
//   opt::Options o;
//   o.BlockSize = 16384;
//   table::Writer w(&file, &o);
//   for (auto& [k, v] : sorted) if (auto err = w.Append(k, v)) return err;
//   if (auto err = w.Close()) return err;      // the caller syncs and closes the file
//   uint64_t size = w.BytesLen();
//
// Errors are sticky: after an out-of-order key, a write error or a compression error,
// every later Append and Close returns that error; after a successful Close they return
// "leveldb/table: writer is closed". The file's content after a failure is undefined.
//
// A Writer belongs to one task. Each thread compresses with its own DEFLATE compressor. On a
// machine with more than one core, a compressing writer queues finished data blocks and
// compresses a batch of them at a time on several threads (platform::ParallelFor); the
// file's bytes are the same as when it compresses one block at a time. BytesLen counts
// what has reached the file, so it lags behind the entries by at most one batch (see
// ExactFrom).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/comparer/comparer.h"
#include "leveldb/filter/filter.h"
#include "leveldb/opt/options.h"
#include "leveldb/table/table.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/io.h"

namespace leveldb::table {

// Builds one block: prefix-compressed entries with a restart point every restartInterval
// entries.
class blockWriter {
 public:
  int64_t restartInterval = 16;
  std::string buf;
  int64_t nEntries = 0;
  std::string prevKey;
  std::vector<uint32_t> restarts;

  void append(std::string_view key, std::string_view value);
  // The block's size if it were finished now.
  size_t bytesLen() const { return buf.size() + 4 * std::max<size_t>(restarts.size(), 1) + 4; }
  // Appends the restart array and its count.
  void finish();
  // Empties the block for reuse (prevKey stays until the index entry is made).
  void reset();
};

// Builds the filter block.
class filterWriter {
 public:
  std::unique_ptr<filter::FilterGenerator> generator;
  std::string buf;
  int64_t nKeys = 0;
  std::vector<uint32_t> offsets;

  void add(std::string_view key);
  void generate();
  void finish();
};

class Writer {
 public:
  // Writes to f (not owned; it must outlive the writer) with the settings of o (comparer,
  // filter, compression, block size, restart interval; null: the defaults).
  Writer(platform::Writer* f, const opt::Options* o);

  // Adds one entry; key must sort strictly after the previous one under the comparer.
  [[nodiscard]] platform::Error Append(std::string_view key, std::string_view value);
  // Whether an entry of this size is worth taking as a whole stored block (see
  // AppendStored): it fills a block of its own.
  bool TakesStoredBlock(std::string_view key, std::string_view value) const {
    return key.size() + value.size() >= size_t(blockSize_);
  }
  // Adds one entry by copying the data block that holds it alone, as another table stores
  // it (stored bytes, type byte, checksum), instead of encoding the entry again. Takes the
  // block (true in *taken) only when its compression is this writer's; otherwise nothing
  // changes and the caller appends the entry. The key order rule of Append applies.
  [[nodiscard]] platform::Error AppendStored(std::string_view key, const platform::Bytes& stored, bool* taken);
  // Compresses each data block as it is finished instead of a batch at a time, so that
  // BytesLen follows every block. Call before the first Append.
  void CompressOneByOne() { batchBlocks_ = 1; }
  // Keeps BytesLen exact from the moment it could reach bytes: a batch is written as soon
  // as the most its blocks can take would bring the file there. A caller that cuts tables
  // at a size sets it, and cuts where it would with blocks compressed one by one.
  void ExactFrom(uint64_t bytes) { exactFrom_ = bytes; }
  // Writes the rest of the table. Does not close f.
  [[nodiscard]] platform::Error Close();
  // Bytes written to f so far.
  uint64_t BytesLen() const { return offset_; }
  // Entries appended so far.
  int64_t EntriesLen() const { return nEntries_; }

 private:
  platform::Error checkOrder(std::string_view key);
  // A finished data block whose compression waits for the batch to fill up.
  struct queuedBlock {
    std::string raw;             // the block, restart array included
    std::string keys;            // its keys for the filter, each after its u32 length
    std::string separator;       // its index key, once the next key (or Close) tells it
    bool hasSeparator = false;
    std::vector<uint8_t> stored;  // compressed bytes, then room for the trailer
    size_t n = 0;                 // compressed length
    platform::Error err;
  };

  void flushPendingBH(std::string_view key);
  void generateFilters();
  platform::Error finishBlock();
  // The most a block of raw bytes can take in the file under this writer's compression
  // (trailer not counted).
  size_t boundOf(size_t raw) const;
  // Compresses the queued blocks side by side, then writes them in order with their filter
  // keys and index entries; the last one's index entry may stay pending.
  platform::Error drainQueue();
  // Compresses buf with compression into out (stored bytes, then trailerLen bytes of room);
  // the stored length, or an error.
  static platform::Result<size_t> compress(std::string_view buf, opt::Compression compression,
                                          std::vector<uint8_t>* out);
  platform::Result<blockHandle> writeBlock(std::string& buf, opt::Compression compression);
  platform::Result<blockHandle> writeStored(uint8_t* stored, size_t n, uint8_t type);

  platform::Writer* writer_;
  platform::Error err_;
  std::shared_ptr<comparer::Comparer> cmp_;
  std::shared_ptr<filter::Filter> filter_;
  opt::Compression compression_;
  int64_t blockSize_;
  blockWriter dataBlock_;
  blockWriter indexBlock_;
  filterWriter filterBlock_;
  blockHandle pendingBH_;
  uint64_t offset_ = 0;
  int64_t nEntries_ = 0;
  std::string comparerScratch_;
  std::vector<uint8_t> compressionScratch_;  // for writeBlock: the meta and index blocks
  // Finished data blocks queue here and are compressed and written a batch at a time: in
  // parallel, batchBlocks_ at a time, with a compressing writer on a machine with cores to
  // spare; one at a time otherwise.
  size_t batchBlocks_ = 1;
  std::vector<queuedBlock> queue_;
  size_t queuedRaw_ = 0;
  uint64_t queuedBound_ = 0;  // the most the queued blocks can take in the file
  uint64_t exactFrom_ = UINT64_MAX;
  std::vector<queuedBlock> spare_;  // drained entries, kept for their buffers
  std::string blockKeys_;           // the filter keys of the block being filled
};

}  // namespace leveldb::table

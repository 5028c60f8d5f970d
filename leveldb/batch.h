// leveldb/batch.h — write batches: the put and delete records that one write applies
// atomically, their journal encoding, and their replay into a memory table.
//
// A `Batch` holds encoded records back to back in `data` (no header):
//   type byte (0 delete, 1 value) | key length (uvarint) | key |
//   value length (uvarint) | value                    -- the last two for value records only
// One journal record is a 12-byte header (sequence number of the first record, u64 LE;
// record count, u32 LE) followed by the records of one or more batches; record i of the
// journal record gets sequence number first + i.
//
// Example:
//   Batch b;
//   b.appendRec(keyTypeValue, "k", "v");       // data: 01 01 6B 01 76
//   b.appendRec(keyTypeDelete, "gone", {});
//   platform::Error err = writeBatchesWithHeader(record, {&b}, seq);   // into a journal
//   err = b.putMem(seq, &mem);                 // apply to the memory table
//   ...
//   auto r = decodeBatchToMem(journalRecord, expectedSeq, &mem);       // replay
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/key.h"
#include "leveldb/memdb/memdb.h"
#include "platform/error.h"
#include "platform/io.h"

namespace leveldb {

// Size of the journal record header: sequence number (8 bytes) and record count (4).
inline constexpr size_t batchHeaderSize = 12;
// Up to this many records a batch grows by doubling; beyond it, more gently.
inline constexpr size_t batchGrowRecords = 3000;

// A malformed write batch. Text: "leveldb: batch corrupted: %s". Always returned inside
// the store's errors::ErrCorrupted (with zero file).
struct ErrBatchCorrupted : platform::ErrorBase {
  explicit ErrBatchCorrupted(std::string reason) : Reason(std::move(reason)) {}
  std::string message() const override;
  std::string Reason;
};

// errors::ErrCorrupted (zero file) around ErrBatchCorrupted{reason}.
platform::Error newErrBatchCorrupted(std::string reason);

// Where one record's parts lie in a batch's data. Value position and length are 0 for a
// delete.
struct batchIndex {
  leveldb::keyType keyType = keyTypeDelete;
  size_t keyPos = 0, keyLen = 0;
  size_t valuePos = 0, valueLen = 0;

  // The key bytes within data.
  std::string_view k(std::string_view data) const { return data.substr(keyPos, keyLen); }
  // The value bytes within data; none (a null view) when the length is 0.
  std::string_view v(std::string_view data) const {
    return valueLen == 0 ? std::string_view() : data.substr(valuePos, valueLen);
  }
};

// A write batch. Belongs to one task at a time.
class Batch {
 public:
  // The encoded records, without a header. Capacity grows by the rule of grow().
  std::vector<char> data;
  // One entry per record, in order.
  std::vector<batchIndex> index;
  // Sum over records of key length + value length + 8: the bytes the records take as
  // internal keys and values in a memory table.
  int64_t internalLen = 0;

  // Appends one record. A delete record carries no value (value is ignored). Keys and
  // values must be shorter than 2^35 bytes.
  void appendRec(keyType kt, std::string_view key, std::string_view value);

  // Number of records.
  size_t Len() const { return index.size(); }

  // Empties the batch, keeping the storage of data and index.
  void Reset();

  // The encoded records as a view.
  std::string_view bytes() const { return {data.data(), data.size()}; }

  // Puts every record into mdb as the internal key (key, seq + i, type) with its value
  // (empty for a delete); the first error stops and is returned. seq + Len() - 1 must not
  // exceed maxSequence (the write path guarantees it; a violation stops the process).
  platform::Error putMem(uint64_t seq, memdb::DB* mdb) const;

 private:
  // Makes room for n more bytes: when the free capacity is smaller, reallocates with
  // capacity len + n + len / d, where d is 1 up to batchGrowRecords records and
  // records / batchGrowRecords beyond.
  void grow(size_t n);

  // Where putMem builds each internal key. Kept with the batch, which is reused for write
  // after write, so that putting a record allocates nothing; not part of the batch's value.
  mutable internalKey ikScratch_;
};

// Makes an empty batch (the constructor of the batch pool).
std::unique_ptr<Batch> newBatch();

// A pool of reusable batches, safe for concurrent use. Get answers a pooled batch (not
// reset: the caller resets it) or a new one; Put returns a batch for reuse. The pool keeps
// a bounded number of batches and lets go of batches that grew very large, so one huge
// write does not pin its memory for the life of the store.
class batchPool {
 public:
  std::unique_ptr<Batch> Get();
  void Put(std::unique_ptr<Batch> b);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Batch>> free_;
};

// Writes the 12-byte header (seq, count) into dst[0..12).
void encodeBatchHeader(char* dst, uint64_t seq, uint32_t count);

// The sequence number and record count of a journal record's header.
struct batchHeader {
  uint64_t seq = 0;
  uint32_t count = 0;
  platform::Error err;
};

// Reads the header at the start of data; fewer than 12 bytes fails with "too short".
batchHeader decodeBatchHeader(std::string_view data);

// Walks the encoded records of data (no header), calling fn(i, index) for record i. Fails
// with ErrBatchCorrupted reasons "bad record: invalid type %#x", "bad record: invalid key
// length" and "bad record: invalid value length"; an error from fn stops the walk and is
// returned as it is.
platform::Error decodeBatch(std::string_view data,
                            const std::function<platform::Error(size_t i, const batchIndex& index)>& fn);

// Replays one journal record (header and records) into mdb, whole or not at all: every
// record and the count are checked before the first one is applied. Answers the header's
// sequence number and count with the error, if any. Failures (ErrBatchCorrupted reasons):
//   "too short"                      fewer than 12 bytes; seq and count 0
//   "invalid sequence number"        header sequence below expectSeq; seq and count 0
//   "sequence number overflow: ..."  a record would get a number above maxSequence;
//                                    seq and count 0
//   "invalid records length"         more records than the header states
//   "invalid records length: %d vs %d"  fewer records (header count, records found)
//   and the record decoding reasons of decodeBatch.
// After a failure mdb holds nothing of the record.
batchHeader decodeBatchToMem(std::string_view data, uint64_t expectSeq, memdb::DB* mdb);

// Writes one journal record made of batches: the 12-byte header (seq, total record count
// as an unsigned 32-bit number) in one write, then each batch's data in one write each.
// Returns the first write error.
platform::Error writeBatchesWithHeader(platform::Writer& w, std::span<Batch* const> batches, uint64_t seq);

}  // namespace leveldb

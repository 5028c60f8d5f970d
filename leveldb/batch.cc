// leveldb/batch.cc — write batches: record encoding, journal header, replay into a memory
// table and the batch pool.
#include "leveldb/batch.h"

#include <cstring>

#include "leveldb/errors/errors.h"
#include "platform/endian.h"
#include "platform/format.h"
#include "platform/panic.h"
#include "platform/varint.h"

namespace leveldb {

namespace {

// Bytes reserved for one varint length, so any length below 2^35 fits.
constexpr size_t kLenReserve = 5;

// A batch that grew beyond this many bytes of data is not kept by the pool.
constexpr size_t kPoolMaxBatchBytes = 4 << 20;
// The pool keeps at most this many idle batches.
constexpr size_t kPoolMaxBatches = 16;

using platform::GetUvarint;
using platform::PutUvarint;

}  // namespace

std::string ErrBatchCorrupted::message() const { return "leveldb: batch corrupted: " + Reason; }

platform::Error newErrBatchCorrupted(std::string reason) {
  return errors::NewErrCorrupted({}, platform::MakeError<ErrBatchCorrupted>(std::move(reason)));
}

void Batch::grow(size_t n) {
  size_t len = data.size();
  if (data.capacity() - len >= n) return;
  size_t d = 1;
  if (index.size() > batchGrowRecords) d = index.size() / batchGrowRecords;
  // vector::reserve allocates exactly what is asked, so the growth rule is the real one:
  // doubling while small, a gentler factor for huge batches.
  data.reserve(len + n + len / d);
}

void Batch::appendRec(keyType kt, std::string_view key, std::string_view value) {
  size_t n = 1 + kLenReserve + key.size();
  if (kt == keyTypeValue) n += kLenReserve + value.size();
  grow(n);

  batchIndex idx;
  idx.keyType = kt;
  char hdr[1 + 10];
  hdr[0] = static_cast<char>(kt);
  size_t h = 1 + PutUvarint(hdr + 1, key.size());
  data.insert(data.end(), hdr, hdr + h);
  idx.keyPos = data.size();
  idx.keyLen = key.size();
  data.insert(data.end(), key.begin(), key.end());
  if (kt == keyTypeValue) {
    h = PutUvarint(hdr, value.size());
    data.insert(data.end(), hdr, hdr + h);
    idx.valuePos = data.size();
    idx.valueLen = value.size();
    data.insert(data.end(), value.begin(), value.end());
  }
  index.push_back(idx);
  internalLen += static_cast<int64_t>(idx.keyLen + idx.valueLen + 8);
}

void Batch::Reset() {
  data.clear();
  index.clear();
  internalLen = 0;
}

platform::Error Batch::putMem(uint64_t seq, memdb::DB* mdb) const {
  std::string_view d = bytes();
  internalKey& ik = ikScratch_;
  for (size_t i = 0; i < index.size(); i++) {
    const batchIndex& idx = index[i];
    ik = makeInternalKey(std::move(ik), idx.k(d), seq + i, idx.keyType);
    if (platform::Error err = mdb->Put(ik.bytes(), idx.v(d))) return err;
  }
  return {};
}

std::unique_ptr<Batch> newBatch() { return std::make_unique<Batch>(); }

std::unique_ptr<Batch> batchPool::Get() {
  std::lock_guard lk(mu_);
  if (free_.empty()) return newBatch();
  auto b = std::move(free_.back());
  free_.pop_back();
  return b;
}

void batchPool::Put(std::unique_ptr<Batch> b) {
  if (!b || b->data.capacity() > kPoolMaxBatchBytes) return;
  std::lock_guard lk(mu_);
  if (free_.size() < kPoolMaxBatches) free_.push_back(std::move(b));
}

void encodeBatchHeader(char* dst, uint64_t seq, uint32_t count) {
  platform::PutLE64(dst, seq);
  platform::PutLE32(dst + 8, count);
}

batchHeader decodeBatchHeader(std::string_view data) {
  if (data.size() < batchHeaderSize) return {0, 0, newErrBatchCorrupted("too short")};
  return {platform::LoadLE64(data.data()), platform::LoadLE32(data.data() + 8), {}};
}

platform::Error decodeBatch(std::string_view data,
                            const std::function<platform::Error(size_t i, const batchIndex& index)>& fn) {
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); i++) {
    batchIndex idx;
    auto kt = static_cast<uint8_t>(data[pos++]);
    if (kt > keyTypeValue) return newErrBatchCorrupted(platform::Sprintf("bad record: invalid type %#x", kt));
    idx.keyType = static_cast<keyType>(kt);

    uint64_t n;
    // Lengths are compared with what is left, never added to a position first, so a huge
    // length cannot wrap around.
    if (!GetUvarint(data, &pos, &n) || n > data.size() - pos) {
      return newErrBatchCorrupted("bad record: invalid key length");
    }
    idx.keyPos = pos;
    idx.keyLen = n;
    pos += n;

    if (idx.keyType == keyTypeValue) {
      if (!GetUvarint(data, &pos, &n) || n > data.size() - pos) {
        return newErrBatchCorrupted("bad record: invalid value length");
      }
      idx.valuePos = pos;
      idx.valueLen = n;
      pos += n;
    }
    if (platform::Error err = fn(i, idx)) return err;
  }
  return {};
}

batchHeader decodeBatchToMem(std::string_view data, uint64_t expectSeq, memdb::DB* mdb) {
  batchHeader h = decodeBatchHeader(data);
  if (h.err) return h;
  if (h.seq < expectSeq) return {0, 0, newErrBatchCorrupted("invalid sequence number")};
  // Sequence numbers above maxSequence cannot be represented in an internal key; such a
  // record comes from damage, never from this store, and is refused as a whole.
  if (h.seq > maxSequence || (h.count > 0 && h.count - 1 > maxSequence - h.seq)) {
    return {0, 0,
            newErrBatchCorrupted(platform::Sprintf("sequence number overflow: %d records from %d pass %d", h.count,
                                                   h.seq, maxSequence))};
  }

  // A journal record is one write: it is applied whole or not at all. The first walk only
  // checks every record and the count, so damage anywhere leaves mdb untouched; the second
  // walk, over records known to be sound, applies them.
  std::string_view records = data.substr(batchHeaderSize);
  uint32_t found = 0;
  platform::Error err = decodeBatch(records, [&](size_t i, const batchIndex&) -> platform::Error {
    if (i >= h.count) return newErrBatchCorrupted("invalid records length");
    found++;
    return {};
  });
  if (!err && found < h.count) {
    err = newErrBatchCorrupted(platform::Sprintf("invalid records length: %d vs %d", h.count, found));
  }
  if (err) {
    h.err = err;
    return h;
  }

  internalKey ik;
  h.err = decodeBatch(records, [&](size_t i, const batchIndex& idx) -> platform::Error {
    ik = makeInternalKey(std::move(ik), idx.k(records), h.seq + i, idx.keyType);
    // memdb::DB::Put cannot fail today; should it ever, its error is passed on.
    return mdb->Put(ik.bytes(), idx.v(records));
  });
  return h;
}

platform::Error writeBatchesWithHeader(platform::Writer& w, std::span<Batch* const> batches, uint64_t seq) {
  uint32_t count = 0;
  for (const Batch* b : batches) count += static_cast<uint32_t>(b->Len());
  char hdr[batchHeaderSize];
  encodeBatchHeader(hdr, seq, count);
  if (auto r = w.Write(reinterpret_cast<const uint8_t*>(hdr), sizeof hdr); r.err) return r.err;
  for (const Batch* b : batches) {
    if (auto r = w.Write(reinterpret_cast<const uint8_t*>(b->data.data()), b->data.size()); r.err) return r.err;
  }
  return {};
}

}  // namespace leveldb

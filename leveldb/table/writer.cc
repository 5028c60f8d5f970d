// leveldb/table/writer.cc — the table writer.
#include "leveldb/table/writer.h"

#include <algorithm>

#include "platform/compress.h"
#include "platform/endian.h"
#include "platform/format.h"
#include "platform/object_pool.h"
#include "platform/varint.h"
#include "platform/workers.h"

namespace leveldb::table {

namespace {

// Turns key/value pairs, given in increasing key order, into a table file: data blocks, an
// optional filter block, the metaindex, the index and a footer. Entries gather in dataBlock_;
// finishBlock moves a full block to queue_, and drainQueue compresses the queued blocks, writes
// them in order and feeds the filter and index. A block's index entry waits for the key after it,
// so that a short separator can be chosen; until then the block sits last in queue_ or its handle
// sits in pendingBH_. Errors stick in err_, which also ends the writer's life after Close.
const platform::Error errWriterClosed = platform::NewError("leveldb/table: writer is closed");

// DEFLATE compressors (level 5), one per block being compressed at a time: the memory-table
// flush and a table compaction compress side by side, and the output is the same either way.
platform::ObjectPool<platform::Deflater>& deflaters() {
  static platform::ObjectPool<platform::Deflater> p([] { return std::make_unique<platform::Deflater>(5); });
  return p;
}

uint8_t blockTypeOf(opt::Compression c) {
  switch (c) {
    case opt::CompressionSnappy:
      return blockTypeSnappyCompression;
    case opt::CompressionFlate:
      return blockTypeFlateCompression;
    default:
      return blockTypeNoCompression;
  }
}

size_t sharedPrefixLen(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

void appendLE32(std::string& buf, uint32_t v) {
  char b[4];
  platform::PutLE32(b, v);
  buf.append(b, 4);
}

// Queued data blocks are compressed together once this many have gathered, or this many
// bytes: enough to keep a few cores busy, little enough that BytesLen stays close.
constexpr size_t kQueueBlocks = 16;
constexpr size_t kQueueBytes = size_t{256} << 10;

// The fixed four-byte length lets drainQueue split the keys again whatever bytes they hold: "ab"
// takes six bytes, 2 0 0 0 a b.
void putKeyFor(std::string& keys, std::string_view key) {
  char n[4];
  platform::PutLE32(n, uint32_t(key.size()));
  keys.append(n, 4);
  keys.append(key);
}

}  // namespace

// Stores a key as the length it shares with the previous key plus the rest. After "apple", the
// pair "apply" and "7" is written as 4, 1, 1, "y", "7". At a restart the whole key is stored, so
// decoding can begin there.
void blockWriter::append(std::string_view key, std::string_view value) {
  size_t shared = 0;
  if (nEntries % restartInterval == 0) {
    restarts.push_back(uint32_t(buf.size()));
  } else {
    shared = sharedPrefixLen(prevKey, key);
  }
  char scratch[3 * platform::kMaxVarintLen64];
  size_t n = platform::PutUvarint(scratch, shared);
  n += platform::PutUvarint(scratch + n, key.size() - shared);
  n += platform::PutUvarint(scratch + n, value.size());
  buf.append(scratch, n);
  buf.append(key.substr(shared));
  buf.append(value);
  prevKey.assign(key);
  nEntries++;
}

void blockWriter::finish() {
  if (nEntries == 0) restarts.push_back(0);  // an empty block still has one restart
  // The argument is taken before the push, so the last word is the restart count: offsets 0 and 40
  // become 0, 40, 2.
  restarts.push_back(uint32_t(restarts.size()));
  for (uint32_t r : restarts) appendLE32(buf, r);
}

// prevKey is kept on purpose: checkOrder still compares against it, and flushPendingBH needs the
// finished block's last key.
void blockWriter::reset() {
  buf.clear();
  nEntries = 0;
  restarts.clear();
}

void filterWriter::add(std::string_view key) {
  if (!generator) return;
  generator->Add(key);
  nKeys++;
}

void filterWriter::generate() {
  // The offset is recorded even with no keys, so an empty filter shows as two equal neighbouring
  // offsets.
  offsets.push_back(uint32_t(buf.size()));
  if (nKeys > 0) {
    generator->Generate(&buf);
    nKeys = 0;
  }
}

void filterWriter::finish() {
  if (nKeys > 0) generate();
  // This last offset is both the end of the final filter and the position of the offset array
  // itself.
  offsets.push_back(uint32_t(buf.size()));
  for (uint32_t o : offsets) appendLE32(buf, o);
  buf.push_back(char(filterBaseLg));
}

Writer::Writer(platform::Writer* f, const opt::Options* o) : writer_(f) {
  const opt::Options& opts = opt::OrZero(o);
  cmp_ = opts.GetComparer();
  filter_ = opts.GetFilter();
  compression_ = opts.GetCompression();
  blockSize_ = opts.GetBlockSize();
  dataBlock_.restartInterval = opts.GetBlockRestartInterval();
  // With an interval of 1 each index key is stored whole and has its own restart.
  indexBlock_.restartInterval = 1;
  if (filter_) filterBlock_.generator = filter_->NewGenerator();
  // Every data block goes through the queue; it holds a batch worth compressing side by
  // side only when there is compressing to do and cores to share it, else one block.
  // (Blocks are stored as they are under any setting but Snappy and DEFLATE.)
  const bool compressing = compression_ == opt::CompressionSnappy || compression_ == opt::CompressionFlate;
  batchBlocks_ = compressing && platform::ParallelHelpers() > 0 ? kQueueBlocks : 1;
}

// Equal keys are refused as well as descending ones. The entry count is tested first because an
// empty prevKey is no previous key at the start. A refusal is kept in err_, so later calls fail
// too.
platform::Error Writer::checkOrder(std::string_view key) {
  if (err_) return err_;
  if (nEntries_ > 0 && cmp_->Compare(dataBlock_.prevKey, key) >= 0) {
    err_ = platform::Errorf("leveldb/table: Writer: keys are not in increasing order: %q, %q", dataBlock_.prevKey,
                            key);
  }
  return err_;
}

platform::Error Writer::Append(std::string_view key, std::string_view value) {
  if (auto err = checkOrder(key)) return err;
  // Must come before the append, which overwrites the prevKey that the separator is built from.
  flushPendingBH(key);
  dataBlock_.append(key, value);
  if (filter_) putKeyFor(blockKeys_, key);  // fed to the filter when the block is written
  // Tested after the append, so a block may pass blockSize_ by part of its last entry, and an
  // oversized entry still fits.
  if (dataBlock_.bytesLen() >= size_t(blockSize_)) {
    if (auto err = finishBlock()) {
      err_ = err;
      return err;
    }
  }
  nEntries_++;
  return {};
}

// Copies an already encoded block, trailer included, without recompressing it. The key alone is
// order-checked, given to the filter and used for the separator, so it must be the block's one
// key. A null error with taken false means nothing was written and the entry still has to be
// appended.
platform::Error Writer::AppendStored(std::string_view key, const platform::Bytes& stored, bool* taken) {
  *taken = false;
  if (auto err = checkOrder(key)) return err;
  if (stored.size() <= blockTrailerLen) return {};  // no block is empty
  const size_t n = stored.size() - blockTrailerLen;
  if (stored[n] != blockTypeOf(compression_)) return {};
  *taken = true;
  auto fail = [&](platform::Error err) {
    err_ = err;
    return err;
  };
  // The entries gathered so far make a block of their own, ahead of the copied one.
  if (dataBlock_.nEntries > 0) {
    if (auto err = finishBlock()) return fail(err);
  }
  // Queued blocks must reach the file first: offset_ is then the copied block's true start, and
  // the last one's handle is indexed before pendingBH_ is replaced.
  if (auto err = drainQueue()) return fail(err);
  flushPendingBH(key);
  filterBlock_.add(key);
  auto [written, werr] = writer_->Write(stored.data(), stored.size());
  if (werr) return fail(werr);
  pendingBH_ = blockHandle{offset_, n};
  offset_ += stored.size();
  dataBlock_.prevKey.assign(key);
  generateFilters();
  nEntries_++;
  return {};
}

// Picks the index key for the last finished block, at or after its last key and before the next
// one. Bytewise, "abcdef" followed by "abzz" can give "abd"; if nothing shorter is found, the last
// key itself serves. An empty key means the table ends here. A zero length in pendingBH_ means no
// handle is waiting.
void Writer::flushPendingBH(std::string_view key) {
  queuedBlock* q = !queue_.empty() && !queue_.back().hasSeparator ? &queue_.back() : nullptr;
  if (pendingBH_.length == 0 && !q) return;
  comparerScratch_.clear();
  bool shorter = key.empty() ? cmp_->Successor(&comparerScratch_, dataBlock_.prevKey)
                             : cmp_->Separator(&comparerScratch_, dataBlock_.prevKey, key);
  std::string_view separator = shorter ? std::string_view(comparerScratch_) : std::string_view(dataBlock_.prevKey);
  if (q) {
    // Still queued: the index entry is made when the block is written.
    q->separator.assign(separator);
    q->hasSeparator = true;
  } else {
    uint8_t hb[kMaxBlockHandleLen];
    size_t n = encodeBlockHandle(hb, pendingBH_);
    indexBlock_.append(separator, std::string_view(reinterpret_cast<const char*>(hb), n));
    pendingBH_ = {};
  }
  // separator may be a view of prevKey, so clear it only after both branches have copied the
  // bytes.
  dataBlock_.prevKey.clear();
}

platform::Error Writer::finishBlock() {
  dataBlock_.finish();
  queuedBlock q;
  if (!spare_.empty()) {
    q = std::move(spare_.back());
    spare_.pop_back();
  }
  // Swapping hands over the bytes without a copy; the recycled buffer that comes back holds old
  // data until reset clears it.
  q.raw.swap(dataBlock_.buf);
  q.keys.swap(blockKeys_);
  blockKeys_.clear();
  q.separator.clear();
  q.hasSeparator = false;
  q.n = 0;
  q.err = {};
  queuedRaw_ += q.raw.size();
  queuedBound_ += boundOf(q.raw.size()) + blockTrailerLen;
  queue_.push_back(std::move(q));
  dataBlock_.reset();
  // Blocks of 70000 raw bytes drain at the fourth, as 280000 passes 262144; small ones wait for
  // batchBlocks_. The last test uses the worst-case size, so offset_ is made exact before the file
  // could reach exactFrom_.
  if (queue_.size() >= batchBlocks_ || queuedRaw_ >= kQueueBytes || offset_ + queuedBound_ >= exactFrom_) {
    return drainQueue();
  }
  return {};
}

size_t Writer::boundOf(size_t raw) const {
  switch (compression_) {
    case opt::CompressionSnappy:
      return platform::SnappyMaxEncodedLen(raw);
    case opt::CompressionFlate:
      return deflaters().Take()->Bound(raw);
    default:
      return raw;
  }
}

// Afterwards there are offset_ >> filterBaseLg filters, so the next block's keys go to the filter
// numbered by its start offset. If the shift gives 3 and one filter exists, two are made: the
// first takes the gathered keys, the second is empty.
void Writer::generateFilters() {
  if (filter_) {
    while (filterBlock_.offsets.size() < (offset_ >> filterBaseLg)) filterBlock_.generate();
  }
}

platform::Error Writer::drainQueue() {
  if (queue_.empty()) return {};
  const opt::Compression c = compression_;
  const bool compressing = c == opt::CompressionSnappy || c == opt::CompressionFlate;
  // Each piece touches its own queue element, and queue_ is not resized meanwhile. Errors are
  // stored per block and looked at in file order below.
  if (compressing) {
    // A batch of one is compressed right here: ParallelFor runs a single piece inline.
    platform::ParallelFor(queue_.size(), [this, c](size_t i) {
      queuedBlock& q = queue_[i];
      auto [n, err] = compress(q.raw, c, &q.stored);
      q.n = n;
      q.err = err;
    });
  }
  platform::Error err;
  for (auto& q : queue_) {
    if (!err) err = q.err;
    if (err) break;
    // Keys go in before the write moves offset_ on, so generateFilters puts them in the filter for
    // this block's start.
    if (filter_) {
      for (size_t at = 0; at + 4 <= q.keys.size();) {
        size_t len = platform::LoadLE32(q.keys.data() + at);
        filterBlock_.add(std::string_view(q.keys).substr(at + 4, len));
        at += 4 + len;
      }
    }
    platform::Result<blockHandle> w;
    if (compressing) {
      w = writeStored(q.stored.data(), q.n, blockTypeOf(c));
    } else {
      size_t n = q.raw.size();
      q.raw.append(blockTrailerLen, '\0');
      w = writeStored(reinterpret_cast<uint8_t*>(q.raw.data()), n, blockTypeNoCompression);
    }
    auto [bh, werr] = w;
    if (werr) {
      err = werr;
      break;
    }
    generateFilters();
    if (q.hasSeparator) {
      uint8_t hb[kMaxBlockHandleLen];
      size_t n = encodeBlockHandle(hb, bh);
      indexBlock_.append(q.separator, std::string_view(reinterpret_cast<const char*>(hb), n));
    } else {
      pendingBH_ = bh;  // the last block: its index key comes with the next key, or Close
    }
  }
  // On failure the unwritten blocks are dropped too; callers put the error in err_, so no later
  // block can follow the gap.
  for (auto& q : queue_) spare_.push_back(std::move(q));
  queue_.clear();
  queuedRaw_ = 0;
  queuedBound_ = 0;
  return err;
}

// Returns the encoded length; out only grows and may be longer than that. Room for the trailer is
// reserved past the bound, so writeStored can fill it in place.
platform::Result<size_t> Writer::compress(std::string_view buf, opt::Compression compression,
                                          std::vector<uint8_t>* out) {
  const auto* in = reinterpret_cast<const uint8_t*>(buf.data());
  if (compression == opt::CompressionSnappy) {
    size_t need = platform::SnappyMaxEncodedLen(buf.size()) + blockTrailerLen;
    if (out->size() < need) out->resize(need);
    return {platform::SnappyEncode(in, buf.size(), out->data()), {}};
  }
  auto d = deflaters().Take();
  size_t need = d->Bound(buf.size()) + blockTrailerLen;
  if (out->size() < need) out->resize(need);
  auto [n, err] = d->Compress(in, buf.size(), out->data(), out->size() - blockTrailerLen);
  if (err) return {0, platform::Errorf("writeBlock: flate compression failed: %w", err)};
  return {n, {}};
}

platform::Result<blockHandle> Writer::writeBlock(std::string& buf, opt::Compression compression) {
  if (compression != opt::CompressionSnappy && compression != opt::CompressionFlate) {
    size_t n = buf.size();
    buf.append(blockTrailerLen, '\0');
    return writeStored(reinterpret_cast<uint8_t*>(buf.data()), n, blockTypeNoCompression);
  }
  auto [n, err] = compress(buf, compression, &compressionScratch_);
  if (err) return {{}, err};
  return writeStored(compressionScratch_.data(), n, blockTypeOf(compression));
}

// The buffer must have blockTrailerLen spare bytes after n. The checksum covers the contents and
// the type byte. The handle's length leaves out the trailer, while offset_ moves past it, and
// neither changes hands if the write fails.
platform::Result<blockHandle> Writer::writeStored(uint8_t* stored, size_t n, uint8_t type) {
  uint8_t* trailer = stored + n;
  trailer[0] = type;
  platform::PutLE32(trailer + 1, blockChecksum(stored, n, type));
  auto [written, werr] = writer_->Write(stored, n + blockTrailerLen);
  if (werr) return {{}, werr};
  blockHandle bh{offset_, n};
  offset_ += n + blockTrailerLen;
  return {bh, {}};
}

platform::Error Writer::Close() {
  if (err_) return err_;
  auto fail = [&](platform::Error err) {
    err_ = err;
    return err;
  };
  // A table without entries still gets one empty data block, so the index is not empty.
  if (dataBlock_.nEntries > 0 || nEntries_ == 0) {
    if (auto err = finishBlock()) return fail(err);
  }
  if (auto err = drainQueue()) return fail(err);
  flushPendingBH({});

  blockHandle filterBH;
  if (filter_) {
    filterBlock_.finish();
    if (!filterBlock_.buf.empty()) {
      auto [bh, err] = writeBlock(filterBlock_.buf, opt::CompressionNone);
      if (err) return fail(err);
      filterBH = bh;
    }
  }

  // The data block writer is empty now and serves as the metaindex block.
  if (filterBH.length > 0) {
    uint8_t hb[kMaxBlockHandleLen];
    size_t n = encodeBlockHandle(hb, filterBH);
    dataBlock_.append("filter." + filter_->Name(), std::string_view(reinterpret_cast<const char*>(hb), n));
  }
  dataBlock_.finish();
  auto [metaBH, merr] = writeBlock(dataBlock_.buf, compression_);
  if (merr) return fail(merr);

  indexBlock_.finish();
  auto [indexBH, ierr] = writeBlock(indexBlock_.buf, compression_);
  if (ierr) return fail(ierr);

  // Handles vary in length, so the zero fill pads the gap between the second one and the magic in
  // the last 8 bytes.
  uint8_t footer[footerLen] = {};
  size_t n = encodeBlockHandle(footer, metaBH);
  encodeBlockHandle(footer + n, indexBH);
  platform::PutLE64(footer + footerLen - 8, magic);
  auto [written, werr] = writer_->Write(footer, footerLen);
  if (werr) return fail(werr);
  offset_ += footerLen;

  // Set on success too, so a later append or second Close returns this error.
  err_ = errWriterClosed;
  return {};
}

}  // namespace leveldb::table

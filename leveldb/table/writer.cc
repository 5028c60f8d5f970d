// leveldb/table/writer.cc — the table writer.
#include "leveldb/table/writer.h"

#include <algorithm>

#include "platform/compress.h"
#include "platform/endian.h"
#include "platform/format.h"
#include "platform/varint.h"

namespace leveldb::table {

namespace {

const platform::Error errWriterClosed = platform::NewError("leveldb/table: writer is closed");

// Each thread keeps its own DEFLATE compressor (level 5): the memory-table flush and a
// table compaction compress at the same time, and the output is the same either way.
platform::Deflater& deflater() {
  thread_local platform::Deflater d(5);
  return d;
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

}  // namespace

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
  restarts.push_back(uint32_t(restarts.size()));
  for (uint32_t r : restarts) appendLE32(buf, r);
}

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
  offsets.push_back(uint32_t(buf.size()));
  if (nKeys > 0) {
    generator->Generate(&buf);
    nKeys = 0;
  }
}

void filterWriter::finish() {
  if (nKeys > 0) generate();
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
  indexBlock_.restartInterval = 1;
  if (filter_) filterBlock_.generator = filter_->NewGenerator();
}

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
  flushPendingBH(key);
  dataBlock_.append(key, value);
  filterBlock_.add(key);
  if (dataBlock_.bytesLen() >= size_t(blockSize_)) {
    if (auto err = finishBlock()) {
      err_ = err;
      return err;
    }
  }
  nEntries_++;
  return {};
}

platform::Error Writer::AppendStored(std::string_view key, const platform::Bytes& stored, bool* taken) {
  *taken = false;
  if (auto err = checkOrder(key)) return err;
  if (stored.size() < blockTrailerLen) return {};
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

void Writer::flushPendingBH(std::string_view key) {
  if (pendingBH_.length == 0) return;
  comparerScratch_.clear();
  bool shorter = key.empty() ? cmp_->Successor(&comparerScratch_, dataBlock_.prevKey)
                             : cmp_->Separator(&comparerScratch_, dataBlock_.prevKey, key);
  std::string_view separator = shorter ? std::string_view(comparerScratch_) : std::string_view(dataBlock_.prevKey);
  uint8_t hb[kMaxBlockHandleLen];
  size_t n = encodeBlockHandle(hb, pendingBH_);
  indexBlock_.append(separator, std::string_view(reinterpret_cast<const char*>(hb), n));
  dataBlock_.prevKey.clear();
  pendingBH_ = {};
}

platform::Error Writer::finishBlock() {
  dataBlock_.finish();
  auto [bh, err] = writeBlock(dataBlock_.buf, compression_);
  if (err) return err;
  pendingBH_ = bh;
  dataBlock_.reset();
  generateFilters();
  return {};
}

void Writer::generateFilters() {
  if (filter_) {
    while (filterBlock_.offsets.size() < (offset_ >> filterBaseLg)) filterBlock_.generate();
  }
}

platform::Result<blockHandle> Writer::writeBlock(std::string& buf, opt::Compression compression) {
  const uint8_t* stored;
  size_t n;
  uint8_t* trailer;
  if (compression == opt::CompressionSnappy) {
    size_t need = platform::SnappyMaxEncodedLen(buf.size()) + blockTrailerLen;
    if (compressionScratch_.size() < need) compressionScratch_.resize(need);
    n = platform::SnappyEncode(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), compressionScratch_.data());
    stored = compressionScratch_.data();
    trailer = compressionScratch_.data() + n;
    trailer[0] = blockTypeSnappyCompression;
  } else if (compression == opt::CompressionFlate) {
    platform::Deflater& d = deflater();
    size_t need = d.Bound(buf.size()) + blockTrailerLen;
    if (compressionScratch_.size() < need) compressionScratch_.resize(need);
    auto [clen, err] = d.Compress(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(),
                                  compressionScratch_.data(), compressionScratch_.size() - blockTrailerLen);
    if (err) return {{}, platform::Errorf("writeBlock: flate compression failed: %w", err)};
    n = clen;
    stored = compressionScratch_.data();
    trailer = compressionScratch_.data() + n;
    trailer[0] = blockTypeFlateCompression;
  } else {
    n = buf.size();
    buf.append(blockTrailerLen, '\0');
    stored = reinterpret_cast<const uint8_t*>(buf.data());
    trailer = reinterpret_cast<uint8_t*>(buf.data()) + n;
    trailer[0] = blockTypeNoCompression;
  }
  platform::PutLE32(trailer + 1, blockChecksum(stored, n, trailer[0]));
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
  if (dataBlock_.nEntries > 0 || nEntries_ == 0) {
    if (auto err = finishBlock()) return fail(err);
  }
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

  uint8_t footer[footerLen] = {};
  size_t n = encodeBlockHandle(footer, metaBH);
  encodeBlockHandle(footer + n, indexBH);
  platform::PutLE64(footer + footerLen - 8, magic);
  auto [written, werr] = writer_->Write(footer, footerLen);
  if (werr) return fail(werr);
  offset_ += footerLen;

  err_ = errWriterClosed;
  return {};
}

}  // namespace leveldb::table

// leveldb/journal/journal.cc — the journal format: chunking records into 32 KiB blocks with
// checksummed headers (Writer), and reading them back while finding, reporting and
// skipping damage (Reader).
#include "leveldb/journal/journal.h"

#include <algorithm>
#include <cstring>

#include "leveldb/errors/errors.h"
#include "leveldb/util/crc.h"
#include "platform/format.h"
#include "platform/panic.h"

namespace leveldb::journal {

const platform::Error ErrStaleReader = platform::NewError("leveldb/journal: stale reader");
const platform::Error ErrStaleWriter = platform::NewError("leveldb/journal: stale writer");
const platform::Error ErrClosedWriter = platform::NewError("leveldb/journal: closed Writer");

namespace {

// Returned by the chunk reader for damage that was reported and skipped; never leaves
// this file (record readers turn it into ErrUnexpectedEOF, Next passes over it).
const platform::Error errSkip = platform::NewError("leveldb/journal: skipped");

inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void store16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

std::string ErrCorrupted::message() const {
  return platform::Sprintf("leveldb/journal: block/chunk corrupted: %s (%d bytes)", Reason, Size);
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(platform::Reader* source, Dropper* dropper, bool strict, bool checksum)
    : r_(source), dropper_(dropper), strict_(strict), checksum_(checksum), buf_(new uint8_t[blockSize]) {}

void Reader::Reset(platform::Reader* source, Dropper* dropper, bool strict, bool checksum) {
  seq_++;
  r_ = source;
  dropper_ = dropper;
  strict_ = strict;
  checksum_ = checksum;
  i_ = j_ = n_ = 0;
  last_ = true;
  err_ = platform::Error();
}

platform::Error Reader::corrupt(int64_t size, std::string reason, bool skip) {
  platform::Error jerr = platform::MakeError<ErrCorrupted>(size, std::move(reason));
  if (dropper_) dropper_->Drop(jerr);
  if (strict_ && !skip) {
    err_ = errors::NewErrCorrupted(storage::FileDesc{}, jerr);
    return err_;
  }
  return errSkip;
}

platform::Error Reader::nextChunk(bool first) {
  for (;;) {
    if (j_ + headerSize <= n_) {
      const uint8_t* h = buf_.get() + j_;
      uint32_t checksum = load32(h);
      uint16_t length = load16(h + 4);
      uint8_t chunkType = h[6];
      int64_t unread = int64_t(n_ - j_);
      if (checksum == 0 && length == 0 && chunkType == 0) {
        // A zeroed stretch (a pre-allocated or wiped block): drop the rest of the block.
        i_ = j_ = n_;
        return corrupt(unread, "zero header", false);
      }
      if (chunkType < ChunkFull || chunkType > ChunkLast) {
        i_ = j_ = n_;
        return corrupt(unread, platform::Sprintf("invalid chunk type %#x", chunkType), false);
      }
      i_ = j_ + headerSize;
      j_ = j_ + headerSize + length;
      if (j_ > n_) {
        i_ = j_ = n_;
        return corrupt(unread, "chunk length overflows block", false);
      }
      if (checksum_ && checksum != util::NewCRC(buf_.get() + i_ - 1, j_ - i_ + 1).Value()) {
        i_ = j_ = n_;
        return corrupt(unread, "checksum mismatch", false);
      }
      if (first && chunkType != ChunkFull && chunkType != ChunkFirst) {
        // The tail of a record whose start was lost: only this chunk goes.
        int64_t chunkLength = int64_t(j_ - i_ + headerSize);
        i_ = j_;
        return corrupt(chunkLength, "orphan chunk", true);
      }
      last_ = chunkType == ChunkFull || chunkType == ChunkLast;
      return platform::Error();
    }

    // Fewer than a header's bytes are left: a block tail to skip, or the journal's end.
    if (n_ > 0 && n_ < blockSize) {
      if (!first) return corrupt(0, "missing chunk part", false);
      err_ = platform::ErrEOF;
      return err_;
    }

    auto [n, err] = platform::ReadFull(*r_, buf_.get(), blockSize);
    if (err && !err.Is(platform::ErrEOF) && !err.Is(platform::ErrUnexpectedEOF)) return err;
    if (n == 0) {
      if (!first) return corrupt(0, "missing chunk part", false);
      err_ = platform::ErrEOF;
      return err_;
    }
    i_ = j_ = 0;
    n_ = n;
  }
}

platform::Result<RecordReader> Reader::Next() {
  seq_++;
  if (err_) return {RecordReader(), err_};
  i_ = j_;
  for (;;) {
    platform::Error err = nextChunk(true);
    if (!err) break;
    if (err != errSkip) return {RecordReader(), err};
  }
  return {RecordReader(this, seq_), platform::Error()};
}

platform::Error RecordReader::fill() {
  if (!r_ || r_->seq_ != seq_) return ErrStaleReader;
  if (err_) return err_;
  if (r_->err_) return r_->err_;
  while (r_->i_ == r_->j_) {
    if (r_->last_) return platform::ErrEOF;
    platform::Error err = r_->nextChunk(false);
    if (err) {
      err_ = err == errSkip ? platform::ErrUnexpectedEOF : err;
      return err_;
    }
  }
  return platform::Error();
}

platform::Result<size_t> RecordReader::Read(uint8_t* buf, size_t n) {
  if (platform::Error err = fill()) return {0, err};
  size_t k = std::min(n, r_->j_ - r_->i_);
  std::memcpy(buf, r_->buf_.get() + r_->i_, k);
  r_->i_ += k;
  return {k, platform::Error()};
}

platform::Result<uint8_t> RecordReader::ReadByte() {
  if (platform::Error err = fill()) return {0, err};
  return {r_->buf_[r_->i_++], platform::Error()};
}

// ---------------------------------------------------------------------------------------
// Writer

Writer::Writer(platform::Writer* dest)
    : w_(dest), f_(dynamic_cast<platform::Flusher*>(dest)), buf_(new uint8_t[blockSize]) {}

void Writer::fillHeader(bool last) {
  if (i_ + headerSize > j_ || j_ > blockSize) platform::Panic("leveldb/journal: bad writer state");
  uint8_t type;
  if (last) {
    type = first_ ? ChunkFull : ChunkLast;
  } else {
    type = first_ ? ChunkFirst : ChunkMiddle;
  }
  uint8_t* h = buf_.get() + i_;
  h[6] = type;
  store32(h, util::NewCRC(h + 6, j_ - i_ - 6).Value());
  store16(h + 4, uint16_t(j_ - i_ - headerSize));
}

void Writer::writeBlock() {
  auto [n, err] = w_->Write(buf_.get() + written_, blockSize - written_);
  err_ = err;
  i_ = 0;
  j_ = headerSize;
  written_ = 0;
}

void Writer::writePending() {
  if (err_) return;
  if (pending_) {
    fillHeader(true);
    pending_ = false;
  }
  auto [n, err] = w_->Write(buf_.get() + written_, j_ - written_);
  err_ = err;
  written_ = j_;
}

platform::Result<RecordWriter> Writer::Next() {
  seq_++;
  if (err_) return {RecordWriter(), err_};
  if (pending_) fillHeader(true);
  i_ = j_;
  j_ = j_ + headerSize;
  if (j_ > blockSize) {
    // Too little room for a header: zero the tail, the record starts in the next block.
    std::memset(buf_.get() + i_, 0, blockSize - i_);
    writeBlock();
    if (err_) return {RecordWriter(), err_};
  }
  first_ = true;
  pending_ = true;
  return {RecordWriter(this, seq_), platform::Error()};
}

platform::Result<size_t> RecordWriter::Write(const uint8_t* p, size_t n) {
  if (!w_ || w_->seq_ != seq_) return {0, ErrStaleWriter};
  if (w_->err_) return {0, w_->err_};
  const size_t total = n;
  while (n > 0) {
    if (w_->j_ == blockSize) {
      // The block is full: close this chunk and continue the record in the next block.
      w_->fillHeader(false);
      w_->writeBlock();
      if (w_->err_) return {0, w_->err_};
      w_->first_ = false;
    }
    size_t k = std::min(n, blockSize - w_->j_);
    std::memcpy(w_->buf_.get() + w_->j_, p, k);
    w_->j_ += k;
    p += k;
    n -= k;
  }
  return {total, platform::Error()};
}

platform::Error Writer::Flush() {
  seq_++;
  writePending();
  if (err_) return err_;
  if (f_) err_ = f_->Flush();
  return err_;
}

platform::Error Writer::Close() {
  seq_++;
  writePending();
  if (err_) return err_;
  err_ = ErrClosedWriter;
  return platform::Error();
}

platform::Error Writer::Reset(platform::Writer* dest) {
  seq_++;
  platform::Error err;
  if (!err_) {
    writePending();
    err = err_;
  }
  w_ = dest;
  f_ = dynamic_cast<platform::Flusher*>(dest);
  i_ = j_ = written_ = 0;
  first_ = pending_ = false;
  err_ = platform::Error();
  return err;
}

}  // namespace leveldb::journal

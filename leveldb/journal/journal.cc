// leveldb/journal/journal.cc — the journal format: chunking records into 32 KiB blocks with
// checksummed headers (Writer), and reading them back while finding, reporting and
// skipping damage (Reader).
#include "leveldb/journal/journal.h"

#include <algorithm>
#include <cstring>

#include "leveldb/errors/errors.h"
#include "leveldb/util/crc.h"
#include "platform/endian.h"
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

}  // namespace

std::string ErrCorrupted::message() const {
  return platform::Sprintf("leveldb/journal: block/chunk corrupted: %s (%d bytes)", Reason, Size);
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(platform::Reader* source, Dropper* dropper, bool strict, bool checksum)
    : r(source), dropper(dropper), strict(strict), checksum(checksum), buf(new uint8_t[blockSize]) {}

void Reader::Reset(platform::Reader* source, Dropper* dropper, bool strict, bool checksum) {
  seq++;
  r = source;
  this->dropper = dropper;
  this->strict = strict;
  this->checksum = checksum;
  i = j = n = 0;
  last = true;
  recordBytes = 0;
  err = platform::Error();
}

platform::Error Reader::corrupt(int64_t size, std::string reason, bool skip) {
  platform::Error jerr = platform::MakeError<ErrCorrupted>(size, std::move(reason));
  if (dropper) dropper->Drop(jerr);
  if (strict && !skip) {
    err = errors::NewErrCorrupted(storage::FileDesc{}, jerr);
    return err;
  }
  return errSkip;
}

platform::Error Reader::nextChunk(bool first) {
  for (;;) {
    if (j + headerSize <= n) {
      const uint8_t* h = buf.get() + j;
      uint32_t sum = platform::LoadLE32(h);
      uint16_t length = platform::LoadLE16(h + 4);
      uint8_t chunkType = h[6];
      int64_t unread = int64_t(n - j);
      if (sum == 0 && length == 0 && chunkType == 0) {
        // A zeroed stretch (a pre-allocated or wiped block): drop the rest of the block.
        i = j = n;
        return corrupt(unread, "zero header", false);
      }
      if (chunkType < ChunkFull || chunkType > ChunkLast) {
        i = j = n;
        return corrupt(unread, platform::Sprintf("invalid chunk type %#x", chunkType), false);
      }
      i = j + headerSize;
      j = j + headerSize + length;
      if (j > n) {
        i = j = n;
        return corrupt(unread, "chunk length overflows block", false);
      }
      if (checksum && sum != util::NewCRC(buf.get() + i - 1, j - i + 1).Value()) {
        i = j = n;
        return corrupt(unread, "checksum mismatch", false);
      }
      const bool starts = chunkType == ChunkFull || chunkType == ChunkFirst;
      if (first && !starts) {
        // The tail of a record whose start was lost: only this chunk goes.
        int64_t chunkLength = int64_t(j - i + headerSize);
        i = j;
        return corrupt(chunkLength, "orphan chunk", true);
      }
      if (!first && starts) {
        // The record read so far never got its end (a writer cut short, then another
        // record written after it). It is dropped; the chunk is left unread so that the
        // next Next starts the new record from it instead of joining the two.
        i = j = i - headerSize;
        return corrupt(int64_t(recordBytes), "partial record without end", false);
      }
      recordBytes = (first ? 0 : recordBytes) + (j - i + headerSize);
      last = chunkType == ChunkFull || chunkType == ChunkLast;
      return platform::Error();
    }

    // Fewer than a header's bytes are left: a block tail to skip, or the journal's end.
    if (n > 0 && n < blockSize) {
      if (!first) return corrupt(0, "missing chunk part", false);
      err = platform::ErrEOF;
      return err;
    }

    auto [got, rerr] = platform::ReadFull(*r, buf.get(), blockSize);
    if (rerr && !rerr.Is(platform::ErrEOF) && !rerr.Is(platform::ErrUnexpectedEOF)) return rerr;
    if (got == 0) {
      if (!first) return corrupt(0, "missing chunk part", false);
      err = platform::ErrEOF;
      return err;
    }
    i = j = 0;
    n = got;
  }
}

platform::Result<RecordReader> Reader::Next() {
  seq++;
  if (err) return {RecordReader(), err};
  i = j;
  for (;;) {
    platform::Error e = nextChunk(true);
    if (!e) break;
    if (e != errSkip) return {RecordReader(), e};
  }
  return {RecordReader(this, seq), platform::Error()};
}

platform::Error RecordReader::fill() {
  if (!r || r->seq != seq) return ErrStaleReader;
  if (err) return err;
  if (r->err) return r->err;
  while (r->i == r->j) {
    if (r->last) return platform::ErrEOF;
    platform::Error e = r->nextChunk(false);
    if (e) {
      err = e == errSkip ? platform::ErrUnexpectedEOF : e;
      return err;
    }
  }
  return platform::Error();
}

platform::Result<size_t> RecordReader::Read(uint8_t* buf, size_t n) {
  if (platform::Error e = fill()) return {0, e};
  size_t k = std::min(n, r->j - r->i);
  std::memcpy(buf, r->buf.get() + r->i, k);
  r->i += k;
  return {k, platform::Error()};
}

platform::Result<uint8_t> RecordReader::ReadByte() {
  if (platform::Error e = fill()) return {0, e};
  return {r->buf[r->i++], platform::Error()};
}

// ---------------------------------------------------------------------------------------
// Writer

Writer::Writer(platform::Writer* dest)
    : w(dest), f(dynamic_cast<platform::Flusher*>(dest)), buf(new uint8_t[blockSize]) {}

void Writer::fillHeader(bool last) {
  if (i + headerSize > j || j > blockSize) platform::Panic("leveldb/journal: bad writer state");
  uint8_t type;
  if (last) {
    type = first ? ChunkFull : ChunkLast;
  } else {
    type = first ? ChunkFirst : ChunkMiddle;
  }
  uint8_t* h = buf.get() + i;
  h[6] = type;
  platform::PutLE32(h, util::NewCRC(h + 6, j - i - 6).Value());
  platform::PutLE16(h + 4, uint16_t(j - i - headerSize));
}

void Writer::writeBlock() {
  auto [wn, werr] = w->Write(buf.get() + written, blockSize - written);
  err = werr;
  i = 0;
  j = headerSize;
  written = 0;
}

void Writer::writePending() {
  if (err) return;
  if (pending) {
    fillHeader(true);
    pending = false;
  }
  auto [wn, werr] = w->Write(buf.get() + written, j - written);
  err = werr;
  written = j;
}

platform::Result<RecordWriter> Writer::Next() {
  seq++;
  if (err) return {RecordWriter(), err};
  if (pending) fillHeader(true);
  i = j;
  j = j + headerSize;
  if (j > blockSize) {
    // Too little room for a header: zero the tail, the record starts in the next block.
    std::memset(buf.get() + i, 0, blockSize - i);
    writeBlock();
    if (err) return {RecordWriter(), err};
  }
  first = true;
  pending = true;
  return {RecordWriter(this, seq), platform::Error()};
}

platform::Result<size_t> RecordWriter::Write(const uint8_t* p, size_t n) {
  if (!w || w->seq != seq) return {0, ErrStaleWriter};
  if (w->err) return {0, w->err};
  const size_t total = n;
  while (n > 0) {
    if (w->j == blockSize) {
      // The block is full: close this chunk and continue the record in the next block.
      w->fillHeader(false);
      w->writeBlock();
      if (w->err) return {0, w->err};
      w->first = false;
    }
    size_t k = std::min(n, blockSize - w->j);
    std::memcpy(w->buf.get() + w->j, p, k);
    w->j += k;
    p += k;
    n -= k;
  }
  return {total, platform::Error()};
}

platform::Error Writer::Flush() {
  seq++;
  writePending();
  if (err) return err;
  if (f) err = f->Flush();
  return err;
}

platform::Error Writer::Close() {
  seq++;
  writePending();
  if (err) return err;
  err = ErrClosedWriter;
  return platform::Error();
}

platform::Error Writer::Reset(platform::Writer* dest) {
  seq++;
  platform::Error finishErr;
  if (!err) {
    writePending();
    finishErr = err;
  }
  w = dest;
  f = dynamic_cast<platform::Flusher*>(dest);
  i = j = written = 0;
  first = pending = false;
  err = platform::Error();
  return finishErr;
}

std::unique_ptr<Reader> NewReader(platform::Reader* source, Dropper* dropper, bool strict, bool checksum) {
  return std::make_unique<Reader>(source, dropper, strict, checksum);
}

std::unique_ptr<Writer> NewWriter(platform::Writer* dest) { return std::make_unique<Writer>(dest); }

}  // namespace leveldb::journal

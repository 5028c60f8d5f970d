// nbt/encoding.cc — the little-endian encoding's shared object, its error paths, and the
// stream side of the offset-counting reader.
#include "nbt/encoding.h"

namespace nbt {

const LittleEndian littleEndian;

namespace detail {

platform::Error overrun(const char* op) { return platform::MakeError<BufferOverrunError>(op); }

platform::Error negativeCount(size_t off, const char* op, int32_t count) {
  return platform::MakeError<NegativeCountError>(off, op, count);
}

platform::Error failedWrite(size_t off, const char* op, platform::Error err) {
  return platform::MakeError<FailedWriteError>(off, op, std::move(err));
}

platform::Error stringTooLong(size_t off, size_t n) {
  return platform::MakeError<InvalidStringError>(off, ErrStringTooLong, n);
}

}  // namespace detail

bool offsetReader::streamByte(uint8_t& b) {
  bool ok = bsrc_ ? bsrc_->ReadByte(b) : src_->Read(&b, 1) == 1;
  if (ok) off_++;
  return ok;
}

bool offsetReader::streamRead(uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t k = src_->Read(p + got, n - got);
    if (k == 0) break;
    got += k;
  }
  off_ += got;
  return got == n;
}

}  // namespace nbt

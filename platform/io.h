// platform/io.h — byte streams: the end-of-input errors and the small reader and writer
// interfaces through which the store moves bytes between files, journals and tables.
//
// A Reader gives up to n bytes per call: a positive count with no error, or a count (maybe
// 0) with an error; ErrEOF says the input ended cleanly. A Writer writes all bytes or
// returns an error. A writer that buffers may also implement Flusher.
//
// Example:
//   std::vector<uint8_t> block(32768);
//   auto [n, err] = platform::ReadFull(file, block.data(), block.size());
//   if (err.Is(platform::ErrUnexpectedEOF)) { /* a short last block: n bytes */ }
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace platform {

// The input ended at a record boundary: "EOF".
extern const Error ErrEOF;
// The input ended in the middle of something that needed more bytes: "unexpected EOF".
extern const Error ErrUnexpectedEOF;
// A write wrote fewer bytes than asked without reporting why: "short write".
extern const Error ErrShortWrite;

// Sequential source of bytes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf. Returns the count (> 0 unless an error is set) and an
  // error; ErrEOF when nothing is left. Never returns a count above n.
  virtual Result<size_t> Read(uint8_t* buf, size_t n) = 0;
};

// Sequential sink of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all n bytes, or returns the count written and an error.
  virtual Result<size_t> Write(const uint8_t* buf, size_t n) = 0;
};

// Implemented by writers that buffer: passes the buffered bytes on (not a sync to disk).
class Flusher {
 public:
  virtual ~Flusher() = default;
  [[nodiscard]] virtual Error Flush() = 0;
};

// Reads exactly n bytes unless the input ends: returns n and no error; fewer than n with
// ErrUnexpectedEOF when the input ended after some bytes; 0 with ErrEOF when it ended before
// any; or the count so far with the reader's own error.
Result<size_t> ReadFull(Reader& r, uint8_t* buf, size_t n);

}  // namespace platform

// platform/io.cc — end-of-input errors and the full-read helper of the byte streams.
#include "platform/io.h"

namespace platform {

const Error ErrEOF = NewError("EOF");
const Error ErrUnexpectedEOF = NewError("unexpected EOF");
const Error ErrShortWrite = NewError("short write");

Result<size_t> ReadFull(Reader& r, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto [k, err] = r.Read(buf + got, n - got);
    if (k > n - got) k = n - got;  // a misbehaving reader never overruns the buffer
    got += k;
    if (err) {
      if (err.Is(ErrEOF)) {
        if (got == 0) return {0, ErrEOF};
        if (got < n) return {got, ErrUnexpectedEOF};
        return {got, Error()};
      }
      return {got, err};
    }
    if (k == 0) {
      // A reader that makes no progress without an error would spin forever.
      return {got, got == 0 ? ErrEOF : ErrUnexpectedEOF};
    }
  }
  return {got, Error()};
}

}  // namespace platform

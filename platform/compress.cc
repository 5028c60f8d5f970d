// platform/compress.cc — raw DEFLATE over libdeflate, with zlib to tell a cut-short stream
// from a corrupt one; Snappy over the snappy library.
//
// libdeflate rather than zlib: on 16 KiB blocks of dithered map tiles at level 5 it
// compresses 1.5 times as fast (140 against 93 MB/s) and inflates 2.5 times as fast (1.9
// against 0.75 GB/s), for output about 9% larger (bench/compress.cc). It works on whole
// buffers, which is how the tables use it anyway; the price is that an inflation whose size
// is unknown must guess an output buffer and start over with a larger one when the guess
// was short, and that it tells only "bad data" when it refuses a stream.
#include "platform/compress.h"

#include <libdeflate.h>
#include <snappy.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/panic.h"

namespace platform {

const Error ErrFlateCorrupt = NewError("flate: corrupt input");
const Error ErrFlateUnexpectedEOF = NewError("flate: unexpected end of stream");
const Error ErrFlateTooLarge = NewError("flate: inflated block too large");
const Error ErrFlateShortBuffer = NewError("flate: output buffer too small");
const Error ErrSnappyCorrupt = NewError("snappy: corrupt input");

// ---- Deflater ----

Deflater::Deflater(int level) {
  if (level < 0 || level > 12) Panic("BUG: flate: compression level outside 0..12");
  c_ = libdeflate_alloc_compressor(level);
  if (!c_) throw std::bad_alloc();
}

Deflater::~Deflater() { libdeflate_free_compressor(c_); }

size_t Deflater::Bound(size_t n) const { return libdeflate_deflate_compress_bound(c_, n); }

Result<size_t> Deflater::Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t cap) {
  // One call compresses the whole block and keeps nothing for the next one, so there is no
  // state to reset after a success or a failure.
  size_t got = libdeflate_deflate_compress(c_, src, n, dst, cap);
  if (got == 0) return {0, ErrFlateShortBuffer};  // a complete stream is never empty
  return {got, Error()};
}

// ---- Inflater ----

namespace {

// The first guess of an output buffer: four times the input, but at least 128 KiB, enough
// for a 16 KiB data block and for the block of one map record (64 KiB of colours and its
// fields) alike, though dithered map colours compress tenfold. The unused part costs
// nothing: the buffer's growth does not zero it.
constexpr size_t kMinGuess = 128 << 10;
constexpr size_t kGuessRatio = 4;

// Tells why libdeflate refused a stream, which it reports only as "bad data" or
// "insufficient space": zlib inflates it into a scratch window (output thrown away, at most
// maxOut bytes of it plus one window) and says whether the output outgrew maxOut, the input
// ran out before the final block, or the format broke first. Runs on the failure path only.
Error diagnose(const uint8_t* src, size_t n, size_t maxOut) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return ErrFlateCorrupt;
  constexpr size_t kWindow = 32 << 10;
  auto scratch = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
  Error verdict;
  for (;;) {
    if (s.avail_in == 0 && n > 0) {
      // zlib counts input in 32-bit units: feed a larger input in pieces.
      size_t k = std::min<size_t>(n, 1u << 30);
      s.next_in = const_cast<Bytef*>(src);  // zlib does not write through it
      s.avail_in = uInt(k);
      src += k;
      n -= k;
    }
    s.next_out = scratch.get();
    s.avail_out = uInt(kWindow);
    int r = inflate(&s, Z_NO_FLUSH);
    // Checked first: whatever zlib met further on, libdeflate stopped at the limit.
    if (s.total_out > maxOut) {
      verdict = ErrFlateTooLarge;
      break;
    }
    if (r == Z_STREAM_END) {
      // zlib finds the stream complete where libdeflate did not: still a refusal.
      verdict = ErrFlateCorrupt;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      verdict = ErrFlateCorrupt;
      break;
    }
    // Z_BUF_ERROR means no progress was possible; with room left in the window that can
    // only be for want of input, as can an unfilled window once all input is in.
    if (s.avail_out != 0 && s.avail_in == 0 && n == 0) {
      verdict = ErrFlateUnexpectedEOF;
      break;
    }
  }
  inflateEnd(&s);
  return verdict;
}

}  // namespace

Inflater::Inflater() : d_(libdeflate_alloc_decompressor()) {
  if (!d_) throw std::bad_alloc();
}

Inflater::~Inflater() { libdeflate_free_decompressor(d_); }

Error Inflater::Inflate(const uint8_t* src, size_t n, size_t maxOut, Bytes* out) {
  // Emptied first so that a resize copies no old bytes and a failure leaves *out empty.
  out->clear();
  size_t cap = n > SIZE_MAX / kGuessRatio ? SIZE_MAX : n * kGuessRatio;
  cap = std::max({cap, kMinGuess, lastLen_, out->capacity()});
  cap = std::min(cap, maxOut);
  for (;;) {
    out->resize(cap);
    size_t got = 0;
    // Stops at the final block, so bytes after it are ignored; a stream without a final
    // block, or cut short, is bad data.
    libdeflate_result r = libdeflate_deflate_decompress(d_, src, n, out->data(), cap, &got);
    if (r == LIBDEFLATE_SUCCESS) {
      out->resize(got);
      lastLen_ = got;
      return Error();
    }
    out->clear();
    // At the limit, "insufficient space" is not yet proof: on a cut-short stream libdeflate
    // reads a few implicit zero bytes past the end, which may decode to more output than
    // the room left before it notices. zlib settles it.
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE || cap == maxOut) return diagnose(src, n, maxOut);
    // Each retry inflates from the start; doubling keeps the total work within twice the
    // final size.
    cap = cap > maxOut / 2 ? maxOut : cap * 2;
  }
}

// ---- Snappy ----

size_t SnappyMaxEncodedLen(size_t n) { return snappy::MaxCompressedLength(n); }

size_t SnappyEncode(const uint8_t* src, size_t n, uint8_t* dst) {
  if (n > UINT32_MAX) Panic("BUG: snappy: block of 4 GiB or more");
  size_t len = 0;
  snappy::RawCompress(reinterpret_cast<const char*>(src), n, reinterpret_cast<char*>(dst), &len);
  return len;
}

namespace {

// The preamble's length: 1 to 5 bytes, or 0 when it is malformed or runs past n.
size_t preambleLen(const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n && i < 5; i++)
    if ((src[i] & 0x80) == 0) return i + 1;
  return 0;
}

}  // namespace

Result<size_t> SnappyDecodedLen(const uint8_t* src, size_t n) {
  size_t len = 0;
  if (!snappy::GetUncompressedLength(reinterpret_cast<const char*>(src), n, &len)) return {0, ErrSnappyCorrupt};
  size_t pre = preambleLen(src, n);
  if (pre == 0) return {0, ErrSnappyCorrupt};
  // No element yields more than 64 bytes for 3 of input (a copy with a 2-byte offset), so a
  // claim beyond 64/3 of the element bytes is a lie, whatever follows. len < 2^32, so
  // len * 3 < 2^34 <= m * 64 once m >= 2^28: only a smaller m needs the product, which then
  // cannot overflow.
  size_t m = n - pre;
  if (m < (size_t(1) << 28) && len * 3 > m * 64) return {0, ErrSnappyCorrupt};
  return {len, Error()};
}

Error SnappyDecode(const uint8_t* src, size_t n, uint8_t* dst, size_t dstLen) {
  auto [len, err] = SnappyDecodedLen(src, n);
  if (err) return err;
  // RawUncompress writes as many bytes as the preamble claims: that must be dst's size.
  if (len != dstLen) return ErrSnappyCorrupt;
  if (!snappy::RawUncompress(reinterpret_cast<const char*>(src), n, reinterpret_cast<char*>(dst)))
    return ErrSnappyCorrupt;
  return Error();
}

}  // namespace platform

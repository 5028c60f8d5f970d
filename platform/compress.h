// platform/compress.h — the block compressors of the store's tables: raw DEFLATE (RFC 1951,
// no zlib header or trailer) and the Snappy block format.
//
// `Deflater` and `Inflater` work on whole buffers, one block per call, and are reusable:
// every call starts from a clean state, whatever the call before did or how it failed. One
// object serves one task at a time; the table layer keeps one of each for the process and
// serialises their use with its own lock. The Snappy functions are stateless and may run
// concurrently.
//
// Decoding treats its input as hostile: a damaged or malicious block yields an error, never
// a read or write out of bounds, and the memory an inflation uses is bounded by the caller's
// limit, never by a length the input claims.
//
// Example:
//   platform::Deflater deflater;                                  // level 5
//   std::vector<uint8_t> packed(deflater.Bound(block.size()));
//   auto [n, err] = deflater.Compress(block.data(), block.size(), packed.data(), packed.size());
//   ...
//   platform::Inflater inflater;
//   platform::Bytes plain;
//   if (platform::Error e = inflater.Inflate(packed.data(), n, 1 << 20, &plain)) {
//     // e.Is(platform::ErrFlateCorrupt), e.Is(platform::ErrFlateUnexpectedEOF), ...
//   }
//
//   std::vector<uint8_t> s(platform::SnappyMaxEncodedLen(block.size()));
//   s.resize(platform::SnappyEncode(block.data(), block.size(), s.data()));
//   auto [len, lerr] = platform::SnappyDecodedLen(s.data(), s.size());
//   std::vector<uint8_t> back(len);
//   platform::Error derr = platform::SnappyDecode(s.data(), s.size(), back.data(), len);
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/error.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace platform {

// "flate: corrupt input": the DEFLATE stream breaks the format.
extern const Error ErrFlateCorrupt;
// "flate: unexpected end of stream": the input ends before the stream's final block does.
extern const Error ErrFlateUnexpectedEOF;
// "flate: inflated block too large": the stream inflates to more than the caller allows.
extern const Error ErrFlateTooLarge;
// "flate: output buffer too small": Deflater::Compress was given less room than it needed.
extern const Error ErrFlateShortBuffer;
// "snappy: corrupt input": a Snappy block is malformed or disagrees with its length.
extern const Error ErrSnappyCorrupt;

// Raw DEFLATE compressor at a fixed level.
class Deflater {
 public:
  // level: 1 (fastest) to 12 (smallest output), on zlib's scale up to 9 (6 is zlib's
  // default); 0 writes stored blocks only. A level outside 0..12 is a programming error and
  // stops the process.
  explicit Deflater(int level = 5);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // An upper bound of the compressed size of any n input bytes at this level.
  size_t Bound(size_t n) const;

  // Compresses src[0..n) as one complete raw DEFLATE stream ending with a final block into
  // dst[0..cap) and returns the compressed length. cap >= Bound(n) always suffices; with less
  // room the call fails with ErrFlateShortBuffer when the output does not fit (dst's content
  // is then unspecified). n == 0 gives a valid stream that inflates to nothing.
  [[nodiscard]] Result<size_t> Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t cap);

 private:
  libdeflate_compressor* c_;
};

// Raw DEFLATE decompressor.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the raw DEFLATE stream src[0..n) into *out, replacing its content (its
  // capacity is reused). Any valid stream is accepted, whatever compressor wrote it (any
  // zlib level or strategy; stored, fixed and dynamic Huffman blocks); bytes after the final
  // block are ignored.
  //
  // Fails, leaving *out empty, with ErrFlateUnexpectedEOF when the input ends before the
  // final block does (an empty input included), with ErrFlateCorrupt when the stream breaks
  // the format, and with ErrFlateTooLarge when it would inflate to more than maxOut bytes
  // (exactly maxOut is fine). *out never grows beyond maxOut bytes (a larger capacity it
  // came with is kept, and used); beside it the call needs only a fixed amount of decoder
  // state, so nothing the input claims makes it take more memory.
  //
  // The underlying decoder decodes, instead of refusing, a few things that no compressor
  // writes: a block header declaring 287 or 288 length codes or 31 or 32 distance codes, a
  // run of code lengths that overshoots the last code (the excess is dropped), the unused
  // codeword of a one-symbol code or of an empty distance code (read as that symbol, or as
  // distance 1), and the length symbols 286 and 287 of a fixed-Huffman block. Each such
  // stream inflates to bytes that a valid stream could produce as well, so this lets
  // nothing through that a hostile writer could not send anyway; a distance reaching before
  // the output's start is always refused.
  [[nodiscard]] Error Inflate(const uint8_t* src, size_t n, size_t maxOut, Bytes* out);

 private:
  libdeflate_decompressor* d_;
  // The length of the last successful inflation: blocks of one store have similar sizes,
  // so it is the first guess for the next output buffer.
  size_t lastLen_ = 0;
};

// The Snappy block format: the uncompressed length as a uvarint preamble, then literal and
// copy elements; no framing, no checksum.

// The most bytes SnappyEncode writes for n input bytes (32 + n + n/6).
size_t SnappyMaxEncodedLen(size_t n);

// Encodes src[0..n) into dst, which has room for SnappyMaxEncodedLen(n) bytes; returns the
// encoded length. n must be below 2^32 (the format's length limit), else the process stops.
size_t SnappyEncode(const uint8_t* src, size_t n, uint8_t* dst);

// The decoded length the block src[0..n) claims. Fails with ErrSnappyCorrupt when the
// preamble is missing, malformed or above 2^32 − 1, or claims more than n bytes could ever
// decode to (a Snappy element yields at most 64 bytes from 3), so a caller may allocate the
// answer without trusting the input further.
[[nodiscard]] Result<size_t> SnappyDecodedLen(const uint8_t* src, size_t n);

// Decodes the block src[0..n) into dst[0..dstLen), where dstLen is SnappyDecodedLen's
// answer. Fails with ErrSnappyCorrupt when the block is malformed, when its elements do not
// fill exactly the claimed length, or when dstLen is not that length; dst's content is then
// unspecified. Never writes outside dst[0..dstLen).
[[nodiscard]] Error SnappyDecode(const uint8_t* src, size_t n, uint8_t* dst, size_t dstLen);

}  // namespace platform

// Fuzz target for the block decompressors: raw DEFLATE (Inflater) and Snappy.
//
// Input: byte 0 selects the mode, the rest is the payload.
//   bit 0: 0 raw DEFLATE, 1 Snappy.
//   bit 1: the payload is plain data to compress and decompress (the compressors' side)
//          instead of a compressed block to decode.
//   bit 2: inflate with a 4 KiB limit instead of 1 MiB, so the limit is reached often.
// Decoded blocks must stay within the limit, agree with zlib's reading of the same stream,
// and survive compression and decoding again unchanged.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/compress.h"

namespace {

using platform::Bytes;
using platform::Error;

[[noreturn]] void fail(const char* what, const Error& err = Error()) {
  std::fprintf(stderr, "%s %s\n", what, err.message().c_str());
  std::abort();
}

// One compressor and one decompressor for the whole run, as the store keeps them, so that
// every input also tests reuse after whatever the one before did.
platform::Deflater& deflater() {
  static platform::Deflater d;
  return d;
}
platform::Inflater& inflater() {
  static platform::Inflater i;
  return i;
}

struct ZlibView {
  int code;          // inflate's last return
  std::string msg;   // its message on a data error
  Bytes out;         // what it produced (at most maxOut + 1 bytes)
};

// zlib's reading of a raw stream, with room for one byte more than maxOut.
ZlibView zlibInflate(const uint8_t* p, size_t n, size_t maxOut) {
  // The output buffer is kept from call to call: a megabyte allocation per input would cost
  // more than the decoding.
  static Bytes buf;
  ZlibView v;
  v.out.swap(buf);
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) fail("inflateInit2");
  v.out.resize(maxOut + 1);
  s.next_in = const_cast<Bytef*>(p);
  s.avail_in = uInt(n);
  s.next_out = v.out.data();
  s.avail_out = uInt(v.out.size());
  v.code = inflate(&s, Z_FINISH);
  if (s.msg) v.msg = s.msg;
  inflateEnd(&s);
  buf.assign(v.out.begin(), v.out.begin() + std::ptrdiff_t(s.total_out));
  v.out.swap(buf);  // v.out: the produced bytes; buf: the large buffer again
  return v;
}

bool same(const Bytes& a, const uint8_t* p, size_t n) { return a.size() == n && (n == 0 || std::memcmp(a.data(), p, n) == 0); }

void checkInflate(const uint8_t* p, size_t n, size_t maxOut, Bytes* out) {
  Error err = platform::Inflater().Inflate(p, n, maxOut, out);  // a fresh one agrees with the shared one
  Bytes shared;
  Error serr = inflater().Inflate(p, n, maxOut, &shared);
  if (!(err == serr) || shared != *out) fail("fresh and reused inflaters differ", err);
  if (out->size() > maxOut || out->capacity() > maxOut) fail("output beyond the limit");
  if (err && !out->empty()) fail("output left after a failure", err);
  if (err && !err.Is(platform::ErrFlateCorrupt) && !err.Is(platform::ErrFlateUnexpectedEOF) &&
      !err.Is(platform::ErrFlateTooLarge))
    fail("unexpected error", err);

  ZlibView z = zlibInflate(p, n, maxOut);
  bool zlibOK = z.code == Z_STREAM_END;
  // The decoder's known leniencies (compress.h), by the name zlib gives each.
  bool lenient = z.code == Z_DATA_ERROR &&
                 (z.msg == "too many length or distance symbols" || z.msg == "invalid bit length repeat" ||
                  z.msg == "invalid distance code" ||
                  z.msg == "invalid literal/length code");
  if (zlibOK && (err || *out != z.out)) fail("zlib reads a stream that Inflate refuses or reads otherwise", err);
  if (!err && !zlibOK && !lenient) fail("Inflate reads a stream zlib refuses", err);
  if (err.Is(platform::ErrFlateTooLarge) && z.out.size() <= maxOut && !lenient) fail("too large, but not for zlib");
  if (err.Is(platform::ErrFlateUnexpectedEOF) && z.code != Z_BUF_ERROR) fail("cut short, but not for zlib");
}

// Compresses plain bytes and inflates them back.
void deflateRoundTrip(const uint8_t* p, size_t n) {
  Bytes packed(deflater().Bound(n));
  auto [len, err] = deflater().Compress(p, n, packed.data(), packed.size());
  if (err) fail("Compress", err);
  packed.resize(len);
  Bytes out;
  if (Error e = inflater().Inflate(packed.data(), packed.size(), n, &out)) fail("Inflate of own stream", e);
  if (!same(out, p, n)) fail("deflate round trip differs");
  ZlibView z = zlibInflate(packed.data(), packed.size(), n);
  if (z.code != Z_STREAM_END || !same(z.out, p, n)) fail("zlib does not read the compressed stream back");
}

void snappyRoundTrip(const uint8_t* p, size_t n) {
  Bytes enc(platform::SnappyMaxEncodedLen(n));
  enc.resize(platform::SnappyEncode(p, n, enc.data()));
  auto [len, err] = platform::SnappyDecodedLen(enc.data(), enc.size());
  if (err || len != n) fail("SnappyDecodedLen of own block", err);
  Bytes back(len);
  if (Error e = platform::SnappyDecode(enc.data(), enc.size(), back.data(), len)) fail("SnappyDecode of own block", e);
  if (!same(back, p, n)) fail("snappy round trip differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  bool snappy = mode & 1;
  if (mode & 2) {
    if (snappy) snappyRoundTrip(data, size);
    else deflateRoundTrip(data, size);
    return 0;
  }
  if (snappy) {
    auto [len, err] = platform::SnappyDecodedLen(data, size);
    if (err) {
      if (!err.Is(platform::ErrSnappyCorrupt)) fail("unexpected error", err);
      return 0;
    }
    // The claim is bounded by the input, so this allocation is too.
    if (len > 22 * size) fail("claim beyond what the input can yield");
    Bytes out(len);
    Error derr = platform::SnappyDecode(data, size, out.data(), len);
    if (derr) {
      if (!derr.Is(platform::ErrSnappyCorrupt)) fail("unexpected error", derr);
      return 0;
    }
    snappyRoundTrip(out.data(), out.size());
    return 0;
  }
  size_t maxOut = mode & 4 ? 4 << 10 : 1 << 20;
  Bytes out;
  checkInflate(data, size, maxOut, &out);
  if (!out.empty()) deflateRoundTrip(out.data(), out.size());
  return 0;
}

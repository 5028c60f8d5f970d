#include "platform/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/picture.h"

namespace platform {
namespace {

using Vec = std::vector<uint8_t>;

Vec picture(size_t n) {
  Vec out;
  for (int t = 0; out.size() < n; t++) {
    Vec tile = bench::DitheredTile(t);
    out.insert(out.end(), tile.begin(), tile.end());
  }
  out.resize(n);
  return out;
}

Vec randomBytes(size_t n) {
  std::mt19937 rng(5);
  Vec v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

Vec text(std::string_view s) { return Vec(s.begin(), s.end()); }

Vec cat(Vec a, const Vec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A raw stream written by zlib; flush Z_FINISH ends it with a final block, Z_SYNC_FLUSH
// leaves it open (its last block is a non-final empty stored block).
Vec zlibDeflate(const Vec& in, int level, int strategy = Z_DEFAULT_STRATEGY, int windowBits = 15,
                int flush = Z_FINISH) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -windowBits, 8, strategy), Z_OK);
  Vec out(deflateBound(&s, uLong(in.size())) + 16);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = uInt(in.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&s, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// zlib's own reading of a raw stream: its content when it ends with a final block.
std::optional<Vec> zlibInflate(const Vec& in, size_t maxOut) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  Vec out(maxOut + 1);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = uInt(in.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  int r = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

Vec deflate(Deflater& d, const Vec& in) {
  Vec out(d.Bound(in.size()));
  auto [n, err] = d.Compress(in.data(), in.size(), out.data(), out.size());
  EXPECT_FALSE(err) << err.message();
  out.resize(n);
  return out;
}

// Builds DEFLATE bit streams by hand: fields least significant bit first, Huffman codes
// most significant bit first, as the format packs them.
struct BitWriter {
  Vec bytes;
  int used = 8;
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (used == 8) bytes.push_back(0), used = 0;
      bytes.back() |= uint8_t(((v >> i) & 1) << used++);
    }
  }
  void code(uint32_t c, int n) {
    for (int i = n - 1; i >= 0; i--) put((c >> i) & 1, 1);
  }
  // A symbol of the fixed literal/length code.
  void fixedSym(int sym) {
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xc0 + sym - 280, 8);
  }
};

TEST(Compress, RoundTrips) {
  struct Case {
    const char* name;
    Vec data;
    int level;
  } cases[] = {
      {"empty", {}, 5},
      {"one byte", {0x2a}, 5},
      {"16 KiB picture", picture(16 << 10), 5},
      {"1 MiB picture", picture(1 << 20), 5},
      {"1 MiB random", randomBytes(1 << 20), 5},  // incompressible: the bound must hold
      {"16 KiB picture, stored only", picture(16 << 10), 0},
      {"16 KiB picture, fastest", picture(16 << 10), 1},
      {"16 KiB picture, smallest", picture(16 << 10), 12},
  };
  Inflater inflater;
  Bytes out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deflater deflater(c.level);
    Vec packed = deflate(deflater, c.data);
    // A complete raw stream with a final block, readable by another decoder.
    auto z = zlibInflate(packed, c.data.size());
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(*z, c.data);
    // Exactly the size as limit is enough.
    ASSERT_FALSE(inflater.Inflate(packed.data(), packed.size(), c.data.size(), &out));
    EXPECT_EQ(Vec(out.begin(), out.end()), c.data);

    Vec s(SnappyMaxEncodedLen(c.data.size()));
    s.resize(SnappyEncode(c.data.data(), c.data.size(), s.data()));
    auto [len, err] = SnappyDecodedLen(s.data(), s.size());
    ASSERT_FALSE(err);
    ASSERT_EQ(len, c.data.size());
    Vec back(len);
    ASSERT_FALSE(SnappyDecode(s.data(), s.size(), back.data(), len));
    EXPECT_EQ(back, c.data);
  }
}

// Tables written by the game come from another compressor: every kind of valid stream must
// read back, whatever its levels, strategies, block kinds and window.
TEST(Compress, InflatesForeignStreams) {
  Vec data = cat(picture(48 << 10), text("the quick brown fox jumps over the lazy dog, again and again and again"));
  struct Case {
    const char* name;
    Vec stream;
  } cases[] = {
      {"level 0 (stored blocks)", zlibDeflate(data, 0)},
      {"level 1", zlibDeflate(data, 1)},
      {"level 6", zlibDeflate(data, 6)},
      {"level 9", zlibDeflate(data, 9)},
      {"fixed Huffman only", zlibDeflate(data, 6, Z_FIXED)},
      {"Huffman only, no matches", zlibDeflate(data, 6, Z_HUFFMAN_ONLY)},
      {"run lengths only", zlibDeflate(data, 6, Z_RLE)},
      {"512-byte window", zlibDeflate(data, 6, Z_DEFAULT_STRATEGY, 9)},
      // Non-final blocks, an empty stored block in the middle, then the rest.
      {"flushed halfway", cat(zlibDeflate(Vec(data.begin(), data.begin() + 1000), 6, Z_DEFAULT_STRATEGY, 15,
                                          Z_FULL_FLUSH),
                              zlibDeflate(Vec(data.begin() + 1000, data.end()), 6))},
  };
  Inflater inflater;
  Bytes out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(inflater.Inflate(c.stream.data(), c.stream.size(), 1 << 20, &out));
    EXPECT_EQ(Vec(out.begin(), out.end()), data);
  }
}

TEST(Compress, InflateFailures) {
  Vec block = picture(16 << 10);
  Deflater deflater;
  Vec packed = deflate(deflater, block);
  Vec zeros = deflate(deflater, Vec(1 << 20, 0));  // about a kilobyte, inflating to 1 MiB
  Vec emptyStream = deflate(deflater, {});

  BitWriter reserved;  // final block of the reserved type 3
  reserved.put(1, 1), reserved.put(3, 2);
  BitWriter storedLen;  // stored block whose length check does not match
  storedLen.put(1, 1), storedLen.put(0, 2);
  storedLen.bytes.insert(storedLen.bytes.end(), {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'});
  BitWriter farBack;  // fixed block: 'a', then a copy of 3 bytes from distance 2
  farBack.put(1, 1), farBack.put(1, 2);
  farBack.fixedSym('a'), farBack.fixedSym(257), farBack.code(1, 5), farBack.fixedSym(256);
  BitWriter badDist;  // fixed block: 'a', 'b', then a copy with distance code 30
  badDist.put(1, 1), badDist.put(1, 2);
  badDist.fixedSym('a'), badDist.fixedSym('b'), badDist.fixedSym(257), badDist.code(30, 5), badDist.fixedSym(256);

  struct Case {
    const char* name;
    Vec stream;
    size_t maxOut;
    Error want;  // empty: success
    size_t wantLen;
  } cases[] = {
      {"empty input", {}, 1 << 20, ErrFlateUnexpectedEOF, 0},
      {"cut in half", Vec(packed.begin(), packed.begin() + packed.size() / 2), 1 << 20, ErrFlateUnexpectedEOF, 0},
      {"last byte missing", Vec(packed.begin(), packed.end() - 1), 1 << 20, ErrFlateUnexpectedEOF, 0},
      {"no final block", zlibDeflate(block, 5, Z_DEFAULT_STRATEGY, 15, Z_SYNC_FLUSH), 1 << 20, ErrFlateUnexpectedEOF,
       0},
      {"reserved block type", reserved.bytes, 1 << 20, ErrFlateCorrupt, 0},
      {"stored length check", storedLen.bytes, 1 << 20, ErrFlateCorrupt, 0},
      {"distance before the start", farBack.bytes, 1 << 20, ErrFlateCorrupt, 0},
      {"distance code 30", badDist.bytes, 1 << 20, ErrFlateCorrupt, 0},
      {"garbage", text("this is not a deflate stream at all"), 1 << 20, ErrFlateCorrupt, 0},
      {"one byte over the limit", packed, block.size() - 1, ErrFlateTooLarge, 0},
      {"exactly the limit", packed, block.size(), Error(), block.size()},
      {"far over the limit", zeros, 64 << 10, ErrFlateTooLarge, 0},
      // Grows its buffer from the first guess several times up to the limit.
      {"grows up to the limit", zeros, 1 << 20, Error(), 1 << 20},
      {"empty stream, no room", emptyStream, 0, Error(), 0},
      {"one byte, no room", deflate(deflater, {7}), 0, ErrFlateTooLarge, 0},
      {"bytes after the final block", cat(packed, text("trailing bytes")), 1 << 20, Error(), block.size()},
  };
  // One inflater for every case, each failure followed by a valid block: a failed call must
  // leave nothing behind for the next.
  Inflater inflater;
  Bytes out(100, 0xee);  // old content and capacity to be replaced
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = inflater.Inflate(c.stream.data(), c.stream.size(), c.maxOut, &out);
    if (c.want) {
      EXPECT_TRUE(err.Is(c.want)) << "got \"" << err.message() << "\", want \"" << c.want.message() << "\"";
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_FALSE(err) << err.message();
      ASSERT_EQ(out.size(), c.wantLen);
      if (c.wantLen == block.size()) {
        EXPECT_EQ(Vec(out.begin(), out.end()), block);
      }
    }
    ASSERT_FALSE(inflater.Inflate(packed.data(), packed.size(), block.size(), &out));
    EXPECT_EQ(Vec(out.begin(), out.end()), block);
  }
}

// Every proper prefix of a stream is an incomplete stream, never a success and never
// "corrupt": bytes that were valid stay valid when cut short.
TEST(Compress, EveryPrefixIsIncomplete) {
  Vec data = cat(picture(2 << 10), text("some text, some text, some more text"));
  Deflater deflater;
  Vec streams[] = {deflate(deflater, data), zlibDeflate(data, 6), zlibDeflate(data, 0), zlibDeflate(data, 6, Z_FIXED)};
  Inflater inflater;
  Bytes out;
  for (const Vec& s : streams) {
    for (size_t k = 0; k < s.size(); k++) {
      Error err = inflater.Inflate(s.data(), k, 1 << 20, &out);
      ASSERT_TRUE(err.Is(ErrFlateUnexpectedEOF)) << "prefix " << k << " of " << s.size() << ": " << err.message();
    }
    ASSERT_FALSE(inflater.Inflate(s.data(), s.size(), 1 << 20, &out));
    EXPECT_EQ(Vec(out.begin(), out.end()), data);
  }
}

TEST(Compress, DeflaterShortBufferThenReuse) {
  Vec block = picture(16 << 10);
  Deflater deflater;
  Vec out(deflater.Bound(block.size()));
  auto [n, err] = deflater.Compress(block.data(), block.size(), out.data(), 10);
  EXPECT_TRUE(err.Is(ErrFlateShortBuffer)) << err.message();
  // The next call starts clean: a complete stream of exactly the block.
  auto [m, err2] = deflater.Compress(block.data(), block.size(), out.data(), out.size());
  ASSERT_FALSE(err2);
  out.resize(m);
  EXPECT_EQ(zlibInflate(out, block.size()), block);
}

TEST(Compress, SnappyFailures) {
  Vec data = picture(4 << 10);
  Vec good(SnappyMaxEncodedLen(data.size()));
  good.resize(SnappyEncode(data.data(), data.size(), good.data()));
  ASSERT_EQ(good[0], 0x80);  // 4096 = 0x80 0x20
  ASSERT_EQ(good[1], 0x20);
  auto withPreamble = [&](std::initializer_list<uint8_t> pre) {
    Vec v(pre);
    v.insert(v.end(), good.begin() + 2, good.end());
    return v;
  };
  struct Case {
    const char* name;
    Vec block;
    bool lenFails;  // SnappyDecodedLen already refuses it
  } cases[] = {
      {"empty input", {}, true},
      {"preamble cut short", {0x80}, true},
      {"preamble of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true},
      {"preamble above 32 bits", {0xff, 0xff, 0xff, 0xff, 0x1f, 0x00}, true},
      {"claim no input could fill", {0xa0, 0x8d, 0x06, 0x00, 0x61}, true},  // 100,000 from 2 bytes
      {"claims one byte more", withPreamble({0x81, 0x20}), false},
      {"claims one byte less", withPreamble({0xff, 0x1f}), false},
      {"cut short", Vec(good.begin(), good.end() - 3), false},
      {"copy before the start", {0x04, 0x01, 0x01}, false},  // 4 bytes copied from distance 1 of nothing
      {"literal past the end", {0x03, 0x08, 'a', 'b'}, false},  // a 3-byte literal with 2 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [len, err] = SnappyDecodedLen(c.block.data(), c.block.size());
    if (c.lenFails) {
      EXPECT_TRUE(err.Is(ErrSnappyCorrupt)) << err.message();
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    Vec out(len);
    EXPECT_TRUE(SnappyDecode(c.block.data(), c.block.size(), out.data(), len).Is(ErrSnappyCorrupt));
  }
  // A destination of another size than the claim is refused before anything is written.
  Vec small(data.size() - 1);
  EXPECT_TRUE(SnappyDecode(good.data(), good.size(), small.data(), small.size()).Is(ErrSnappyCorrupt));
  EXPECT_EQ(ErrSnappyCorrupt.message(), "snappy: corrupt input");
}

}  // namespace
}  // namespace platform

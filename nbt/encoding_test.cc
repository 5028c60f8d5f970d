// Tests of the little-endian encoding and the offset-counting reader and writer.
#include "nbt/encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "nbt/testing.h"

namespace nbt {
namespace {

using testing::Hex;

// Each case writes one item, compares the bytes, and reads them back to the same item.
struct numberCase {
  const char* name;
  // Returns an error that converts to true on failure, so the tests assert false for success.
  std::function<platform::Error(offsetWriter&)> write;
  std::function<bool(offsetReader&)> readBack;  // true when the same value comes back
  // The exact expected encoding. Its length is also the offset that both the writer and the reader
  // must report afterwards.
  std::string bytes;
};

// Writing and reading are checked separately against the same literal bytes, so a matching mistake
// in both directions cannot cancel out.
TEST(LittleEndian, NumberAndStringForms) {
  const Encoding& le = littleEndian;
  // The least significant byte comes first. For example, -8589934435 is -2^33 + 157, or
  // 0xfffffffe0000009d, which is stored as 9d 00 00 00 fe ff ff ff. A string is a two-byte length
  // followed by its bytes, so "ab" becomes 02 00 61 62.
  const numberCase cases[] = {
      {"Int16 -2", [&](auto& w) { return le.WriteInt16(w, -2); },
       [&](auto& r) { int16_t v; return !le.Int16(r, v) && v == -2; }, Hex("fe ff")},
      {"Int32 1", [&](auto& w) { return le.WriteInt32(w, 1); },
       [&](auto& r) { int32_t v; return !le.Int32(r, v) && v == 1; }, Hex("01 00 00 00")},
      {"Int32 min", [&](auto& w) { return le.WriteInt32(w, INT32_MIN); },
       [&](auto& r) { int32_t v; return !le.Int32(r, v) && v == INT32_MIN; }, Hex("00 00 00 80")},
      {"Int64", [&](auto& w) { return le.WriteInt64(w, -8589934435); },
       [&](auto& r) { int64_t v; return !le.Int64(r, v) && v == -8589934435; }, Hex("9d 00 00 00 fe ff ff ff")},
      {"Float32 1.0", [&](auto& w) { return le.WriteFloat32(w, 1.0f); },
       [&](auto& r) { float v; return !le.Float32(r, v) && v == 1.0f; }, Hex("00 00 80 3f")},
      {"Float64 -2.5", [&](auto& w) { return le.WriteFloat64(w, -2.5); },
       [&](auto& r) { double v; return !le.Float64(r, v) && v == -2.5; }, Hex("00 00 00 00 00 00 04 c0")},
      {"String", [&](auto& w) { return le.WriteString(w, "ab"); },
       [&](auto& r) { String v; return !le.String(r, v) && v == "ab"; }, Hex("02 00 61 62")},
      // Bytes are carried as they are, with no check of the text encoding.
      {"String not UTF-8", [&](auto& w) { return le.WriteString(w, std::string("\xff\x00", 2)); },
       [&](auto& r) { String v; return !le.String(r, v) && v == std::string_view("\xff\x00", 2); },
       Hex("02 00 ff 00")},
      {"empty String", [&](auto& w) { return le.WriteString(w, ""); },
       [&](auto& r) { String v = "x"; return !le.String(r, v) && v.empty(); }, Hex("00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buf;
    offsetWriter w(buf);
    ASSERT_FALSE(c.write(w));
    EXPECT_EQ(std::string(buf.view()), c.bytes);
    // The writer's offset covers multi-byte writes only, so this equality also shows that no part
    // of an item went out as a single byte.
    EXPECT_EQ(w.off(), c.bytes.size());
    // Reads the expected bytes rather than the buffer just written, which keeps this half
    // independent of the writer.
    offsetReader r(std::string_view(c.bytes));
    EXPECT_TRUE(c.readBack(r));
    EXPECT_EQ(r.off(), c.bytes.size());
  }
}

// A slice is a signed 32-bit count followed by that many elements. Each input holds exactly one
// slice, so a correct read ends at the end of the input.
TEST(LittleEndian, Slices) {
  struct sliceCase {
    const char* name;
    std::string in;
    // Holding int64_t lets one table serve both element widths; results are copied into the same
    // type before comparing.
    std::vector<int64_t> want;  // widened
    // Selects Int64Slice when true and Int32Slice when false.
    bool wide;
  };
  // In the second case 02 00 00 00 is the count 2, followed by 1 and -1 in four bytes each: 4 + 2
  // * 4 = 12 bytes. The third is also 12 bytes, 4 + 1 * 8.
  const sliceCase cases[] = {
      {"Int32Slice empty", Hex("00 00 00 00"), {}, false},
      {"Int32Slice", Hex("02 00 00 00  01 00 00 00  ff ff ff ff"), {1, -1}, false},
      {"Int64Slice", Hex("01 00 00 00  fe ff ff ff ff ff ff ff"), {-2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offsetReader r(std::string_view(c.in));
    std::vector<int64_t> got;
    if (c.wide) {
      std::pmr::vector<int64_t> v;
      ASSERT_FALSE(littleEndian.Int64Slice(r, v));
      got.assign(v.begin(), v.end());
    } else {
      std::pmr::vector<int32_t> v;
      ASSERT_FALSE(littleEndian.Int32Slice(r, v));
      got.assign(v.begin(), v.end());
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r.off(), c.in.size());
  }
}

// Short input names the operation; a count larger than the input fails before anything of
// its size is allocated (an allocation of 16 GiB would abort under the sanitizers), from
// memory and from a stream alike.
TEST(LittleEndian, ReadFailures) {
  const Encoding& le = littleEndian;
  struct failCase {
    const char* name;
    std::string in;
    std::function<platform::Error(offsetReader&)> read;
    // The complete message, so the operation name, the count and the offset are all pinned.
    std::string want;
  };
  // The count ff ff ff 7f is 2147483647, yet only four bytes follow it. In the negative cases the
  // count itself is readable, so the error reports offset 4, just past it, instead of a buffer
  // end. A string cut short in its length or in its bytes reports the same operation, 'String'.
  const failCase cases[] = {
      {"Int16", Hex("01"), [&](auto& r) { int16_t v; return le.Int16(r, v); },
       "nbt: unexpected buffer end during op: 'Int16'"},
      {"Int32", Hex("01 02 03"), [&](auto& r) { int32_t v; return le.Int32(r, v); },
       "nbt: unexpected buffer end during op: 'Int32'"},
      {"Int64", Hex("01 02 03 04 05 06 07"), [&](auto& r) { int64_t v; return le.Int64(r, v); },
       "nbt: unexpected buffer end during op: 'Int64'"},
      {"Float32", "", [&](auto& r) { float v; return le.Float32(r, v); },
       "nbt: unexpected buffer end during op: 'Float32'"},
      {"Float64", Hex("00 00 00 00"), [&](auto& r) { double v; return le.Float64(r, v); },
       "nbt: unexpected buffer end during op: 'Float64'"},
      {"String length", Hex("05"), [&](auto& r) { String v; return le.String(r, v); },
       "nbt: unexpected buffer end during op: 'String'"},
      {"String bytes", Hex("05 00 61 62"), [&](auto& r) { String v; return le.String(r, v); },
       "nbt: unexpected buffer end during op: 'String'"},
      {"Int32Slice count", Hex("01 00"), [&](auto& r) { std::pmr::vector<int32_t> v; return le.Int32Slice(r, v); },
       "nbt: unexpected buffer end during op: 'Int32Slice'"},
      {"Int32Slice huge count", Hex("ff ff ff 7f 01 00 00 00"),
       [&](auto& r) { std::pmr::vector<int32_t> v; return le.Int32Slice(r, v); },
       "nbt: unexpected buffer end during op: 'Int32Slice'"},
      {"Int64Slice huge count", Hex("ff ff ff 7f 01 00 00 00"),
       [&](auto& r) { std::pmr::vector<int64_t> v; return le.Int64Slice(r, v); },
       "nbt: unexpected buffer end during op: 'Int64Slice'"},
      {"Int32Slice negative count", Hex("ff ff ff ff"),
       [&](auto& r) { std::pmr::vector<int32_t> v; return le.Int32Slice(r, v); },
       "nbt: negative count -1 at offset 4 during op 'Int32Slice'"},
      {"Int64Slice negative count", Hex("00 00 00 80"),
       [&](auto& r) { std::pmr::vector<int64_t> v; return le.Int64Slice(r, v); },
       "nbt: negative count -2147483648 at offset 4 during op 'Int64Slice'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offsetReader mem{std::string_view(c.in)};
    EXPECT_EQ(c.read(mem).message(), c.want);
    // The same input goes through a stream with a new reader, whose offset starts again at zero;
    // the negative-count texts contain that offset, so both kinds of source must count alike.
    testing::StreamSource src(c.in, 3);
    offsetReader stream(src);
    EXPECT_EQ(c.read(stream).message(), c.want);
  }
}

// A string of 40000 bytes cannot be written but its stored length is read as 40000.
TEST(LittleEndian, StringLengthLimits) {
  Buffer buf;
  offsetWriter w(buf);
  // 32767 is the longest length the encoder accepts, so this write and the next one test both
  // sides of the limit.
  ASSERT_FALSE(littleEndian.WriteString(w, std::string(32767, 'a')));
  EXPECT_EQ(buf.size(), 2u + 32767u);
  platform::Error err = littleEndian.WriteString(w, std::string(32768, 'a'));
  auto* e = err.As<InvalidStringError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->N, 32768u);
  // The same writer is still in use, so the refused string's offset follows the two length bytes
  // and 32767 characters of the first: 32769.
  EXPECT_EQ(e->Off, 2u + 32767u);
  // Matches through the cause that InvalidStringError exposes, not through the outer error itself.
  EXPECT_TRUE(err.Is(ErrStringTooLong));
  EXPECT_EQ(err.message(),
            "nbt: string at offset 32769 is not valid: string length exceeds maximum length (len=32768)");
  EXPECT_EQ(buf.size(), 2u + 32767u);  // nothing written for the refused string

  // 40 9c is 0x9c40, or 40000. Read as a signed 16-bit number it would be -25536, so the decoder
  // has to treat the length as unsigned.
  std::string in = Hex("40 9c") + std::string(40000, 'b');
  // The braces matter: with parentheses, std::string_view(in) would be taken as a parameter named
  // in, and r would declare a function.
  offsetReader r{std::string_view(in)};
  String got;
  ASSERT_FALSE(littleEndian.String(r, got));
  EXPECT_EQ(got.size(), 40000u);
}

// A refused multi-byte write is a FailedWriteError naming the operation and the offset of
// the bytes written before it; the sink's error is its cause.
TEST(LittleEndian, FailedWrites) {
  const platform::Error full = platform::NewError("disk full");
  struct writeCase {
    const char* name;
    std::function<platform::Error(offsetWriter&)> write;
    const char* op;
  };
  const Encoding& le = littleEndian;
  const writeCase cases[] = {
      {"WriteInt16", [&](auto& w) { return le.WriteInt16(w, 1); }, "WriteInt16"},
      {"WriteInt32", [&](auto& w) { return le.WriteInt32(w, 1); }, "WriteInt32"},
      {"WriteInt64", [&](auto& w) { return le.WriteInt64(w, 1); }, "WriteInt64"},
      {"WriteFloat32", [&](auto& w) { return le.WriteFloat32(w, 1); }, "WriteFloat32"},
      {"WriteFloat64", [&](auto& w) { return le.WriteFloat64(w, 1); }, "WriteFloat64"},
      {"WriteString", [&](auto& w) { return le.WriteString(w, "abc"); }, "WriteString"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 3 is used up by the single byte and the two-byte write below, so the operation
    // under test is the first to be refused. Each case needs its own sink for that reason.
    testing::LimitedSink sink(3, full);
    offsetWriter w(sink);
    ASSERT_FALSE(w.writeByte(9));       // single bytes are not counted
    ASSERT_FALSE(w.write("\x01\x02", 2));  // multi-byte writes are
    platform::Error err = c.write(w);
    auto* e = err.As<FailedWriteError>();
    ASSERT_NE(e, nullptr) << err.message();
    EXPECT_EQ(e->Op, c.op);
    // Three bytes reached the sink, but only the two from the multi-byte write count.
    EXPECT_EQ(e->Off, 2u);
    EXPECT_TRUE(err.Is(full));
    EXPECT_EQ(err.message(), std::string("nbt: failed write during op '") + c.op + "' at offset 2: disk full");
  }
}

// The reader counts every consumed byte, single or multi-byte, and reads a stream source no
// further than asked.
TEST(OffsetReader, CountsEveryByte) {
  std::string in = Hex("01 02 03 04 05 06 07");
  testing::StreamSource byteSrc(in, 2);
  testing::PlainSource plainSrc(in);
  offsetReader mem{std::string_view(in)};
  offsetReader withBytes(byteSrc);
  offsetReader plain(plainSrc);
  // All three readers take the same steps, so memory and both stream sources must agree on results
  // and offsets. Pointers let the loop advance the readers themselves.
  for (offsetReader* r : {&mem, &withBytes, &plain}) {
    uint8_t b;
    ASSERT_TRUE(r->readByte(b));
    EXPECT_EQ(b, 1);
    char four[4];
    ASSERT_TRUE(r->read(four, 4));
    EXPECT_EQ(std::string(four, 4), Hex("02 03 04 05"));
    EXPECT_EQ(r->off(), 5u);
    char three[3];
    // Two of the seven bytes are left, so a request for three fails, yet it still moves the offset
    // from 5 to 7.
    EXPECT_FALSE(r->read(three, 3));
    EXPECT_EQ(r->off(), 7u);  // what was there is consumed
    EXPECT_FALSE(r->readByte(b));
  }
  // The source's own position agrees with the reader's count, so nothing was taken beyond the
  // input's seven bytes.
  EXPECT_EQ(byteSrc.pos, 7u);
}

}  // namespace
}  // namespace nbt

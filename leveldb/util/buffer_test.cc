/*
 * Checks Buffer through its content, length and capacity. Table-driven cases push Write, Next and
 * ReadFrom through the choices that decide where bytes land: the 64 built-in bytes, unread bytes
 * slid to the front, or larger storage. The remaining tests cover reads at the end of the data,
 * truncation and moves. ReadFrom draws on chunkReader, whose chunks and final error are set by
 * each case.
 */
#include "leveldb/util/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace leveldb::util {
namespace {

// Copies the bytes, so the result does not depend on the viewed storage staying unchanged.
std::string text(std::span<const uint8_t> s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }

TEST(Buffer, Growth) {
  // Each case writes, reads (consumes) and writes again, then checks capacity and content.
  struct Case {
    const char* name;
    size_t first, consume, second;
    // Unread plus new bytes decide this: with 50 of 60 bytes consumed, 10 + 20 = 30 fits in half
    // of 64 and the capacity stays; with 10 consumed, 50 + 20 = 70 does not, giving 2 * 64 + 20 =
    // 148.
    size_t wantCap;
  } cases[] = {
      {"small first write uses the built-in bytes", 10, 0, 0, 64},
      {"large first write allocates exactly", 100, 0, 0, 100},
      {"outgrowing the built-in bytes doubles plus n", 60, 0, 20, 2 * 64 + 20},
      {"consumed space is reused by sliding", 60, 50, 20, 64},
      {"sliding needs half the capacity free", 60, 10, 20, 2 * 64 + 20},
      {"a drained buffer starts again at the front", 60, 60, 60, 64},
  };
  for (const auto& c : cases) {
    Buffer b;
    std::string all;
    // Cycling letters expose bytes kept from the wrong offset, which a constant fill would hide.
    for (size_t i = 0; i < c.first; i++) all += char('a' + i % 26);
    ASSERT_EQ(b.Write(all).value, c.first) << c.name;
    EXPECT_EQ(text(b.Next(c.consume)), all.substr(0, c.consume)) << c.name;
    std::string more(c.second, '#');
    b.Write(more).err.Ignore();  // a Buffer's writes do not fail
    EXPECT_EQ(b.Cap(), c.wantCap) << c.name;
    EXPECT_EQ(b.String(), all.substr(c.consume) + more) << c.name;
  }
}

TEST(Buffer, AllocAndWriteByte) {
  Buffer b;
  b.WriteByte('x');
  // The allocated bytes count as content before they are filled, so the later 'y' lands after
  // them: 1 + 3 + 1 = 5 bytes.
  auto dst = b.Alloc(3);
  ASSERT_EQ(dst.size(), 3u);
  dst[0] = 'a';
  dst[1] = 'b';
  dst[2] = 'c';
  b.WriteByte('y');
  EXPECT_EQ(b.String(), "xabcy");
  EXPECT_EQ(b.Len(), 5u);
}

TEST(Buffer, Reads) {
  Buffer b;
  b.Write("hello").err.Ignore();
  uint8_t out[8];
  auto r = b.Read(out, 3);
  EXPECT_EQ(r.value, 3u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "hel");
  auto c = b.ReadByte();
  EXPECT_EQ(c.value, 'l');
  EXPECT_EQ(text(b.Next(10)), "o") << "Next gives what is left";
  EXPECT_EQ(b.Len(), 0u);

  // Empty: a read reports the end (after resetting), except a read of nothing.
  EXPECT_FALSE(b.Read(out, 0).err);
  EXPECT_TRUE(b.Read(out, 1).err.Is(platform::ErrEOF));
  EXPECT_TRUE(b.ReadByte().err.Is(platform::ErrEOF));
  EXPECT_EQ(b.Next(4).size(), 0u);
  b.Write("z").err.Ignore();
  EXPECT_EQ(b.String(), "z");
  EXPECT_EQ(String(&b), "z");
  EXPECT_EQ(String(static_cast<const Buffer*>(nullptr)), "<nil>");
}

TEST(Buffer, Truncate) {
  Buffer b;
  b.Write("abcdef").err.Ignore();
  b.Next(1);
  // The count applies to unread bytes: Next(1) has dropped 'a', so keeping three of "bcdef" leaves
  // "bcd".
  b.Truncate(3);
  EXPECT_EQ(b.String(), "bcd");
  b.Truncate(3);
  EXPECT_EQ(b.String(), "bcd");
  b.Reset();
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_EQ(b.Cap(), 64u) << "storage kept";

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Just outside the range at both ends: below zero, and one more than the 3 unread bytes.
  for (int64_t n : {int64_t(-1), int64_t(4)}) {
    EXPECT_DEATH(
        {
          Buffer d;
          d.Write("abc").err.Ignore();
          d.Truncate(n);
        },
        "leveldb/util.Buffer: truncation out of range")
        << n;
  }
}

// Yields its chunks one per Read (cut to the room offered), then `end`.
struct chunkReader final : platform::Reader {
  std::vector<std::string> chunks;
  platform::Error end;
  size_t next = 0, at = 0;
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (next == chunks.size()) return {0, end};
    const std::string& c = chunks[next];
    // A chunk larger than the room spans several reads: 600 bytes offered 512 of room give 512,
    // then 88.
    size_t m = std::min(n, c.size() - at);
    std::copy_n(c.data() + at, m, buf);
    at += m;
    if (at == c.size()) {
      next++;
      at = 0;
    }
    return {m, {}};
  }
};

TEST(Buffer, ReadFrom) {
  const platform::Error boom = platform::NewError("boom");
  struct Case {
    const char* name;
    std::string before;   // already in the buffer
    size_t consumed;      // of `before`
    std::vector<std::string> chunks;
    bool fail;            // the reader ends with an error instead of EOF
    // After "abc" only 509 of 512 bytes are free, so the next read first grows the storage to 2 *
    // 512 + 512 = 1536, even if that read only reports the end.
    size_t wantCap;
  } cases[] = {
      {"from nothing: 512 free bytes", "", 0, {}, false, 512},
      {"every read gets 512 free bytes", "", 0, {"abc", "de"}, false, 2 * 512 + 512},
      {"outgrowing 512: doubles plus 512", "", 0, {std::string(600, 'x')}, false, 2 * 512 + 512},
      {"a full built-in buffer moves to new storage", std::string(64, 'p'), 10, {"q"}, false, 2 * 64 + 512},
      {"the first error is returned", "", 0, {"abc"}, true, 2 * 512 + 512},
  };
  for (const auto& c : cases) {
    Buffer b;
    b.Write(c.before).err.Ignore();
    b.Next(c.consumed);
    chunkReader r;
    r.chunks = c.chunks;
    r.end = c.fail ? boom : platform::ErrEOF;
    auto [n, err] = b.ReadFrom(r);
    std::string want = c.before.substr(c.consumed);
    size_t added = 0;
    for (const auto& s : c.chunks) {
      want += s;
      added += s.size();
    }
    EXPECT_EQ(n, int64_t(added)) << c.name;
    // EOF is the normal end and becomes no error; boom is passed on, with the bytes read before it
    // still counted and kept.
    EXPECT_EQ(err, c.fail ? boom : platform::Error()) << c.name;
    EXPECT_EQ(b.String(), want) << c.name;
    EXPECT_EQ(b.Cap(), c.wantCap) << c.name;
  }
}

TEST(Buffer, MoveKeepsContent) {
  Buffer small;
  small.Write("tiny").err.Ignore();  // in the built-in bytes
  Buffer large;
  large.Write(std::string(300, 'L')).err.Ignore();
  Buffer a(std::move(small));
  Buffer b;
  b = std::move(large);
  EXPECT_EQ(a.String(), "tiny");
  EXPECT_EQ(b.String(), std::string(300, 'L'));
  // Writing after the move shows that the new owner appends at the right place in its own storage.
  a.Write("er").err.Ignore();
  EXPECT_EQ(a.String(), "tinyer");
  EXPECT_EQ(small.Len(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
}

}  // namespace
}  // namespace leveldb::util

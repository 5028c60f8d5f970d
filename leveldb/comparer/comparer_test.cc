#include "leveldb/comparer/comparer.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace leveldb::comparer {
namespace {

using namespace std::string_literals;

TEST(BytesComparer, UnsignedOrderWithPrefixFirst) {
  const auto& c = *DefaultComparer();
  EXPECT_EQ(c.Name(), "leveldb.BytewiseComparator");
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "abcd", -1},
      {"abd", "abc", 1},
      {"\x7f", "\x80", -1},     // bytes compare unsigned, not as signed char
      {"\xff", "\x01\x00"s, 1},
      {"a\x00"s, "a", 1},
      // Eight-byte words: the first differing byte decides, compared unsigned.
      {"abcdefgh1", "abcdefgh2", -1},
      {"abcdefg\x80", "abcdefg\x7f", 1},
      {"\x01\x00\x00\x00\x00\x00\x00\x00"s, "\x00\xff\xff\xff\xff\xff\xff\xff"s, 1},
      {"abcdefgh", "abcdefghi", -1},
      // Long keys.
      {std::string(70, 'x') + "a", std::string(70, 'x') + "b", -1},
      {std::string(70, 'x'), std::string(71, 'x'), -1},
  };
  for (const auto& tc : cases) {
    int got = c.Compare(tc.a, tc.b);
    EXPECT_EQ((got > 0) - (got < 0), tc.sign) << tc.a << " vs " << tc.b;
  }
}

TEST(BytesComparer, AgreesWithStringOrderOnRandomKeys) {
  std::mt19937 rng(5);
  const auto& c = *DefaultComparer();
  for (int i = 0; i < 20000; i++) {
    // Short alphabets and lengths around the word and long-key boundaries make equal
    // prefixes common.
    auto key = [&] {
      std::string k(rng() % (rng() % 2 ? 12 : 80), '\0');
      for (auto& ch : k) ch = static_cast<char>(rng() % 3 == 0 ? 0 : rng() % 2 ? 0x7f + rng() % 3 : 'a');
      return k;
    };
    std::string a = key(), b = rng() % 4 ? key() : a + key();
    int want = a.compare(b);  // std::string orders bytes as unsigned char
    int got = c.Compare(a, b);
    ASSERT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0)) << i;
    // The order prefix never contradicts the order (keys here are short, hold zero bytes and
    // share long heads, so ties and near-ties are common).
    uint64_t pa = c.OrderPrefix(a), pb = c.OrderPrefix(b);
    if (pa != pb) {
      ASSERT_EQ(pa < pb, want < 0) << i;
    }
  }
}

TEST(BytesComparer, Separator) {
  struct Case {
    std::string a, b;
    std::optional<std::string> want;
  } cases[] = {
      {"abc1xyz", "abc9", "abc2"},
      {"abc", "abcd", std::nullopt},          // prefix
      {"abcd", "abc", std::nullopt},          // prefix the other way round
      {"ab\xff", "ac", std::nullopt},         // 0x62 + 1 is not below 0x63
      {"a\xff", "b\xff", std::nullopt},       // 'a' + 1 is not below 'b'
      {"\xfe", "\xff", std::nullopt},
      {"a", "c", "b"},
      {"", "a", std::nullopt},
  };
  const auto& c = *DefaultComparer();
  for (const auto& tc : cases) {
    std::string dst = "pre";
    bool ok = c.Separator(&dst, tc.a, tc.b);
    if (tc.want) {
      ASSERT_TRUE(ok) << tc.a;
      EXPECT_EQ(dst, "pre" + *tc.want);
      EXPECT_LE(c.Compare(tc.a, *tc.want), 0);
      EXPECT_LT(c.Compare(*tc.want, tc.b), 0);
    } else {
      EXPECT_FALSE(ok) << tc.a;
      EXPECT_EQ(dst, "pre");
    }
  }
}

TEST(BytesComparer, Successor) {
  struct Case {
    std::string b;
    std::optional<std::string> want;
  } cases[] = {
      {"ab\xff", "b"},
      {"\xff\xff" "a", "\xff\xff" "b"},
      {"\xff\xff", std::nullopt},
      {"", std::nullopt},
  };
  const auto& c = *DefaultComparer();
  for (const auto& tc : cases) {
    std::string dst = "pre";
    bool ok = c.Successor(&dst, tc.b);
    if (tc.want) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(dst, "pre" + *tc.want);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(dst, "pre");
    }
  }
}

}  // namespace
}  // namespace leveldb::comparer

/*
 * Holds Crc32c and Crc32cExtendPortable to published-style fixed values, then to each other, so an
 * accelerated path and the table loop cannot drift apart unnoticed. The second test sums prefixes
 * of one seeded random buffer in one go and in two chained parts, expecting the same result from
 * both routes.
 */
#include "platform/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform {
namespace {

uint32_t crcOf(const std::string& s) { return Crc32c(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(Crc32c, KnownValues) {
  struct Case {
    std::string in;
    uint32_t want;
  } cases[] = {
      {"", 0},
      {"123456789", 0xe3069283},
      {std::string(32, '\0'), 0x8a9136aa},
      {std::string(32, '\xff'), 0x62a8ab43},
      {"a", 0xc1d04330},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crcOf(c.in), c.want) << c.in;
    EXPECT_EQ(Crc32cExtendPortable(0, reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.want);
  }
  // Ascending bytes 0..31.
  std::string asc;
  for (int i = 0; i < 32; i++) asc.push_back(char(i));
  EXPECT_EQ(crcOf(asc), 0x46dd794eu);
}

TEST(Crc32c, ChainingAndFallbackAgree) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(70000);
  for (auto& b : buf) b = uint8_t(rng());
  for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(63), size_t(4096), size_t(32768), buf.size()}) {
    uint32_t whole = Crc32c(buf.data(), n);
    EXPECT_EQ(Crc32cExtendPortable(0, buf.data(), n), whole) << n;
    // Cuts at 0 and n leave one part empty, which must not change the sum. For n = 7 the cuts are
    // 0, 2, 3 and 7, so the second part also starts at odd offsets.
    for (size_t cut : {size_t(0), n / 3, n / 2, n}) {
      uint32_t c = Crc32c(buf.data(), cut);
      EXPECT_EQ(Crc32cExtend(c, buf.data() + cut, n - cut), whole) << n << " cut " << cut;
      EXPECT_EQ(Crc32cExtendPortable(Crc32cExtendPortable(0, buf.data(), cut), buf.data() + cut, n - cut), whole);
    }
  }
}

}  // namespace
}  // namespace platform

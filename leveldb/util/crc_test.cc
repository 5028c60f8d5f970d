/*
 * Checks CRC against known plain and masked values, then that a sum built in two steps equals one
 * taken over the whole input.
 */
#include "leveldb/util/crc.h"

#include <gtest/gtest.h>

#include <string>

namespace leveldb::util {
namespace {

// The view does not own its bytes; temporaries passed here last until the full expression ends.
std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CRC, MaskedValues) {
  struct Case {
    std::string in;
    uint32_t crc;     // plain CRC-32C
    uint32_t masked;  // rotated right 15, plus the delta
  } cases[] = {
      {"", 0, 0xa282ead8},
      {"123456789", 0xe3069283, 0xc78ab0e5},
      {std::string(32, '\0'), 0x8a9136aa, 0x0fd7fffa},
  };
  for (const auto& c : cases) {
    CRC crc = NewCRC(bytes(c.in));
    EXPECT_EQ(crc.crc, c.crc) << c.in;
    uint32_t rot = (c.crc >> 15) | (c.crc << 17);
    // The addition wraps modulo 2^32: for the 32 zero bytes, 0x6d551522 + 0xa282ead8 gives
    // 0x0fd7fffa.
    EXPECT_EQ(crc.Value(), uint32_t(rot + 0xa282ead8u)) << c.in;
    EXPECT_EQ(crc.Value(), c.masked) << c.in;
  }
  // Update continues the same sum.
  EXPECT_EQ(NewCRC(bytes("1234")).Update(bytes("56789")).Value(), NewCRC(bytes("123456789")).Value());
}

}  // namespace
}  // namespace leveldb::util

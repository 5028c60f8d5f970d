#include "platform/aes.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

const std::string kKey = unhex("000102030405060708090a0b0c0d0e0f");

TEST(AES, KnownBlock) {
  // The AES-128 example vector of FIPS-197 (appendix C.1): with ECB the first block of the
  // output is that block alone, and a 16-byte input gains a whole block of padding.
  auto [sealed, err] = AES128ECBEncrypt(kKey, unhex("00112233445566778899aabbccddeeff"));
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(sealed.size(), 32u);
  EXPECT_EQ(hex(sealed.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  // The padding block is the encryption of sixteen 0x10 bytes, alone.
  auto [pad, perr] = AES128ECBEncrypt(kKey, "");
  ASSERT_FALSE(perr);
  EXPECT_EQ(sealed.substr(16), pad);
}

TEST(AES, RoundTripsAndSizes) {
  struct Case {
    size_t len;
    size_t sealed;
  } cases[] = {{0, 16}, {1, 16}, {5, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}, {65536, 65552}};
  for (const auto& c : cases) {
    std::string plain(c.len, '\0');
    for (size_t i = 0; i < c.len; i++) plain[i] = char(i * 7 + 3);
    auto [sealed, err] = AES128ECBEncrypt(kKey, plain);
    ASSERT_FALSE(err) << c.len;
    EXPECT_EQ(sealed.size(), c.sealed) << c.len;
    auto [back, derr] = AES128ECBDecrypt(kKey, sealed);
    ASSERT_FALSE(derr) << c.len << ": " << derr.message();
    EXPECT_EQ(back, plain) << c.len;
  }
}

// A ciphertext block decrypts to whatever plaintext block it was made from, so encrypting a
// chosen block and keeping only that block makes a ciphertext with a chosen final block.
std::string blockOf(const std::string& plainBlock) {
  auto [sealed, err] = AES128ECBEncrypt(kKey, plainBlock);
  EXPECT_FALSE(err);
  return sealed.substr(0, 16);
}

TEST(AES, DecryptRejectsDamage) {
  const std::string good = blockOf(std::string(13, 'a') + "\x03\x03\x03");
  struct Case {
    const char* name;
    std::string key;
    std::string sealed;
    Error want;
  } cases[] = {
      {"empty", kKey, "", ErrAESBlockSize},
      {"ten bytes", kKey, std::string(10, 'x'), ErrAESBlockSize},
      {"a block and a byte", kKey, good + "x", ErrAESBlockSize},
      {"pad byte 0", kKey, blockOf(std::string(15, 'a') + '\0'), ErrAESPadding},
      {"pad byte 17", kKey, blockOf(std::string(15, 'a') + '\x11'), ErrAESPadding},
      {"pad bytes disagree", kKey, blockOf(std::string(13, 'a') + "\x02\x03\x03"), ErrAESPadding},
      {"wrong key", std::string(16, 'k'), good + good, ErrAESPadding},
      {"short key", kKey.substr(0, 15), good, ErrAESKeySize},
      {"long key", kKey + "x", good, ErrAESKeySize},
  };
  for (const auto& c : cases) {
    auto [plain, err] = AES128ECBDecrypt(c.key, c.sealed);
    EXPECT_TRUE(err.Is(c.want)) << c.name << ": " << err.message();
    EXPECT_TRUE(plain.empty()) << c.name;
  }
  auto [plain, err] = AES128ECBDecrypt(kKey, good);
  ASSERT_FALSE(err);
  EXPECT_EQ(plain, std::string(13, 'a'));
  EXPECT_TRUE(AES128ECBEncrypt("short", "x").err.Is(ErrAESKeySize));
}

}  // namespace
}  // namespace platform

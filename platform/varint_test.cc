/*
 * Feeds byte strings to DecodeUvarint and checks its status, value and position, then checks that
 * GetUvarint succeeds on exactly the same inputs.
 */
#include "platform/varint.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Varint, DecodeTellsCutFromOverflow) {
  struct Case {
    std::string data;
    UvarintStatus want;
    uint64_t value;  // when ok
    size_t len;      // bytes consumed when ok
  } cases[] = {
      {std::string("\x00", 1), UvarintStatus::ok, 0, 1},
      {"\xac\x02", UvarintStatus::ok, 300, 2},
      {"\xac\x02\x05", UvarintStatus::ok, 300, 2},
      {std::string(9, '\xff') + "\x01", UvarintStatus::ok, ~uint64_t{0}, 10},
      {"", UvarintStatus::truncated, 0, 0},
      {"\x80", UvarintStatus::truncated, 0, 0},
      {std::string(9, '\xff'), UvarintStatus::truncated, 0, 0},
      {std::string(9, '\xff') + "\x02", UvarintStatus::overflow, 0, 0},
      {std::string(10, '\xff'), UvarintStatus::overflow, 0, 0},   // ends right after a 10th continuing byte
      {std::string(11, '\x80'), UvarintStatus::overflow, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    size_t pos = 0;
    // No row decodes to 42, so a write to v on a failed read would show.
    uint64_t v = 42;
    EXPECT_EQ(DecodeUvarint(c.data, &pos, &v), c.want);
    if (c.want == UvarintStatus::ok) {
      EXPECT_EQ(v, c.value);
      // Bytes after the varint stay unread: ac 02 05 gives 44 + (2 << 7) = 300 and stops at 2.
      EXPECT_EQ(pos, c.len);
    } else {
      EXPECT_EQ(v, 42u);  // left alone on failure
      EXPECT_EQ(pos, 0u);
    }
    // A fresh position, because a successful first call has moved pos past the varint.
    size_t pos2 = 0;
    uint64_t v2 = 0;
    EXPECT_EQ(GetUvarint(c.data, &pos2, &v2), c.want == UvarintStatus::ok);
  }
}

}  // namespace
}  // namespace platform

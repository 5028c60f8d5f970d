// Tests of value equality: order-insensitive compounds (also past the size where the
// comparison switches from scanning to sorting) and floats compared as they are written.
#include "nbt/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nbt {
namespace {

Compound numbered(int n, bool reversed, int changeAt = -1) {
  Compound c;
  for (int k = 0; k < n; k++) {
    int i = reversed ? n - 1 - k : k;
    c.set("e" + std::to_string(i), int32_t{i == changeAt ? -1 : i});
  }
  return c;
}

TEST(Value, Equality) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct eqCase {
    const char* name;
    Value a, b;
    bool equal;
  };
  const eqCase cases[] = {
      {"same kind and value", int32_t{1}, int32_t{1}, true},
      {"same number, other kind", int32_t{1}, int64_t{1}, false},
      {"Bool and Byte differ", true, uint8_t{1}, false},
      {"ByteArray and ByteList differ", ByteArray{{1}}, ByteList{{1}}, false},
      {"NaN equals itself", nan, nan, true},
      {"negative zero differs from zero", -0.0, 0.0, false},
      {"compound order is ignored", numbered(5, false), numbered(5, true), true},
      {"large compound order is ignored", numbered(300, false), numbered(300, true), true},
      {"large compound value differs", numbered(300, false), numbered(300, true, 150), false},
      {"compound size differs", numbered(3, false), numbered(4, false), false},
      {"list order matters", List{{int32_t{1}, int32_t{2}}}, List{{int32_t{2}, int32_t{1}}}, false},
      {"nested compound values compared", List{{numbered(20, false)}}, List{{numbered(20, true, 3)}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(Value, CompoundNamesDifferInTheTail) {
  // Same size, same leading names, one name different: not equal (both scan and sort paths).
  for (int n : {5, 300}) {
    SCOPED_TRACE(n);
    Compound a = numbered(n, false), b = numbered(n, false);
    b.erase("e" + std::to_string(n - 2));
    b.set("other", int32_t{n - 2});
    EXPECT_FALSE(a == b);
  }
}

}  // namespace
}  // namespace nbt

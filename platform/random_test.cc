#include "platform/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

std::vector<int64_t> draw(Rand& r, int n) {
  std::vector<int64_t> v;
  for (int i = 0; i < n; i++) v.push_back(r.Int63());
  return v;
}

TEST(Rand, SameSeedSameSequenceAndReseedRestarts) {
  Rand a(0xdeadbeef), b(0xdeadbeef), c(0xdeadbeee);
  auto first = draw(a, 64);
  EXPECT_EQ(first, draw(b, 64));
  EXPECT_NE(first, draw(c, 64));
  a.Seed(0xdeadbeef);
  EXPECT_EQ(first, draw(a, 64));
}

TEST(Rand, Int63IsNonNegativeAndLowBitsAreBalanced) {
  // The memory table draws heights from divisibility by 4, so the two low bits must be
  // close to uniform: about a quarter of the draws are multiples of 4.
  Rand r(0xdeadbeef);
  int multiples = 0;
  const int n = 100000;
  for (int i = 0; i < n; i++) {
    int64_t x = r.Int63();
    ASSERT_GE(x, 0);
    if (x % 4 == 0) multiples++;
  }
  EXPECT_NEAR(multiples, n / 4, n / 100);
}

}  // namespace
}  // namespace platform

// Tests of ParallelFor: every piece runs exactly once and the call returns only after all
// of them, also with several callers at once and with pieces that call it again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/workers.h"

namespace platform {
namespace {

TEST(ParallelFor, EveryPieceOnceBeforeReturning) {
  for (size_t n : {0, 1, 2, 3, 64, 1000}) {
    std::vector<std::atomic<int>> hits(n);
    ParallelFor(n, [&](size_t i) { hits[i].fetch_add(1); });
    for (size_t i = 0; i < n; i++) ASSERT_EQ(hits[i].load(), 1) << n << " pieces, piece " << i;
  }
}

TEST(ParallelFor, SeveralCallersAndNestedCalls) {
  std::vector<std::thread> callers;
  std::atomic<long> total{0};
  for (int t = 0; t < 4; t++) {
    callers.emplace_back([&] {
      for (int round = 0; round < 50; round++) {
        std::vector<int> out(16, 0);  // plain ints: written by one piece each, read after return
        ParallelFor(out.size(), [&](size_t i) {
          long inner = 0;
          ParallelFor(3, [&](size_t) { total.fetch_add(1); });
          inner = long(i) + 1;
          out[i] = int(inner);
        });
        for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], int(i) + 1);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(total.load(), 4L * 50 * 16 * 3);
}

}  // namespace
}  // namespace platform

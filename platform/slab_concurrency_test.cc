// Slabs used from several threads at once: no slot is ever handed to two owners.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/slab.h"

namespace platform {
namespace {

TEST(SlabConcurrency, OwnersNeverShareASlot) {
  Slab s(96);
  constexpr int kThreads = 4, kRounds = 2000, kHeld = 64;
  std::vector<std::thread> ts;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&, t] {
      std::vector<uint64_t*> held;
      for (int r = 0; r < kRounds; r++) {
        auto* p = static_cast<uint64_t*>(s.Allocate());
        const uint64_t mark = (uint64_t(t) << 32) | uint64_t(r);
        for (int i = 0; i < 12; i++) p[i] = mark;
        held.push_back(p);
        if (held.size() == kHeld || r + 1 == kRounds) {
          for (uint64_t* q : held) {
            for (int i = 1; i < 12; i++) bad[t] += q[i] != q[0] || (q[0] >> 32) != uint64_t(t);
            s.Free(q);
          }
          held.clear();
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(bad[t], 0) << t;
}

}  // namespace
}  // namespace platform

// Slabs used from several threads at once: no slot is ever handed to two owners.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(SlabConcurrency, TrimNeverTouchesASlotInUse) {
  // Slots of several pages, so that trims give pages back while owners fill and check
  // theirs.
  Slab s(10 << 10);
  constexpr int kThreads = 3, kRounds = 600, kHeld = 16;
  const size_t words = s.SlotSize() / sizeof(uint64_t);
  std::atomic<bool> done{false};
  std::thread trimmer([&] {
    while (!done.load()) s.Trim();
  });
  std::vector<std::thread> ts;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    ts.emplace_back([&, t] {
      std::vector<uint64_t*> held;
      for (int r = 0; r < kRounds; r++) {
        auto* p = static_cast<uint64_t*>(s.Allocate());
        const uint64_t mark = (uint64_t(t) << 32) | uint64_t(r);
        for (size_t i = 0; i < words; i++) p[i] = mark;
        held.push_back(p);
        if (held.size() == kHeld || r + 1 == kRounds) {
          for (uint64_t* q : held) {
            for (size_t i = 1; i < words; i += 64) bad[t] += q[i] != q[0] || (q[0] >> 32) != uint64_t(t);
            bad[t] += q[words - 1] != q[0];
            s.Free(q);
          }
          held.clear();
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  done = true;
  trimmer.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(bad[t], 0) << t;
}

}  // namespace
}  // namespace platform

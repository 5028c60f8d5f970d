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

// Owners on `threads` threads each allocate `rounds` slots of s, fill every one with a mark
// of their own (`words` words), and after every `kept` slots check every `stride`-th word
// and the last one, then free them. Returns, per owner, the words found wrong.
std::vector<int> churn(Slab& s, int threads, int rounds, size_t kept, size_t words, size_t stride) {
  std::vector<std::thread> ts;
  std::vector<int> bad(size_t(threads), 0);
  for (int t = 0; t < threads; t++) {
    ts.emplace_back([&, t] {
      std::vector<uint64_t*> held;
      for (int r = 0; r < rounds; r++) {
        auto* p = static_cast<uint64_t*>(s.Allocate());
        const uint64_t mark = (uint64_t(t) << 32) | uint64_t(r);
        for (size_t i = 0; i < words; i++) p[i] = mark;
        held.push_back(p);
        if (held.size() == kept || r + 1 == rounds) {
          for (uint64_t* q : held) {
            for (size_t i = 1; i < words; i += stride) bad[size_t(t)] += q[i] != q[0] || (q[0] >> 32) != uint64_t(t);
            bad[size_t(t)] += q[words - 1] != q[0];
            s.Free(q);
          }
          held.clear();
        }
      }
    });
  }
  for (auto& th : ts) th.join();
  return bad;
}

TEST(SlabConcurrency, OwnersNeverShareASlot) {
  Slab s(96);
  const std::vector<int> bad = churn(s, 4, 2000, 64, 12, 1);
  for (size_t t = 0; t < bad.size(); t++) EXPECT_EQ(bad[t], 0) << t;
}

TEST(SlabConcurrency, TrimNeverTouchesASlotInUse) {
  // Slots of several pages, so that trims give pages back while owners fill and check
  // theirs.
  Slab s(10 << 10);
  std::atomic<bool> done{false};
  std::thread trimmer([&] {
    while (!done.load()) s.Trim();
  });
  const std::vector<int> bad = churn(s, 3, 600, 16, s.SlotSize() / sizeof(uint64_t), 64);
  done = true;
  trimmer.join();
  for (size_t t = 0; t < bad.size(); t++) EXPECT_EQ(bad[t], 0) << t;
}

}  // namespace
}  // namespace platform

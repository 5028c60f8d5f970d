// Several threads take and return buffers of every class while the pool adapts its sizes,
// is drained, and is closed under them. Every buffer must have the length asked for and
// must not be shared with another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "leveldb/util/buffer_pool.h"
#include "platform/random.h"

namespace leveldb::util {
namespace {

TEST(BufferPoolConcurrency, GetPutDrainAndClose) {
  auto p = NewBufferPool(4096);
  std::atomic<int> bad{0};
  std::atomic<int> running{0};
  auto worker = [&](int id) {
    platform::Rand r(id);
    for (int i = 0; i < 3000; i++) {
      size_t n = 1 + size_t(r.Int63() % 40000);
      platform::Bytes b = p->Get(n);
      if (b.size() != n) bad++;
      // Writing the whole buffer makes a buffer handed to two threads a race.
      std::memset(b.data(), id, n);
      if (b[n - 1] != uint8_t(id)) bad++;
      p->Put(std::move(b));
      if (i == 1500 && id == 0) p->drainForTest();
    }
    running--;
  };
  std::vector<std::thread> ts;
  for (int id = 0; id < 4; id++) {
    running++;
    ts.emplace_back(worker, id);
  }
  std::thread closer([&] {
    while (running.load() == 4) std::this_thread::yield();
    p->Close();  // while the other workers still run
  });
  for (auto& t : ts) t.join();
  closer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(p->Get(100).size(), 100u);
}

}  // namespace
}  // namespace leveldb::util

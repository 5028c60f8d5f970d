#include "platform/rwmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Waits until `n` threads are queued for the write lock. Once counted, a writer is inside
// lock() and holds back every thread that does not hold the lock yet.
void awaitWriters(const RWMutex& mu, int n) {
  while (mu.WaitingWriters() != n) std::this_thread::yield();
}

TEST(RWMutex, HolderReadsAgainWhileAWriterWaits) {
  RWMutex mu;
  std::atomic<int> order{0};
  int writerAt = -1;
  mu.lock_shared();
  std::thread writer([&] {
    std::unique_lock lk(mu);
    writerAt = order++;
  });
  awaitWriters(mu, 1);
  mu.lock_shared();  // nested: must not queue behind the writer, which waits for us
  mu.lock_shared();
  int readerAt = order++;
  mu.unlock_shared();
  mu.unlock_shared();
  EXPECT_EQ(mu.WaitingWriters(), 1) << "still held by the outermost acquisition";
  mu.unlock_shared();
  writer.join();
  EXPECT_EQ(readerAt, 0);
  EXPECT_EQ(writerAt, 1);
}

TEST(RWMutex, ReadersHoldItTogether) {
  // A second thread takes the read side while the first holds it: readers never wait for
  // each other.
  RWMutex mu;
  std::shared_lock first(mu);
  std::atomic<bool> in{false};
  std::thread other([&] {
    std::shared_lock lk(mu);
    in = true;
  });
  other.join();  // would never end if the second reader waited for the first
  EXPECT_TRUE(in);
  first.unlock();
  // Once both let go, a writer gets in and the next reader waits for it to leave.
  std::unique_lock w(mu);
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    std::shared_lock lk(mu);
    readerIn = true;
  });
  EXPECT_FALSE(readerIn);
  w.unlock();
  reader.join();
  EXPECT_TRUE(readerIn);
}

TEST(RWMutex, WriterReadsAgain) {
  RWMutex mu;
  std::unique_lock w(mu);
  std::shared_lock r(mu);  // the writer already excludes everyone
  r.unlock();
  w.unlock();
  std::shared_lock again(mu);  // the thread's record of the lock is gone
}

TEST(RWMutex, WritersExcludeReaders) {
  RWMutex mu;
  int64_t a = 0, b = 0;  // equal whenever nobody writes
  std::atomic<bool> bad{false};
  std::vector<std::thread> ts;
  for (int w = 0; w < 2; w++) {
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        std::unique_lock lk(mu);
        a++;
        b++;
      }
    });
  }
  for (int r = 0; r < 3; r++) {
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        std::shared_lock lk(mu);
        std::shared_lock nested(mu);
        if (a != b) bad = true;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(a, 4000);
}

}  // namespace
}  // namespace platform

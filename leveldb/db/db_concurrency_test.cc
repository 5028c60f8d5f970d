// Several writers at once (their puts are merged into shared journal records), readers
// beside them, and a close racing with writers: every put that returned success is found,
// and close always finishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "leveldb/db.h"
#include "leveldb/db/store_testing.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;

// Four threads write disjoint key ranges and now and then read back their own latest put. After a
// clean close, a second open must find all 2400 keys, so the final check relies on what reached
// the directory and not on the first handle's memory.
TEST(DBConcurrency, MergedWritersAndReaders) {
  fs::path dir = testing::tempDir("db_conc");
  opt::Options o;
  // The values alone come to 4 * 600 * 200 = 480000 bytes, more than this 262144-byte buffer, so
  // the load can't fit in one buffer.
  o.WriteBuffer = 256 << 10;
  // Set far above the table count this load can reach, so level 0 doesn't throttle the writers.
  o.WriteL0PauseTrigger = 1000;
  o.WriteL0SlowdownTrigger = 1000;
  {
    auto [db, err] = OpenFile(dir.string(), &o);
    ASSERT_FALSE(err);
    constexpr int kThreads = 4, kPuts = 600;
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; t++) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < kPuts; i++) {
          if (db->Put(platform::Sprintf("t%d-%05d", t, i), std::string(200, char('a' + t)), nullptr)) failures++;
          // The key was acknowledged just above by this same thread, so even "not found" counts as
          // a failure.
          if (i % 50 == 0) {
            std::string v;
            auto gerr = db->Get(platform::Sprintf("t%d-%05d", t, i), nullptr, &v);
            if (gerr) failures++;
          }
        }
      });
    }
    for (auto& th : ts) th.join();
    EXPECT_EQ(failures, 0);
    ASSERT_FALSE(db->Close());
  }
  auto [db, err] = OpenFile(dir.string(), &o);
  ASSERT_FALSE(err);
  for (int t = 0; t < 4; t++) {
    for (int i = 0; i < 600; i++) {
      std::string v;
      ASSERT_FALSE(db->Get(platform::Sprintf("t%d-%05d", t, i), nullptr, &v)) << t << " " << i;
    }
  }
  ASSERT_FALSE(db->Close());
  fs::remove_all(dir);
}

TEST(DBConcurrency, CloseRacingWithWriters) {
  for (int round = 0; round < 4; round++) {
    fs::path dir = testing::tempDir("db_close_race");
    // Each thread appends only to its own inner vector and the outer one never resizes, so no lock
    // is needed; the main thread reads them after the joins.
    std::vector<std::vector<int>> acked(4);
    {
      auto [db, err] = OpenFile(dir.string(), nullptr);
      ASSERT_FALSE(err);
      std::vector<std::thread> ts;
      std::atomic<bool> go{false};
      for (int t = 0; t < 4; t++) {
        ts.emplace_back([&, t] {
          while (!go) std::this_thread::yield();
          // No upper bound: only a failing Put ends the loop, so the joins below depend on Close
          // making later puts return ErrClosed.
          for (int i = 0;; i++) {
            auto perr = db->Put(platform::Sprintf("t%d-%05d", t, i), "v", nullptr);
            if (perr) {
              if (!perr.Is(errors::ErrClosed)) ADD_FAILURE() << perr.message();
              return;
            }
            acked[t].push_back(i);
          }
        });
      }
      go = true;
      // Waits 5, 10, 15, then 20 ms, so that Close lands at a different depth of the workload each
      // round.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 5 * round));
      ASSERT_FALSE(db->Close());
      for (auto& th : ts) th.join();
    }
    auto [db, err] = OpenFile(dir.string(), nullptr);
    ASSERT_FALSE(err);
    for (int t = 0; t < 4; t++) {
      for (int i : acked[t]) {
        std::string v;
        ASSERT_FALSE(db->Get(platform::Sprintf("t%d-%05d", t, i), nullptr, &v)) << t << " " << i;
      }
    }
    ASSERT_FALSE(db->Close());
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace leveldb

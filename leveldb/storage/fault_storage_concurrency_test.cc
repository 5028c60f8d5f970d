#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "leveldb/storage/fault_storage.h"
#include "leveldb/storage/fault_storage_testing.h"

namespace leveldb::storage {
namespace {

// Threads sync their own journals under a rule for a fixed number of failures, while
// another thread arms and clears the remove rule between removes of its own: the counted
// rule fails exactly its number of calls, and every call is either failed and counted as
// injected or reaches the wrapped storage — none is lost or both.
TEST(FaultStorageConcurrency, RulesAndCountsUnderContention) {
  auto base = std::make_shared<testing::recordingStorage>();
  FaultStorage st(base);
  constexpr int kThreads = 4, kSyncs = 250, kFailures = 100, kRemoves = 400;
  st.Fail(FaultOp::Sync, {.types = FileTypeJournal, .times = kFailures});

  std::vector<std::thread> threads;
  std::atomic<int> failedSyncs{0};
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      auto [w, err] = st.Create({FileTypeJournal, t});
      ASSERT_FALSE(err);
      for (int i = 0; i < kSyncs; i++) {
        platform::Error e = w->Sync();
        if (e) {
          EXPECT_TRUE(e.Is(ErrInjected));
          failedSyncs++;
        }
      }
      ASSERT_FALSE(w->Close());
    });
  }
  std::atomic<int> failedRemoves{0};
  threads.emplace_back([&] {
    for (int i = 0; i < kRemoves; i++) {
      if (i % 2 == 0) st.Fail(FaultOp::Remove);
      if (st.Remove({FileTypeTable, 1})) failedRemoves++;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRemoves; i++) st.Clear(FaultOp::Remove);
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(failedSyncs, kFailures);
  EXPECT_EQ(st.Calls(FaultOp::Sync), kThreads * kSyncs);
  EXPECT_EQ(st.Injected(FaultOp::Sync, FileTypeJournal), kFailures);
  EXPECT_EQ(st.Calls(FaultOp::Remove), kRemoves);
  EXPECT_EQ(st.Injected(FaultOp::Remove), failedRemoves);
  int syncsPassed = 0, removesPassed = 0;
  for (const auto& line : base->calls()) {
    syncsPassed += line.starts_with("Sync ");
    removesPassed += line.starts_with("Remove ");
  }
  EXPECT_EQ(syncsPassed, kThreads * kSyncs - kFailures);
  EXPECT_EQ(removesPassed, kRemoves - failedRemoves);
}

}  // namespace
}  // namespace leveldb::storage

// The reference task under load: versions taken and released from several threads while
// commits add and delete tables. Afterwards exactly the tables of the current version are
// on disk.
#include <gtest/gtest.h>

#include <thread>

#include "leveldb/db/store_testing.h"

namespace leveldb {
namespace {

using namespace testing;

TEST(SessionConcurrency, VersionsTakenAndReleasedDuringCommits) {
  storeFixture f;
  ASSERT_FALSE(f.s->create());
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&] {
      std::vector<versionRef> held;
      while (!stop) {
        held.push_back(f.s->version());
        if (held.size() > 3) held.erase(held.begin());  // its reference goes with it
      }
    });
  }
  std::vector<int64_t> all;
  std::shared_ptr<tFile> prev;
  for (int i = 0; i < 120; i++) {
    auto t = f.table({{"k" + std::to_string(i), uint64_t(i + 1)}});
    all.push_back(t->fd.Num);
    auto r = addRec(i % 3, t);
    if (prev) r.delTable((i - 1) % 3, prev->fd.Num);
    ASSERT_FALSE(f.s->commit(&r, false));
    prev = t;
  }
  stop = true;
  for (auto& th : readers) th.join();
  f.sync();
  for (int64_t num : all) EXPECT_EQ(f.exists(num), num == prev->fd.Num) << num;
}

}  // namespace
}  // namespace leveldb

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "leveldb/storage/storage.h"
#include "platform/format.h"

namespace leveldb::storage {
namespace {

// Several threads log, create, write, close, remove, list and take the in-process lock on
// one storage at once. Afterwards every log line is whole, the open-file count is back to
// zero (Close logs no warning), and the lock was never held twice.
TEST(StorageConcurrency, ParallelOperations) {
  char tmpl[] = "/tmp/ts-storage-conc-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto [st, err] = OpenFile(dir, false);
  ASSERT_FALSE(err);
  std::atomic<int> holders{0};
  std::atomic<bool> doubleHeld{false};
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        st->Log(platform::Sprintf("thread %d round %d", t, i));
        FileDesc fd{FileTypeTemp, int64_t(t * kRounds + i)};
        auto [w, cerr] = st->Create(fd);
        if (cerr) continue;
        w->Write(reinterpret_cast<const uint8_t*>("data"), 4).err.Ignore();
        w->Close().Ignore();
        if (i % 3 == 0) st->Remove(fd).Ignore();
        if (i % 10 == 0) st->List(FileTypeAll).err.Ignore();
        auto [lock, lerr] = st->Lock();
        if (!lerr) {
          if (holders.fetch_add(1) != 0) doubleHeld = true;
          holders.fetch_sub(1);
          lock->Unlock();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_FALSE(st->Close());
  EXPECT_FALSE(doubleHeld.load());

  std::ifstream in(dir + "/LOG");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.rfind("===============", 0) == 0) continue;
    EXPECT_EQ(line.find("thread "), 16u) << line;
    EXPECT_EQ(line.find("warning"), std::string::npos) << line;
    lines++;
  }
  EXPECT_EQ(lines, kThreads * kRounds);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace leveldb::storage

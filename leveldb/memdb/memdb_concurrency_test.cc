// One writer and several readers and iterators on one memory table. The writer starts
// from a tiny byte array, so kvData is reallocated many times while readers hold views
// into it; every view obtained earlier must still read the same bytes at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "leveldb/memdb/memdb.h"
#include "platform/format.h"

namespace leveldb::memdb {
namespace {

constexpr int kKeys = 4000;

std::string keyOf(int i) { return platform::Sprintf("key%06d", i); }
// Round r of key i; the writer overwrites every key once, so values change under readers.
std::string valueOf(int i, int round) { return platform::Sprintf("value-%d-%d-", i, round) + std::string(i % 40, 'z'); }

struct heldView {
  std::string_view view;
  std::string want;
};

TEST(MemDBConcurrency, OneWriterManyReadersViewsStayValid) {
  DB db(comparer::DefaultComparer(), 64);
  std::atomic<int> written{0};  // keys [0, written) have been put at least once
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (int round = 0; round < 2; round++) {
      for (int i = 0; i < kKeys; i++) {
        ASSERT_FALSE(db.Put(keyOf(i), valueOf(i, round)));
        if (round == 0) written.store(i + 1, std::memory_order_release);
      }
    }
    done.store(true, std::memory_order_release);
  });

  auto reader = [&](unsigned seed, std::vector<heldView>* held) {
    unsigned x = seed;
    while (!done.load(std::memory_order_acquire)) {
      int n = written.load(std::memory_order_acquire);
      if (n == 0) continue;
      x = x * 1103515245 + 12345;
      int i = static_cast<int>((x >> 8) % n);
      auto [v, err] = db.Get(keyOf(i));
      ASSERT_FALSE(err) << keyOf(i);
      // The value is one of the two rounds; remember the view and what it read now.
      std::string now(v);
      ASSERT_TRUE(now == valueOf(i, 0) || now == valueOf(i, 1)) << now;
      if (held->size() < 2000) held->push_back({v, now});
      auto f = db.Find(keyOf(i));
      ASSERT_FALSE(f.err);
      ASSERT_EQ(f.key, keyOf(i));
      if (held->size() < 2000) held->push_back({f.key, std::string(f.key)});
    }
  };

  // A walker makes at least one pass, even when the writer is done before it starts (a
  // fast build), so views are always held and checked.
  auto walker = [&](std::vector<heldView>* held) {
    do {
      auto it = db.NewIterator(nullptr);
      std::string prev;
      int count = 0;
      for (bool ok = it->First(); ok; ok = it->Next()) {
        std::string k(it->Key());
        if (count > 0) {
          ASSERT_LT(prev, k);  // strictly ascending, no duplicates
        }
        prev = k;
        if (held->size() < 2000 && count % 97 == 0) {
          held->push_back({it->Key(), k});
          held->push_back({it->Value(), std::string(it->Value())});
        }
        count++;
      }
      ASSERT_FALSE(it->Error());
      it->Release();
    } while (!done.load(std::memory_order_acquire));
  };

  std::vector<std::vector<heldView>> held(4);
  std::vector<std::thread> threads;
  threads.emplace_back(reader, 1u, &held[0]);
  threads.emplace_back(reader, 2u, &held[1]);
  threads.emplace_back(walker, &held[2]);
  threads.emplace_back(walker, &held[3]);
  writer.join();
  for (auto& t : threads) t.join();

  EXPECT_EQ(db.Len(), kKeys);
  EXPECT_GT(db.Capacity(), 64);
  size_t checked = 0;
  for (auto& h : held) {
    for (auto& v : h) {
      ASSERT_EQ(v.view, v.want);
      checked++;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace leveldb::memdb

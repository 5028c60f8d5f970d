// Several threads look up, hold, release and delete entries of one cache while its table
// grows and shrinks under them, with namespace evictions in between, and a Close at the
// end. Every handle must show the value of its own key, every value must be released and
// destroyed exactly once, and every onDel function must run exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "leveldb/cache/cache.h"
#include "platform/random.h"

namespace leveldb::cache {
namespace {

struct tally {
  std::atomic<int> made{0};
  std::atomic<int> released{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> doubleReleases{0};
};

struct keyValue final : Value, iterator::Releaser {
  keyValue(uint64_t ns, uint64_t key, tally* t) : ns(ns), key(key), t(t) { t->made++; }
  ~keyValue() override { t->destroyed++; }
  void Release() override {
    if (released.exchange(true)) t->doubleReleases++;
    t->released++;
  }
  const uint64_t ns, key;
  tally* const t;
  std::atomic<bool> released{false};
};

constexpr int kThreads = 4;
constexpr uint64_t kNamespaces = 3;
constexpr uint64_t kKeys = 1500;  // per namespace: enough nodes for a few doublings

TEST(CacheConcurrency, LookupsDeletesAndEvictionsWhileResizing) {
  tally t;
  auto c = NewCache(NewLRU(3000));
  std::atomic<int> onDelRuns{0}, onDelRegistered{0};
  std::atomic<int> wrongValues{0};

  // Phase 0 fills (the table grows), phase 1 mostly deletes and evicts (it shrinks again).
  auto worker = [&](int id, int phase) {
    platform::Rand r(id * 7919 + phase);
    std::vector<std::unique_ptr<Handle>> held;
    for (int i = 0; i < 6000; i++) {
      const uint64_t ns = uint64_t(r.Int63()) % kNamespaces;
      const uint64_t key = uint64_t(r.Int63()) % kKeys;
      const int op = int(r.Int63() % 100);
      if (op < (phase == 0 ? 90 : 30)) {
        auto h = c->Get(ns, key, [&]() -> std::pair<int64_t, std::unique_ptr<Value>> {
          return {1, std::make_unique<keyValue>(ns, key, &t)};
        });
        if (!h) {
          wrongValues++;
          continue;
        }
        auto* v = dynamic_cast<keyValue*>(h->GetValue());
        if (v == nullptr || v->ns != ns || v->key != key || v->released) wrongValues++;
        if (held.size() < 16) held.push_back(std::move(h));
      } else if (phase == 0 || op < 95) {
        onDelRegistered++;
        c->Delete(ns, key, [&] { onDelRuns++; });
      } else {
        c->EvictNS(ns);
      }
      if (!held.empty() && r.Int63() % 3 == 0) {
        size_t j = size_t(r.Int63()) % held.size();
        // Whatever is held still shows its own value.
        auto* v = dynamic_cast<keyValue*>(held[j]->GetValue());
        if (v == nullptr || v->released) wrongValues++;
        held[j]->Release();
        held.erase(held.begin() + std::ptrdiff_t(j));
      }
    }
  };

  for (int phase = 0; phase < 2; phase++) {
    std::vector<std::thread> ts;
    for (int id = 0; id < kThreads; id++) ts.emplace_back(worker, id, phase);
    for (auto& th : ts) th.join();
    if (phase == 0) {
      c->waitResizesForTest();
      EXPECT_GE(c->tableStateForTest().buckets, 64u) << "the table grew";
    }
  }
  // Everything the LRU still keeps goes; deleting what is left empties the table.
  c->EvictAll();
  c->waitResizesForTest();
  EXPECT_EQ(c->Nodes(), 0);
  EXPECT_EQ(c->Size(), 0);
  EXPECT_EQ(c->tableStateForTest().buckets, 16u) << "the table shrank back";

  // A last round of entries, some held across the Close.
  std::vector<std::unique_ptr<Handle>> held;
  for (uint64_t k = 0; k < 40; k++) {
    auto h = c->Get(0, k, [&]() -> std::pair<int64_t, std::unique_ptr<Value>> {
      return {1, std::make_unique<keyValue>(0, k, &t)};
    });
    if (k % 2 == 0) held.push_back(std::move(h));
  }
  std::thread closer([&] { EXPECT_FALSE(c->Close()); });
  std::thread releaser([&] { held.clear(); });
  closer.join();
  releaser.join();
  c.reset();

  EXPECT_EQ(wrongValues, 0);
  EXPECT_EQ(t.doubleReleases, 0);
  EXPECT_EQ(t.released, t.made);
  EXPECT_EQ(t.destroyed, t.made);
  EXPECT_EQ(onDelRuns, onDelRegistered);
}

}  // namespace
}  // namespace leveldb::cache

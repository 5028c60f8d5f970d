#include "leveldb/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/chan.h"

namespace leveldb::cache {
namespace {

// What happened to the values a test made.
struct tally {
  std::atomic<int> made{0};
  std::atomic<int> released{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> releasedAfterDestroyed{0};  // must stay 0
};

// A cached value that records its release and its destruction.
struct testValue final : Value, iterator::Releaser {
  testValue(int64_t v, tally* t) : v(v), t(t) { t->made++; }
  ~testValue() override { t->destroyed++; }
  void Release() override {
    t->released++;
    releases++;
  }
  const int64_t v;
  tally* const t;
  int releases = 0;
};

SetFunc setTo(int64_t v, tally* t, int64_t size = 1) {
  return [=]() -> std::pair<int64_t, std::unique_ptr<Value>> { return {size, std::make_unique<testValue>(v, t)}; };
}

int64_t valueOf(const std::unique_ptr<Handle>& h) {
  auto* v = h ? dynamic_cast<testValue*>(h->GetValue()) : nullptr;
  return v ? v->v : -1;
}

// Whether (ns, key) is present, without making it.
bool has(Cache& c, uint64_t ns, uint64_t key) { return c.Get(ns, key, nullptr) != nullptr; }

TEST(Cache, Murmur32) {
  // Known answers of the bucket hash (seed 0xf00), worked out independently.
  struct Case {
    uint64_t ns, key;
    uint32_t want;
  } cases[] = {
      {0, 0, 0x95ed5d2a},
      {0, 1, 0x2eafeb6f},
      {1, 0, 0xa474d18e},
      {7, 4096, 0x566124d6},
      {0x0123456789abcdef, 0xfedcba9876543210, 0xd7d6383f},
      {~0ull, ~0ull, 0x401a3904},
  };
  for (const auto& c : cases) EXPECT_EQ(murmur32(c.ns, c.key, 0xf00), c.want) << c.ns << " " << c.key;
}

TEST(Cache, GetThatMakesNothingLeavesNoNode) {
  struct Case {
    const char* name;
    bool withSetFunc;  // a setFunc that answers "nothing"
  } cases[] = {{"no setFunc", false}, {"setFunc without value", true}};
  for (const auto& tc : cases) {
    auto c = NewCache(NewLRU(100));
    int calls = 0;
    SetFunc none = [&]() -> std::pair<int64_t, std::unique_ptr<Value>> {
      calls++;
      return {5, nullptr};
    };
    EXPECT_EQ(c->Get(1, 2, tc.withSetFunc ? none : nullptr), nullptr) << tc.name;
    EXPECT_EQ(calls, tc.withSetFunc ? 1 : 0) << tc.name;
    EXPECT_EQ(c->Nodes(), 0) << tc.name;
    EXPECT_EQ(c->Size(), 0) << tc.name;
  }
}

TEST(Cache, ValueLivesWhileHeldOrKept) {
  struct Case {
    const char* name;
    std::shared_ptr<Cacher> cacher;
    bool keptAfterRelease;
  } cases[] = {
      {"no cacher", nullptr, false},
      {"LRU", NewLRU(100), true},
  };
  for (const auto& tc : cases) {
    tally t;
    auto c = NewCache(tc.cacher);
    auto h1 = c->Get(3, 4, setTo(34, &t, 7));
    ASSERT_NE(h1, nullptr) << tc.name;
    int unexpected = 0;
    SetFunc other = [&]() -> std::pair<int64_t, std::unique_ptr<Value>> {
      unexpected++;
      return {1, std::make_unique<testValue>(0, &t)};
    };
    auto h2 = c->Get(3, 4, other);
    EXPECT_EQ(unexpected, 0) << tc.name << ": a present value is not made again";
    EXPECT_EQ(h2->GetValue(), h1->GetValue()) << tc.name;
    EXPECT_EQ(valueOf(h2), 34) << tc.name;
    EXPECT_EQ(c->Nodes(), 1) << tc.name;
    EXPECT_EQ(c->Size(), 7) << tc.name;

    h1->Release();
    h1->Release();  // a second release drops nothing more
    EXPECT_EQ(t.released, 0) << tc.name << ": h2 still holds the value";
    EXPECT_EQ(h1->GetValue(), nullptr) << tc.name;
    EXPECT_EQ(valueOf(h2), 34) << tc.name;
    h2.reset();  // destruction releases

    EXPECT_EQ(c->Nodes(), tc.keptAfterRelease ? 1 : 0) << tc.name;
    EXPECT_EQ(c->Size(), tc.keptAfterRelease ? 7 : 0) << tc.name;
    EXPECT_EQ(t.released, tc.keptAfterRelease ? 0 : 1) << tc.name;
    EXPECT_EQ(t.destroyed, tc.keptAfterRelease ? 0 : 1) << tc.name;
    EXPECT_EQ(has(*c, 3, 4), tc.keptAfterRelease) << tc.name;
  }
}

TEST(Cache, ConcurrentGetsOfAMissingKeyLoadOnce) {
  tally t;
  auto c = NewCache(nullptr);
  platform::Chan<int> entered(1), proceed(0);
  std::atomic<int> calls{0};
  auto slowSet = [&]() -> std::pair<int64_t, std::unique_ptr<Value>> {
    calls++;
    entered.Send(1);
    (void)proceed.Recv();
    return {1, std::make_unique<testValue>(9, &t)};
  };
  std::unique_ptr<Handle> first, second;
  std::thread a([&] { first = c->Get(0, 5, slowSet); });
  ASSERT_EQ(entered.Recv(), 1);
  std::thread b([&] { second = c->Get(0, 5, slowSet); });
  // Once b holds a reference to the node, it can only go on through the node's mutex,
  // which a holds while it loads.
  while (c->refsForTest(0, 5) != 2) std::this_thread::yield();
  ASSERT_TRUE(proceed.Send(1));
  a.join();
  b.join();
  EXPECT_EQ(calls, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetValue(), second->GetValue());
  EXPECT_EQ(t.made, 1);
}

TEST(Cache, LRUKeepsWhatFitsInRecentOrder) {
  tally t;
  auto c = NewCache(NewLRU(10));
  // Larger than the whole capacity: handed out, never kept.
  auto big = c->Get(1, 100, setTo(100, &t, 11));
  EXPECT_EQ(valueOf(big), 100);
  big.reset();
  EXPECT_FALSE(has(*c, 1, 100));
  EXPECT_EQ(t.released, 1);

  // Exactly the capacity fits, and leaves once anything else comes in.
  c->Get(1, 0, setTo(0, &t, 10)).reset();
  EXPECT_TRUE(has(*c, 1, 0));
  for (uint64_t k = 1; k <= 4; k++) c->Get(1, k, setTo(int64_t(k), &t, 3)).reset();
  // Keys 1..4 of size 3 each: only the three most recent fit.
  EXPECT_FALSE(has(*c, 1, 0));
  EXPECT_FALSE(has(*c, 1, 1));
  // Looking key 2 up makes it the most recent; the next insertion evicts key 3.
  EXPECT_TRUE(has(*c, 1, 2));
  c->Get(1, 5, setTo(5, &t, 3)).reset();
  EXPECT_FALSE(has(*c, 1, 3));
  for (uint64_t k : {2, 4, 5}) EXPECT_TRUE(has(*c, 1, k)) << k;
  EXPECT_EQ(c->Nodes(), 3);
  EXPECT_EQ(c->Size(), 9);
}

// A large list leaves entries near its front where they are on lookups; an entry that is
// looked up over and over must still never reach the back while new entries stream in.
TEST(Cache, LRUNeverEvictsAnEntryInSteadyUse) {
  tally t;
  constexpr int64_t kCapacity = 64;
  auto c = NewCache(NewLRU(kCapacity));
  for (uint64_t k = 0; k < kCapacity; k++) c->Get(1, k, setTo(int64_t(k), &t)).reset();
  for (uint64_t k = kCapacity; k < 20 * kCapacity; k++) {
    ASSERT_TRUE(has(*c, 1, 0)) << "evicted after " << k - kCapacity << " insertions";
    c->Get(1, k, setTo(int64_t(k), &t)).reset();
  }
  // The stream itself went through in order: the oldest of it left first.
  EXPECT_FALSE(has(*c, 1, 1));
  EXPECT_FALSE(has(*c, 1, 19 * kCapacity - 1));
  EXPECT_TRUE(has(*c, 1, 20 * kCapacity - 1));
  EXPECT_EQ(c->Nodes(), kCapacity);
}

// Lookups of entries deep in a large list move them to the front in the order they were
// made, even when many wait to be moved together: the next evictions take exactly the
// least recent.
TEST(Cache, LRUEvictsInLookupOrder) {
  tally t;
  constexpr uint64_t kCapacity = 64, kLooked = 20, kNew = 54;
  auto c = NewCache(NewLRU(int64_t(kCapacity)));
  for (uint64_t k = 0; k < kCapacity; k++) c->Get(1, k, setTo(int64_t(k), &t)).reset();
  // Keys 0..19 were the least recent; now they are the most recent, 19 first.
  for (uint64_t k = 0; k < kLooked; k++) ASSERT_TRUE(has(*c, 1, k));
  // 54 new entries push out the 44 untouched ones, then the 10 least recently looked up.
  for (uint64_t k = 100; k < 100 + kNew; k++) c->Get(1, k, setTo(int64_t(k), &t)).reset();
  constexpr uint64_t kLookedEvicted = kNew - (kCapacity - kLooked);  // 0..9
  for (uint64_t k = 0; k < kCapacity; k++) {
    const bool kept = k >= kLookedEvicted && k < kLooked;
    EXPECT_EQ(c->refsForTest(1, k) >= 0, kept) << "key " << k;
  }
  EXPECT_EQ(c->Nodes(), int32_t(kCapacity));
}

TEST(Cache, Delete) {
  struct Case {
    const char* name;
    bool present;
    bool held;     // a handle is held across the Delete
    bool closed;   // the cache is closed first (weakly, so the value is untouched)
    bool want;
    int onDelAtOnce;
  } cases[] = {
      {"held value", true, true, false, true, 0},
      {"kept value nobody holds", true, false, false, true, 1},
      {"missing key", false, false, false, false, 1},
      {"closed cache", true, true, true, false, 0},
  };
  for (const auto& tc : cases) {
    tally t;
    auto c = NewCache(NewLRU(100));
    std::unique_ptr<Handle> h;
    if (tc.present) h = c->Get(2, 8, setTo(28, &t));
    if (!tc.held) h.reset();
    if (tc.closed) {
      ASSERT_FALSE(c->CloseWeak());
    }
    int onDel = 0;
    EXPECT_EQ(c->Delete(2, 8, [&] { onDel++; }), tc.want) << tc.name;
    EXPECT_EQ(onDel, tc.onDelAtOnce) << tc.name;
    if (!tc.held) continue;
    EXPECT_EQ(valueOf(h), 28) << tc.name << ": the holder keeps the value";
    EXPECT_EQ(t.released, 0) << tc.name;
    h.reset();
    if (tc.closed) {
      EXPECT_EQ(onDel, 0) << tc.name;
      continue;
    }
    // Banned: the LRU did not keep it, so the last release deleted it.
    EXPECT_EQ(onDel, 1) << tc.name;
    EXPECT_EQ(t.released, 1) << tc.name;
    EXPECT_EQ(t.destroyed, 1) << tc.name;
    EXPECT_EQ(c->Nodes(), 0) << tc.name;
    EXPECT_FALSE(has(*c, 2, 8)) << tc.name;
  }
}

// Blocks every background fill of a new generation until the test lets it go.
struct resizeGate {
  platform::Chan<int> started{1}, proceed{0};
  void install(Cache& c) {
    c.setResizeHookForTest([this] {
      started.Send(1);
      (void)proceed.Recv();
    });
  }
  // Waits for the next resize to start; the fill stays blocked until release().
  void awaitStart() { ASSERT_EQ(started.Recv(), 1); }
  void release() { ASSERT_TRUE(proceed.Send(1)); }
};

void expectAll(Cache& c, uint64_t ns, const std::vector<uint64_t>& keys, const char* when) {
  for (uint64_t k : keys) {
    auto h = c.Get(ns, k, nullptr);
    ASSERT_NE(h, nullptr) << when << ": key " << k;
    EXPECT_EQ(valueOf(h), int64_t(k)) << when;
  }
}

TEST(Cache, GrowsAndShrinksKeepingEveryNodeReachable) {
  tally t;
  auto c = NewCache(NewLRU(1 << 20));
  resizeGate gate;
  gate.install(*c);
  std::vector<uint64_t> keys;
  for (uint64_t k = 0; k < 511; k++) {
    c->Get(1, k, setTo(int64_t(k), &t)).reset();
    keys.push_back(k);
  }
  EXPECT_EQ(c->tableStateForTest().buckets, 16u);

  // The 512th node reaches the threshold of 16 × 32 nodes.
  c->Get(1, 511, setTo(511, &t)).reset();
  keys.push_back(511);
  gate.awaitStart();
  auto st = c->tableStateForTest();
  EXPECT_EQ(st.buckets, 32u);
  EXPECT_TRUE(st.filling);
  // Mid-resize: every lookup builds the slot it needs from the old generation.
  expectAll(*c, 1, keys, "growing");
  c->Get(1, 512, setTo(512, &t)).reset();
  keys.push_back(512);
  gate.release();
  c->waitResizesForTest();
  EXPECT_FALSE(c->tableStateForTest().filling);
  expectAll(*c, 1, keys, "grown");
  EXPECT_EQ(c->Nodes(), 513);

  // 32 buckets shrink below 16 nodes.
  while (keys.size() > 16) {
    ASSERT_TRUE(c->Delete(1, keys.back(), nullptr));
    keys.pop_back();
  }
  EXPECT_EQ(c->tableStateForTest().buckets, 32u);
  ASSERT_TRUE(c->Delete(1, keys.back(), nullptr));
  keys.pop_back();
  gate.awaitStart();
  st = c->tableStateForTest();
  EXPECT_EQ(st.buckets, 16u);
  EXPECT_TRUE(st.filling);
  expectAll(*c, 1, keys, "shrinking");
  gate.release();
  c->waitResizesForTest();
  EXPECT_FALSE(c->tableStateForTest().filling);
  expectAll(*c, 1, keys, "shrunk");
  EXPECT_EQ(c->Nodes(), 15);
  EXPECT_EQ(t.released, 513 - 15);
}

// Holds the first operation on one key right after it loaded the current generation.
struct headPause {
  explicit headPause(uint64_t key) : key(key) {}
  const uint64_t key;
  std::atomic<bool> taken{false};
  platform::Chan<int> loaded{1}, go{0};
  void maybeWait(uint64_t k) {
    if (k != key || taken.exchange(true)) return;
    loaded.Send(1);
    (void)go.Recv();
  }
};

TEST(Cache, OperationsOnAReplacedGenerationRetry) {
  tally t;
  auto c = NewCache(NewLRU(1 << 20));
  resizeGate gate;
  gate.install(*c);
  std::vector<uint64_t> keys;
  for (uint64_t k = 0; k < 511; k++) {
    c->Get(1, k, setTo(int64_t(k), &t)).reset();
    keys.push_back(k);
  }
  // Key 7 is deleted while held: its last release deletes it.
  auto held = c->Get(1, 7, nullptr);
  ASSERT_TRUE(c->Delete(1, 7, nullptr));
  // Both operations load the 16-bucket generation and wait.
  headPause insert(1000), remove(7);
  c->setHeadHookForTest([&](uint64_t, uint64_t key) {
    insert.maybeWait(key);
    remove.maybeWait(key);
  });
  std::thread inserter([&] { c->Get(1, 1000, setTo(1000, &t)).reset(); });
  ASSERT_EQ(insert.loaded.Recv(), 1);
  std::thread releaser([&] { held->Release(); });
  ASSERT_EQ(remove.loaded.Recv(), 1);

  c->Get(1, 511, setTo(511, &t)).reset();  // grows to 32 buckets
  keys.push_back(511);
  gate.awaitStart();
  // Every slot of the new generation is built now, so every old bucket is frozen.
  std::vector<uint64_t> others;
  for (uint64_t k : keys) {
    if (k != 7) others.push_back(k);
  }
  expectAll(*c, 1, others, "growing");
  ASSERT_TRUE(insert.go.Send(1));
  ASSERT_TRUE(remove.go.Send(1));
  inserter.join();
  releaser.join();
  gate.release();
  c->waitResizesForTest();

  expectAll(*c, 1, {1000}, "inserted through a frozen bucket");
  EXPECT_FALSE(has(*c, 1, 7)) << "deleted through a frozen bucket";
  EXPECT_EQ(t.released, 1);
  EXPECT_EQ(c->Nodes(), 512);
}

TEST(Cache, OverflowingBucketsGrowTheTable) {
  tally t;
  auto c = NewCache(NewLRU(1 << 20));
  // Keys that all land in bucket 0 of the first generation.
  std::vector<uint64_t> keys;
  for (uint64_t k = 0; keys.size() < 160; k++) {
    if ((murmur32(0, k, 0xf00) & 15) == 0) keys.push_back(k);
  }
  // A bucket overflows from its 33rd node on; 128 overflowing nodes force growth.
  for (size_t i = 0; i < 159; i++) c->Get(0, keys[i], setTo(int64_t(keys[i]), &t)).reset();
  EXPECT_EQ(c->tableStateForTest().buckets, 16u);
  c->Get(0, keys[159], setTo(int64_t(keys[159]), &t)).reset();
  EXPECT_EQ(c->tableStateForTest().buckets, 32u);
  c->waitResizesForTest();
  expectAll(*c, 0, keys, "grown");
}

TEST(Cache, Evictions) {
  tally t;
  auto c = NewCache(NewLRU(100));
  for (uint64_t ns : {1, 2}) {
    for (uint64_t k = 0; k < 3; k++) c->Get(ns, k, setTo(int64_t(k), &t)).reset();
  }
  auto held = c->Get(1, 0, nullptr);
  c->EvictNS(1);
  EXPECT_EQ(t.released, 2) << "namespace 1 leaves, except what is held";
  EXPECT_EQ(valueOf(held), 0);
  EXPECT_FALSE(has(*c, 1, 1));
  for (uint64_t k = 0; k < 3; k++) EXPECT_TRUE(has(*c, 2, k)) << k;
  held.reset();
  EXPECT_FALSE(has(*c, 1, 0)) << "evicted, so not kept after its last release";

  c->EvictAll();
  EXPECT_EQ(c->Nodes(), 0);
  EXPECT_EQ(t.released, 6);
}

TEST(Cache, EndOfCache) {
  struct Case {
    const char* name;
    int how;  // 0: Close, 1: CloseWeak, 2: dropped without closing
    int destroyedOnceOwnerLetGo;  // handles still keep the cache alive then
    int releasedAtEnd;
    int onDelAtEnd;
  } cases[] = {
      {"Close", 0, 3, 3, 1},
      {"CloseWeak", 1, 0, 0, 0},
      {"dropped", 2, 0, 3, 1},
  };
  for (const auto& tc : cases) {
    tally t;
    auto c = NewCache(NewLRU(100));
    c->Get(0, 1, setTo(1, &t)).reset();  // kept by the LRU only
    auto held = c->Get(0, 2, setTo(2, &t));
    auto deleted = c->Get(0, 3, setTo(3, &t));
    int onDel = 0;
    ASSERT_TRUE(c->Delete(0, 3, [&] { onDel++; }));  // waits for `deleted`
    switch (tc.how) {
      case 0:
        EXPECT_FALSE(c->Close()) << tc.name;
        EXPECT_EQ(held->GetValue(), nullptr) << tc.name;
        break;
      case 1:
        EXPECT_FALSE(c->CloseWeak()) << tc.name;
        EXPECT_EQ(valueOf(held), 2) << tc.name << ": values in use stay valid";
        break;
    }
    if (tc.how != 2) {
      EXPECT_EQ(t.released, tc.releasedAtEnd) << tc.name;
      EXPECT_EQ(onDel, tc.onDelAtEnd) << tc.name;
      EXPECT_EQ(c->Get(0, 4, setTo(4, &t)), nullptr) << tc.name;
      EXPECT_FALSE(c->Delete(0, 2, [&] { onDel++; })) << tc.name;
      c->EvictAll();
    }
    // The handles keep the cache alive after its owner lets go.
    c.reset();
    EXPECT_EQ(t.destroyed, tc.destroyedOnceOwnerLetGo) << tc.name;
    held.reset();
    deleted.reset();
    EXPECT_EQ(t.released, tc.releasedAtEnd) << tc.name;
    EXPECT_EQ(onDel, tc.onDelAtEnd) << tc.name;
    EXPECT_EQ(t.destroyed, 3) << tc.name;
  }
}

TEST(Cache, NestedReadLockWhileCloseWaits) {
  tally t;
  auto c = NewCache(NewLRU(1));
  c->Get(0, 1, setTo(1, &t)).reset();  // kept by the LRU
  std::shared_lock outer(c->mutexForTest());
  std::thread closer([&] { EXPECT_FALSE(c->Close()); });
  while (c->mutexForTest().WaitingWriters() != 1) std::this_thread::yield();
  // A writer is queued. This thread still reads: the Get and the eviction of key 1 that
  // it causes (a handle release inside the LRU) take the read lock again.
  auto h = c->Get(0, 2, setTo(2, &t));
  EXPECT_EQ(valueOf(h), 2);
  EXPECT_EQ(t.released, 1) << "key 1 was evicted and deleted";
  outer.unlock();
  closer.join();
  EXPECT_EQ(t.released, 2);
}

// A cacher that remembers the nodes it was shown.
struct recordingCacher final : Cacher {
  std::vector<Node*> seen;
  int64_t Capacity() override { return 0; }
  void SetCapacity(int64_t) override {}
  void Promote(Node* n) override { seen.push_back(n); }
  void Ban(Node*) override {}
  void Evict(Node*) override {}
  void EvictNS(uint64_t) override {}
  void EvictAll() override {}
  platform::Error Close() override { return {}; }
};

TEST(CacheDeathTest, GetHandleOnZeroRef) {
  EXPECT_DEATH(
      {
        tally t;
        auto rec = std::make_shared<recordingCacher>();
        auto c = NewCache(rec);
        auto h = c->Get(0, 1, setTo(1, &t));
        (void)c->CloseWeak();
        h.reset();  // count 0; a closed cache keeps the node
        (void)rec->seen.back()->GetHandle();
      },
      "BUG: Node.GetHandle on zero ref");
}

}  // namespace
}  // namespace leveldb::cache

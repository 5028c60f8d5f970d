/*
 * These tests pin down how the pool sorts buffers into classes, counts requests and adapts its
 * allocation sizes. They observe it from outside, through the capacity of returned buffers and the
 * counter text of String(), so a change to either the bookkeeping or the text format shows up
 * here. Within a test the calls build on each other: counters and learnt sizes accumulate in one
 * pool. Slab trimming is checked on idleWatch alone, without a pool or waiting.
 */
#include "leveldb/util/buffer_pool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace leveldb::util {
namespace {

using platform::Bytes;

// The length stays 0, which is enough because Put picks the class by capacity.
Bytes withCapacity(size_t capacity) {
  Bytes b;
  b.reserve(capacity);
  return b;
}

// Base 4096 gives limits of 1024, 2048, 8192 and 16384. Class 0 is tested first and takes 2049 to
// 4096, which would otherwise fall into class 3. The rows sit on both sides of each limit.
TEST(BufferPool, SizeClasses) {
  auto p = NewBufferPool(4096);
  struct Case {
    size_t n;
    int want;
  } cases[] = {
      {0, 1},     {1, 1},     {1024, 1},  {1025, 2},  {2048, 2},  {2049, 0},
      {4096, 0},  {4097, 3},  {8192, 3},  {8193, 4},  {16384, 4}, {16385, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(p->classForTest(c.n), c.want) << c.n;
}

// All steps share one pool and `kept`, so their order matters: each expected text includes the
// counts of the steps before it.
TEST(BufferPool, GetAndPutCounters) {
  auto p = NewBufferPool(4096);
  const std::string counters0 = "BufferPool{B·4096 Z·[0 0 0 0 0] Zm·[0 0 0 0 0] Zh·[0 0 0 0 0] ";
  EXPECT_EQ(p->String(), counters0 + "G·0 P·0 H·0 <·0 =·0 >·0 M·0}");
  Bytes kept;
  struct Step {
    const char* name;
    std::function<void()> run;
    std::string want;
  } steps[] = {
      {"class 0 miss: a new buffer of the base capacity",
       [&] {
         kept = p->Get(3000);
         EXPECT_EQ(kept.size(), 3000u);
         EXPECT_EQ(kept.capacity(), 4096u);
       },
       counters0 + "G·1 P·0 H·0 <·0 =·0 >·0 M·1}"},
      {"put by capacity into class 0", [&] { p->Put(std::move(kept)); }, counters0 + "G·1 P·1 H·0 <·0 =·0 >·0 M·1}"},
      {"a pooled buffer longer than asked is cut",
       [&] {
         // The spare 1596 bytes are fewer than the 2500 asked for, so this counts as a lesser
         // buffer and not as a half.
         kept = p->Get(2500);
         EXPECT_EQ(kept.size(), 2500u);
         EXPECT_EQ(kept.capacity(), 4096u);
         p->Put(std::move(kept));
       },
       counters0 + "G·2 P·2 H·0 <·1 =·0 >·0 M·1}"},
      {"exactly its capacity",
       [&] {
         kept = p->Get(4096);
         EXPECT_EQ(kept.size(), 4096u);
       },
       counters0 + "G·3 P·2 H·0 <·1 =·1 >·0 M·1}"},
      {"a pooled buffer too small is dropped",
       [&] {
         p->Put(withCapacity(3000));
         // Finding a buffer that is too small raises the greater count but not the miss count;
         // only the second Get, on an empty queue, is a miss.
         Bytes b = p->Get(3500);
         EXPECT_EQ(b.capacity(), 4096u);
         p->Get(3500);  // the queue is empty again
       },
       counters0 + "G·5 P·3 H·0 <·1 =·1 >·1 M·2}"},
      {"class 1: at least twice as large goes back to the queue",
       [&] {
         p->Put(withCapacity(1024));
         // 1024 - 100 = 924 spare bytes is at least 100, so the request gets its own buffer and
         // the half counter of class 1 goes to 1.
         EXPECT_EQ(p->Get(100).capacity(), 100u);
         EXPECT_EQ(p->Get(1000).capacity(), 1024u) << "it was put back";
       },
       "BufferPool{B·4096 Z·[0 0 0 0 0] Zm·[0 0 0 0 0] Zh·[1 0 0 0 0] G·7 P·4 H·1 <·2 =·1 >·1 M·2}"},
      {"class 3: the first miss sets the allocation size, a larger one counts",
       [&] {
         p->Put(p->Get(5000));  // capacity 5000
         // The pooled 5000 is too small but matches the class size, so it returns to the queue.
         // The request exceeds 5000 and adds the one to Zm.
         EXPECT_EQ(p->Get(6000).capacity(), 6000u);
         EXPECT_EQ(p->Get(4500).capacity(), 5000u) << "the smaller pooled one was kept";
         EXPECT_EQ(p->Get(4500).capacity(), 5000u) << "new buffers get the class size";
       },
       "BufferPool{B·4096 Z·[0 0 5000 0 0] Zm·[0 0 1 0 0] Zh·[1 0 0 0 0] G·11 P·5 H·1 <·3 =·1 >·2 M·4}"},
  };
  for (auto& s : steps) {
    s.run();
    EXPECT_EQ(p->String(), s.want) << s.name;
  }
}

TEST(BufferPool, AllocationSizesFollowDemand) {
  auto p = NewBufferPool(4096);
  // Class 4 (8193..16384): 20 requests above the size raise it.
  EXPECT_EQ(p->Get(9000).capacity(), 9000u);
  // No buffer is put back in this half of the test, so each Get misses and its capacity reveals
  // the current class size.
  EXPECT_EQ(p->Get(8500).capacity(), 9000u);
  for (int i = 0; i < 19; i++) EXPECT_EQ(p->Get(10000).capacity(), 10000u);
  EXPECT_EQ(p->Get(8500).capacity(), 9000u) << "19 misses are not enough";
  // This twentieth larger request stores 10000 as the size and clears the miss counter, hence the
  // zeros in the final text.
  p->Get(10000);
  EXPECT_EQ(p->Get(8500).capacity(), 10000u);

  // Class 5 (> 16384): 20 requests for at most half a pooled buffer lower it, and that
  // buffer goes.
  p->Put(withCapacity(40000));
  // 40000 is more than twice 17000, so the buffer is taken and put back 19 times. The twentieth
  // request sets the size to 40000 / 2 and lets the buffer go.
  for (int i = 0; i < 19; i++) EXPECT_EQ(p->Get(17000).capacity(), 17000u);
  EXPECT_EQ(p->Get(17000).capacity(), 17000u);
  EXPECT_EQ(p->Get(17000).capacity(), 20000u) << "queue empty: a new buffer of the halved size";
  EXPECT_EQ(p->String(),
            "BufferPool{B·4096 Z·[0 0 0 10000 20000] Zm·[0 0 0 0 0] Zh·[0 0 0 0 0] G·45 P·1 H·20 <·0 =·0 >·0 M·25}");
}

TEST(BufferPool, DrainTakesOneBufferPerClass) {
  auto p = NewBufferPool(4096);
  for (int i = 0; i < 2; i++) {
    p->Put(withCapacity(4096));
    p->Put(withCapacity(1024));
  }
  p->drainForTest();
  for (size_t n : {4096, 1024}) {
    // A capacity equal to n alone would not prove a pooled buffer was used, since a new one has
    // the same capacity; the two equal counts and two misses checked below do.
    EXPECT_EQ(p->Get(n).capacity(), n);  // the one left
    p->Get(n);                           // then a miss
  }
  EXPECT_NE(p->String().find("=·2 >·0 M·2}"), std::string::npos) << p->String();
}

TEST(BufferPool, SlabsAreTrimmedOnceThePoolIsIdle) {
  // Each row: the pool's request count at a drain period, whether the drain dropped a
  // buffer, and whether the slabs are trimmed then.
  struct period {
    uint32_t gets;
    bool dropped, trim;
  };
  const period periods[] = {
      {5, true, false},   // requests came in this period: busy
      {5, true, true},    // a whole period without one: what was dropped goes back
      {5, true, true},    // the pool empties over further periods; each drop goes back
      {5, false, false},  // empty and trimmed: nothing more to do
      {5, false, false},  //
      {9, false, false},  // busy again
      {9, false, true},   // idle again: trimmed once, even with nothing dropped
      {9, false, false},  //
  };
  // The watch starts with a count of 0, so the first row's 5 already reads as new requests.
  idleWatch w;
  for (size_t i = 0; i < std::size(periods); i++) {
    EXPECT_EQ(w.tick(periods[i].gets, periods[i].dropped), periods[i].trim) << "period " << i;
  }
}

TEST(BufferPool, AfterClose) {
  auto p = NewBufferPool(4096);
  p->Put(withCapacity(4096));
  p->Close();
  p->Close();
  const std::string before = p->String();
  // Before Close this request would have received the pooled 4096 bytes. Closed pools return
  // before touching any counter, which keeps the text equal to `before`.
  Bytes b = p->Get(3000);
  EXPECT_EQ(b.size(), 3000u);
  EXPECT_EQ(b.capacity(), 3000u) << "closed: not pooled, nothing learnt";
  p->Put(std::move(b));
  EXPECT_EQ(p->String(), before);
}

TEST(BufferPool, AbsentPool) {
  EXPECT_EQ(String(static_cast<const BufferPool*>(nullptr)), "<nil>");
  Bytes b = PoolGet(nullptr, 10);
  EXPECT_EQ(b.size(), 10u);
  PoolPut(nullptr, std::move(b));
  auto p = NewBufferPool(4096);
  // The inner call allocates 4096 bytes as a class 0 miss; putting that buffer back lets the next
  // Get reuse it as a lesser buffer.
  PoolPut(p.get(), PoolGet(p.get(), 3000));
  EXPECT_EQ(p->Get(3000).capacity(), 4096u);
  EXPECT_NE(p->String().find("G·2 P·1 H·0 <·1 =·0 >·0 M·1}"), std::string::npos) << p->String();
}

TEST(BufferPoolDeathTest, NonPositiveBaseline) {
  // The threadsafe style runs the death test in a freshly started process instead of continuing
  // from a bare fork, which matters because pools start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(NewBufferPool(0), "baseline can't be <= 0");
  EXPECT_DEATH(NewBufferPool(-1), "baseline can't be <= 0");
}

}  // namespace
}  // namespace leveldb::util

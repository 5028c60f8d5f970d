// leveldb/util/buffer_pool.h — a pool of byte buffers in six size classes around a base
// size, from which table readers draw block buffers.
//
// Class 0 holds buffers of the base size (lengths base/2 < n <= base: a whole block with
// its trailer when the base is block size + 5); classes 1 to 5 hold buffers up to base/4,
// base/2, 2 × base, 4 × base and larger. Each class keeps at most a few buffers (2, 2, 4,
// 4, 2 and 1). Classes 1 to 5 learn the capacity to allocate new buffers with from
// demand: 20 requests larger than it raise it, 20 requests of at most half a pooled
// buffer lower it. A background task drops one buffer per class every 2 seconds, so an
// idle store's pool empties. This pool is the one layer that keeps buffers for reuse: a
// dropped buffer of a block's size (4 to 64 KiB) goes back to its slab (platform/slab.h),
// which only places buffers, and once a whole drain period passes without a request the
// drain task trims the slabs, so that the memory of the dropped buffers goes back to the
// system (idleWatch below says when).
//
// Example:
//   auto pool = util::NewBufferPool(4096 + 5);
//   platform::Bytes b = pool->Get(3000);   // length 3000, capacity 4101
//   // ... fill b, use it ...
//   pool->Put(std::move(b));               // offered back to class 0
//   pool->Close();                         // later Gets allocate, Puts drop
//
// Code that may have no pool calls PoolGet / PoolPut, which allocate and drop for a null
// pool.
//
// Concurrency: every operation is safe from any number of threads.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "platform/bytes.h"
#include "platform/chan.h"
#include "platform/thread_annotations.h"

namespace leveldb::util {

class BufferPool {
 public:
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  // Closes the pool and waits for its drain task to end.
  ~BufferPool();

  // A buffer of length n (its bytes are unspecified). Taken from the pool when a pooled
  // buffer fits, else newly allocated; after Close always newly allocated.
  platform::Bytes Get(size_t n);
  // Offers b to the class of its capacity; dropped when that class is full or the pool is
  // closed.
  void Put(platform::Bytes b);
  // Stops pooling and ends the drain task. Later calls do nothing.
  void Close();

  // "BufferPool{B·%d Z·%v Zm·%v Zh·%v G·%d P·%d H·%d <·%d =·%d >·%d M·%d}": the base, the
  // allocation sizes and the miss and half counters of classes 1 to 5, then the counts of
  // gets, puts, halves, lesser, equal and greater pooled buffers, and misses.
  std::string String() const;

  // Drops one buffer from every class, as the drain task does every 2 seconds.
  void drainForTest() { (void)drain(); }
  // The class of a buffer of length (or capacity) n.
  int classForTest(size_t n) const { return poolNum(n); }

 private:
  friend std::shared_ptr<BufferPool> NewBufferPool(int64_t baseline);

  explicit BufferPool(int64_t baseline);

  // The class of a buffer of length (or capacity) n.
  int poolNum(size_t n) const;
  // What a pooled buffer of capacity c is to a request of n bytes, counted as a half, a
  // lesser, an equal or a greater buffer.
  enum class pooledFit { fits, twiceTooLarge, tooSmall };
  pooledFit judge(size_t c, size_t n);
  // Drops one buffer from every class; true when it dropped any.
  bool drain();
  void drainTask();

  std::array<platform::Chan<platform::Bytes>, 6> pool;
  std::array<std::atomic<uint32_t>, 5> size{};
  std::array<std::atomic<uint32_t>, 5> sizeMiss{};
  std::array<std::atomic<uint32_t>, 5> sizeHalf{};
  std::array<int64_t, 4> baseline;
  const int64_t baseline0;

  mutable platform::SharedMutex mu;
  bool closed GUARDED_BY(mu) = false;
  platform::Signal closeC;

  std::atomic<uint32_t> get{0}, put{0}, half{0}, less{0}, equal{0}, greater{0}, miss{0};

  std::thread drainer;
};

// When the drain task trims the slabs: after a drain period without a request to the
// pool, if the period's drain dropped a buffer or nothing was trimmed since the last
// request. A busy pool never trims; an idle one trims once it has let go of its buffers.
class idleWatch {
 public:
  // gets: the pool's count of requests so far; dropped: whether this period's drain let go
  // of a buffer. True when the slabs are to be trimmed now.
  bool tick(uint32_t gets, bool dropped);

 private:
  uint32_t gets_ = 0;
  bool trimmed_ = false;
};

// A pool with the given base size. A base <= 0 stops the process with
// "baseline can't be <= 0".
std::shared_ptr<BufferPool> NewBufferPool(int64_t baseline);

// p->String(), or "<nil>" for a null pool.
std::string String(const BufferPool* p);

// p->Get(n), or a new buffer of length n when p is null.
platform::Bytes PoolGet(BufferPool* p, size_t n);
// p->Put(b), or drops b when p is null.
void PoolPut(BufferPool* p, platform::Bytes b);

}  // namespace leveldb::util

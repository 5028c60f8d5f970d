// leveldb/util/buffer_pool.cc — the block buffer pool: size classes, adaptive allocation
// sizes and the drain task.
#include "leveldb/util/buffer_pool.h"

#include <chrono>
#include <mutex>

#include "platform/format.h"
#include "platform/panic.h"
#include "platform/slab.h"

namespace leveldb::util {

namespace {

using platform::Bytes;

// Requests that move a class's allocation size up (misses larger than it) or down (pooled
// buffers at least twice the length asked for).
constexpr uint32_t kAdaptAfter = 20;
constexpr auto kDrainEvery = std::chrono::seconds(2);

// A buffer of length n whose capacity is at least `capacity`.
Bytes newBuffer(size_t n, size_t capacity) {
  Bytes b;
  b.reserve(capacity > n ? capacity : n);
  b.resize(n);
  return b;
}

// Go-style list text of a counter array: "[1 2 3 4 5]".
std::string listText(const std::array<std::atomic<uint32_t>, 5>& a) {
  std::string s = "[";
  for (size_t i = 0; i < a.size(); i++) {
    if (i > 0) s += ' ';
    s += std::to_string(a[i].load(std::memory_order_relaxed));
  }
  return s + "]";
}

}  // namespace

BufferPool::BufferPool(int64_t base)
    : pool{platform::Chan<Bytes>(2), platform::Chan<Bytes>(2), platform::Chan<Bytes>(4),
           platform::Chan<Bytes>(4), platform::Chan<Bytes>(2), platform::Chan<Bytes>(1)},
      baseline{base / 4, base / 2, base * 2, base * 4},
      baseline0(base) {
  drainer = std::thread([this] { drainTask(); });
}

std::shared_ptr<BufferPool> NewBufferPool(int64_t baseline) {
  if (baseline <= 0) platform::Panic("baseline can't be <= 0");
  return std::shared_ptr<BufferPool>(new BufferPool(baseline));
}

BufferPool::~BufferPool() {
  Close();
  drainer.join();
}

BufferPool::pooledFit BufferPool::judge(size_t c, size_t n) {
  if (c > n && c - n >= n) {
    half.fetch_add(1, std::memory_order_relaxed);
    return pooledFit::twiceTooLarge;
  }
  if (c >= n) {
    (c > n ? less : equal).fetch_add(1, std::memory_order_relaxed);
    return pooledFit::fits;
  }
  greater.fetch_add(1, std::memory_order_relaxed);
  return pooledFit::tooSmall;
}

int BufferPool::poolNum(size_t n) const {
  const auto sn = int64_t(n);
  if (sn > baseline0 / 2 && sn <= baseline0) return 0;
  for (int i = 0; i < 4; i++) {
    if (sn <= baseline[size_t(i)]) return i + 1;
  }
  return 5;
}

Bytes BufferPool::Get(size_t n) {
  platform::ReaderLock lk(mu);
  if (closed) return newBuffer(n, n);
  get.fetch_add(1, std::memory_order_relaxed);

  const int b = poolNum(n);
  std::optional<Bytes> got;
  auto& q = pool[size_t(b)];
  if (!q.TryRecv(got) || !got) {
    miss.fetch_add(1, std::memory_order_relaxed);
    if (b == 0) return newBuffer(n, size_t(baseline0));
  } else {
    Bytes& buf = *got;
    const size_t c = buf.capacity();
    switch (judge(c, n)) {
      case pooledFit::fits:
        buf.resize(n);
        return std::move(buf);
      case pooledFit::twiceTooLarge:
        // Worth keeping for a longer request; this one gets its own. In classes 1 to 5,
        // requests that keep asking for half of what the class allocates halve it, and
        // this buffer goes.
        if (b > 0 && sizeHalf[size_t(b - 1)].fetch_add(1) + 1 == kAdaptAfter) {
          size[size_t(b - 1)].store(uint32_t(c / 2));
          sizeHalf[size_t(b - 1)].store(0);
        } else {
          (void)q.TrySend(buf);  // dropped when the queue filled up meanwhile
        }
        return newBuffer(n, n);
      case pooledFit::tooSmall:
        // Class 0 drops it; classes 1 to 5 keep it while it is of the class's current size.
        if (b > 0 && c >= size[size_t(b - 1)].load()) (void)q.TrySend(buf);
        if (b == 0) return newBuffer(n, size_t(baseline0));
        break;
    }
  }

  const size_t k = size_t(b - 1);
  const uint32_t s = size[k].load();
  if (n > s) {
    if (s == 0) {
      uint32_t unknown = 0;
      size[k].compare_exchange_strong(unknown, uint32_t(n));
    } else if (sizeMiss[k].fetch_add(1) + 1 == kAdaptAfter) {
      size[k].store(uint32_t(n));
      sizeMiss[k].store(0);
    }
    return newBuffer(n, n);
  }
  return newBuffer(n, s);
}

void BufferPool::Put(Bytes b) {
  platform::ReaderLock lk(mu);
  if (closed) return;
  put.fetch_add(1, std::memory_order_relaxed);
  (void)pool[size_t(poolNum(b.capacity()))].TrySend(b);  // dropped when the class is full
}

void BufferPool::Close() {
  platform::WriterLock lk(mu);
  if (closed) return;
  closed = true;
  closeC.Close();
}

bool BufferPool::drain() {
  bool any = false;
  for (auto& q : pool) {
    std::optional<Bytes> dropped;
    any |= q.TryRecv(dropped) && dropped.has_value();
  }
  return any;
}

bool idleWatch::tick(uint32_t gets, bool dropped) {
  if (gets != gets_) {
    gets_ = gets;
    trimmed_ = false;
    return false;
  }
  if (!dropped && trimmed_) return false;
  trimmed_ = true;
  return true;
}

void BufferPool::drainTask() {
  idleWatch idle;
  for (;;) {
    bool stop = false;
    platform::Select()
        .Recv(closeC.chan(), [&](auto) { stop = true; })
        .Timeout(kDrainEvery,
                 [&] {
                   const bool dropped = drain();
                   if (idle.tick(get.load(std::memory_order_relaxed), dropped)) platform::TrimSlabs();
                 })
        .Wait();
    if (stop) break;
  }
  for (auto& q : pool) q.Close();
}

std::string BufferPool::String() const {
  return platform::Sprintf("BufferPool{B·%d Z·%v Zm·%v Zh·%v G·%d P·%d H·%d <·%d =·%d >·%d M·%d}", baseline0,
                           listText(size), listText(sizeMiss), listText(sizeHalf), get.load(), put.load(), half.load(),
                           less.load(), equal.load(), greater.load(), miss.load());
}

std::string String(const BufferPool* p) { return p ? p->String() : "<nil>"; }

Bytes PoolGet(BufferPool* p, size_t n) {
  if (p == nullptr) return newBuffer(n, n);
  return p->Get(n);
}

void PoolPut(BufferPool* p, Bytes b) {
  if (p != nullptr) p->Put(std::move(b));
}

}  // namespace leveldb::util

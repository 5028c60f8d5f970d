// leveldb/cache/cache.h — the store's concurrent, reference-counted cache: a map from
// (namespace, key) to a value, with an optional eviction policy.
//
// The store keeps two caches: the open-files cache (namespace 0, key = table file number,
// value = the table's reader, size 1) and the block cache (namespace = table file number,
// key = block offset, value = a decoded block, size = its buffer's capacity). A value stays
// alive while any `Handle` to it is held; what nobody holds is kept only as long as the
// `Cacher` (the eviction policy, normally the LRU of `NewLRU`) decides.
//
// Example:
//   auto c = cache::NewCache(cache::NewLRU(8 << 20));
//   auto h = c->Get(fileNum, offset, [&]() -> std::pair<int64_t, std::unique_ptr<cache::Value>> {
//     auto b = readBlock(offset);                 // runs once per missing entry
//     if (!b) return {0, nullptr};                // nothing stored, Get answers null
//     int64_t size = b->capacity();
//     return {size, std::move(b)};
//   });
//   if (h) use(static_cast<block*>(h->GetValue()));
//   h->Release();                                 // or let h go out of scope
//   c->Delete(fileNum, offset, [] { /* runs once the entry is gone */ });
//   platform::Error err = c->Close();             // releases every value
//
// Ownership: the cache owns its nodes and their values. A value is destroyed when its node
// is deleted (its reference count dropped to 0 while the cache is open), when the cache is
// closed by `Close`, or when the cache itself is destroyed; a value that also derives from
// `iterator::Releaser` is released (Release()) first, except when it is dropped after
// `CloseWeak`. A `Handle` keeps its cache alive, so a handle may outlive every other owner
// of the cache.
//
// Concurrency: every operation is safe from any number of threads. Lookups touch one
// bucket of a hash table that grows and shrinks in the background. Lock order: the cache's
// lock (read side for normal operations, write side for closing), then a bucket or a node
// mutex (never both), then the cacher's mutex. The read side is re-entrant per thread, so
// a cacher may release handles from inside `Get`, `Delete` and the evictions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "leveldb/iterator/releaser.h"
#include "platform/chan.h"
#include "platform/error.h"
#include "platform/rwmutex.h"
#include "platform/slab.h"

namespace leveldb::cache {

// Anything a cache holds. A value that also derives from iterator::Releaser is released
// (Release()) when its node is deleted or the cache is closed, before being destroyed.
class Value {
 public:
  virtual ~Value() = default;
};

// Makes the value of a missing entry: (size, value). A null value means "nothing": the
// entry stays empty and the Get that called it answers null.
using SetFunc = std::function<std::pair<int64_t, std::unique_ptr<Value>>()>;

class Cache;
class Handle;
struct mNode;
struct mBucket;

// One entry of a cache, owned by the cache. Cachers see nodes in their callbacks; other
// code sees only handles.
class Node : public platform::SlabAllocated<Node> {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  uint64_t NS() const { return ns; }
  uint64_t Key() const { return key; }
  // The size given by the setFunc that made the value (0 while there is no value).
  int64_t Size() const { return size.load(std::memory_order_relaxed); }
  // The value, or null while it is not loaded or after it was released.
  Value* GetValue() const { return value.load(std::memory_order_acquire); }

  // One more reference to the node; the caller must hold one already (a handle, or be the
  // cacher inside Promote). Stops with "BUG: Node.GetHandle on zero ref" otherwise.
  // The handle keeps the node, but not the cache, alive: it is meant for the cache's own
  // cacher, which the cache clears (EvictAll) before it is destroyed.
  std::unique_ptr<Handle> GetHandle();

  // Owned by the cacher, guarded by the cacher's lock; null until the cacher sets it.
  void* CacheData = nullptr;
  // Owned by the cacher too, but readable without its lock (0 until the cacher sets it):
  // lets a cacher answer the common lookup without taking its lock.
  std::atomic<uint64_t> CacheStamp{0};

 private:
  friend class Cache;
  friend class Handle;
  friend struct mBucket;

  Node(Cache* r, uint32_t hash, uint64_t ns, uint64_t key) : r(r), hash(hash), ns(ns), key(key) {}
  ~Node();

  // What every lookup reads comes first, next to the cacher's fields above.
  Cache* const r;
  const uint32_t hash;
  std::atomic<int32_t> ref{0};
  const uint64_t ns;
  const uint64_t key;
  std::atomic<Value*> value{nullptr};  // owned by the node
  std::atomic<int64_t> size{0};

 public:
  // Room for the cacher's own record of the node (guarded by the cacher's lock), so that
  // it takes no allocation and lies next to the fields a lookup has just read.
  alignas(void*) unsigned char CacheSpace[48];

 private:
  std::mutex mu;  // serialises loading the value; guards onDel
  std::vector<std::function<void()>> onDel;
};

// A counted reference to a node. Release (or destruction) drops it at most once, however
// many threads call Release.
class Handle final : public iterator::Releaser {
 public:
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() override;  // releases if still held

  // The node's value; null after Release (and after the cache was closed by Close).
  Value* GetValue() const;
  void Release() override;

 private:
  friend class Cache;
  friend class Node;
  Handle(Node* n, std::shared_ptr<Cache> keep) : n(n), keep(std::move(keep)) {}

  std::atomic<Node*> n;
  std::shared_ptr<Cache> keep;  // null for the cacher's handles
};

// The eviction policy of a cache. The cache calls Promote after every successful Get, Ban
// when an entry is deleted, and forwards EvictNS / EvictAll. A cacher keeps an entry alive
// by holding a handle from Node::GetHandle and must release such handles after leaving its
// own lock (a release may delete the node and run its onDel functions). One cacher serves
// one cache.
class Cacher {
 public:
  virtual ~Cacher() = default;
  // The capacity, in node size units.
  virtual int64_t Capacity() = 0;
  // Changes the capacity, letting go of the least recently used entries over it.
  virtual void SetCapacity(int64_t capacity) = 0;
  // The node was just looked up.
  virtual void Promote(Node* n) = 0;
  // The node is being deleted: let go of it and never keep it again.
  virtual void Ban(Node* n) = 0;
  // Lets go of one node (it may be kept again when promoted later).
  virtual void Evict(Node* n) = 0;
  // Lets go of every node of namespace ns.
  virtual void EvictNS(uint64_t ns) = 0;
  // Lets go of every node.
  virtual void EvictAll() = 0;
  [[nodiscard]] virtual platform::Error Close() = 0;
};

// A shared pointer read and swapped by several tasks. A plain mutex guards it:
// std::atomic<std::shared_ptr> in this standard library releases its internal lock with a
// relaxed store after a read, which leaves that read unordered with the next swap (a data
// race by the memory model, reported by ThreadSanitizer).
template <class T>
class sharedSlot {
 public:
  sharedSlot() = default;
  explicit sharedSlot(std::shared_ptr<T> p) : p_(std::move(p)) {}
  std::shared_ptr<T> load() const {
    std::lock_guard lk(mu_);
    return p_;
  }
  void store(std::shared_ptr<T> p) {
    std::lock_guard lk(mu_);
    p_.swap(p);  // the old value is released outside the lock, when p goes
  }
  // Replaces the value with desired when it is expected; otherwise loads it into expected.
  bool compare_exchange_strong(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    std::lock_guard lk(mu_);
    if (p_ == expected) {
      p_.swap(desired);
      return true;
    }
    expected = p_;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

// A cache; made by NewCache and always owned through a shared_ptr.
class Cache : public std::enable_shared_from_this<Cache> {
 public:
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  // Waits for background resize work; a cache that was never closed is closed as by
  // Close (values released, onDel functions run); then the cacher lets go of everything
  // and every node is freed.
  ~Cache();

  // Looks up (ns, key). When there is no entry yet or it has no value: with a setFunc, the
  // entry is made and setFunc fills it (under the entry's mutex, so concurrent Gets of one
  // missing key call it once and share its result); without one, nothing is made. Returns
  // a handle to the value, or null when there is none or the cache is closed.
  std::unique_ptr<Handle> Get(uint64_t ns, uint64_t key, const SetFunc& setFunc);

  // Deletes (ns, key): the cacher bans it and the entry goes away once the last handle is
  // released, then onDel (may be empty) runs. Answers whether an entry was found; without
  // one, onDel runs at once. A closed cache answers false and does not run onDel.
  bool Delete(uint64_t ns, uint64_t key, std::function<void()> onDel);

  // Ask the cacher to let go of the entries of one namespace, or of all; nothing when
  // there is no cacher or the cache is closed.
  void EvictNS(uint64_t ns);
  void EvictAll();

  // Closes the cache: every value is released (Releaser values) and destroyed, and every
  // entry's onDel functions run; handles still held stay safe to release but see no value.
  // Returns the cacher's Close error. Later calls close nothing again.
  [[nodiscard]] platform::Error Close();
  // Closes the cache without releasing values: values still held stay valid, the cacher
  // lets go of everything, and what nobody holds is dropped (destroyed without Release)
  // when the cache goes. Returns the cacher's Close error.
  [[nodiscard]] platform::Error CloseWeak();

  // Whether the cache has an eviction policy, i.e. keeps values nobody holds.
  bool HasCacher() const { return cacher != nullptr; }

  // Statistics: entries in the table, and the summed size of the entries holding a value.
  int32_t Nodes() const { return nodes.load(std::memory_order_relaxed); }
  int64_t Size() const { return size.load(std::memory_order_relaxed); }

  // --- For tests ---
  struct TableState {
    uint32_t buckets;  // buckets of the current generation
    bool filling;      // it still fills its buckets from its predecessor
  };
  TableState tableStateForTest() const;
  // Runs at the start of every background fill of a new generation, before it touches a
  // bucket. Set before the cache is used by more than one thread.
  void setResizeHookForTest(std::function<void()> hook) { resizeHook = std::move(hook); }
  // Runs in every lookup or deletion of (ns, key) right after it loaded the current
  // generation, before it touches a bucket: a test can hold an operation on a generation
  // that is being replaced. Set before the cache is used by more than one thread.
  void setHeadHookForTest(std::function<void(uint64_t ns, uint64_t key)> hook) { headHook = std::move(hook); }
  // Waits until every background fill started so far has ended.
  void waitResizesForTest() { tasks.Wait(); }
  // The reference count of the entry (ns, key), or -1 when there is none.
  int32_t refsForTest(uint64_t ns, uint64_t key) const;
  // The lock normal operations read-hold, for re-entrancy tests.
  platform::RWMutex& mutexForTest() { return mu; }

 private:
  friend std::shared_ptr<Cache> NewCache(std::shared_ptr<Cacher> cacher);
  friend class Handle;
  friend struct mBucket;
  friend struct mNode;

  explicit Cache(std::shared_ptr<Cacher> cacher);

  // Drops one reference; the cache's read lock is held by this thread (unref) or taken
  // here (unrefLocked).
  void unref(Node* n);
  void unrefLocked(Node* n);
  // Finds (ns, key), making a node unless noset, with one reference taken for the caller;
  // null when there is none.
  Node* lookup(uint32_t hash, uint64_t ns, uint64_t key, bool noset);
  // Deletes the entry of a node whose count reached 0 (when it is still 0).
  void deleteNode(uint32_t hash, uint64_t ns, uint64_t key);
  // Swaps in a generation with `buckets` buckets after h and starts filling it.
  void resize(const std::shared_ptr<mNode>& h, uint32_t buckets);
  // The steps of Close under the write lock.
  void closeLocked();

  mutable platform::RWMutex mu;
  sharedSlot<mNode> mHead;
  std::atomic<int32_t> nodes{0};
  std::atomic<int64_t> size{0};
  const std::shared_ptr<Cacher> cacher;
  bool closed = false;  // guarded by mu

  platform::WaitGroup tasks;  // background fills of new generations
  std::function<void()> resizeHook;
  std::function<void(uint64_t, uint64_t)> headHook;
};

// A cache with the given eviction policy (null: keep only what somebody holds).
std::shared_ptr<Cache> NewCache(std::shared_ptr<Cacher> cacher);

// The least-recently-used policy: keeps the most recently promoted entries whose summed
// size fits in capacity; an entry larger than the capacity is never kept.
std::shared_ptr<Cacher> NewLRU(int64_t capacity);

// The hash of (ns, key) that picks an entry's bucket: murmur2's mixing over the four
// 32-bit halves (ns high, ns low, key high, key low).
uint32_t murmur32(uint64_t ns, uint64_t key, uint32_t seed);

// The cache seen through one namespace (a table's blocks: ns = its file number).
struct NamespaceGetter {
  std::shared_ptr<cache::Cache> Cache;
  uint64_t NS = 0;
  std::unique_ptr<Handle> Get(uint64_t key, const SetFunc& setFunc) const { return Cache->Get(NS, key, setFunc); }
};

}  // namespace leveldb::cache

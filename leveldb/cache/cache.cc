// leveldb/cache/cache.cc — the cache's hash table, its lock-free resizing, reference
// counting and closing.
//
// The table is a chain of generations (`mNode`). The current one is `mHead`; a resize
// makes a successor with twice or half the buckets, publishes it with compare-and-swap and
// fills its buckets lazily from the predecessor: whichever task first needs a slot builds
// it (`initBucket`), and a background task fills the rest (`initBuckets`). A bucket of a
// replaced generation is frozen when its nodes move on; an operation that meets a frozen
// bucket reloads `mHead` and retries.
//
// Memory ownership:
// - Nodes are allocated one by one and owned by the cache. A node lives in exactly one live
//   bucket; it is freed after it was removed from that bucket (reference count 0, cache
//   open) and its onDel functions ran, or when the cache is destroyed.
// - Buckets belong to their generation and are freed with it. A frozen bucket keeps its
//   last node list for the successor slots that still have to split it; that list also
//   carries each node's hash, so splitting never reads a node that may already be gone.
// - Generations are shared_ptrs. Every operation holds the generation it loaded from
//   `mHead`, a successor holds its predecessor in `pred` until it is filled, and the
//   background fill holds the generation it fills. A replaced generation is therefore freed
//   exactly when the last task that could still read it lets go, with no grace periods or
//   retire lists. The price is a reference-count update on `mHead` per operation
//   (a small mutex in sharedSlot serialises those).
#include "leveldb/cache/cache.h"

#include <thread>

#include "platform/panic.h"

namespace leveldb::cache {

namespace {

constexpr uint32_t mInitialSize = 1 << 4;          // buckets of a new cache, and the minimum
constexpr size_t mOverflowThreshold = 1 << 5;       // nodes per bucket before it overflows
constexpr int32_t mOverflowGrowThreshold = 1 << 7;  // summed overflow that forces growth
constexpr uint32_t hashSeed = 0xf00;

// Releases (when it is a Releaser) and destroys a value taken out of its node.
void releaseValue(Value* v) {
  if (v == nullptr) return;
  if (auto* r = dynamic_cast<iterator::Releaser*>(v)) r->Release();
  delete v;
}

}  // namespace

uint32_t murmur32(uint64_t ns, uint64_t key, uint32_t seed) {
  constexpr uint32_t m = 0x5bd1e995;
  const uint32_t k[4] = {uint32_t(ns >> 32), uint32_t(ns), uint32_t(key >> 32), uint32_t(key)};
  uint32_t h = seed;
  for (uint32_t x : k) {
    x *= m;
    x ^= x >> 24;
    x *= m;
    h *= m;
    h ^= x;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// A bucket's reference to one of its nodes.
struct entry {
  uint32_t hash;
  Node* n;
};

struct mBucket {
  explicit mBucket(std::vector<entry> nodes = {}) : node(std::move(nodes)) {}

  std::mutex mu;
  std::vector<entry> node;  // guarded by mu; never changes once frozen
  bool frozen = false;      // guarded by mu

  // Marks the bucket replaced and returns its nodes.
  std::vector<entry> freeze() {
    std::lock_guard lk(mu);
    frozen = true;
    return node;
  }

  struct getResult {
    bool done;  // false: the bucket is frozen, retry on the current generation
    Node* n;    // the node, with one reference taken for the caller; null for none
  };
  getResult get(Cache* r, const std::shared_ptr<mNode>& h, uint32_t hash, uint64_t ns, uint64_t key, bool noset);

  struct deleteResult {
    bool done;          // false: the bucket is frozen, retry on the current generation
    Node* n = nullptr;  // the node removed from the bucket, if any
    Value* value = nullptr;  // its value, already released, to destroy
    size_t lenBefore = 0;    // the bucket's node count before the removal
  };
  deleteResult del(uint32_t hash, uint64_t ns, uint64_t key);
};

struct mNode {
  // A generation of `count` buckets (a power of two). The first generation makes its
  // buckets at once; a successor fills them from pred.
  mNode(uint32_t count, std::shared_ptr<mNode> predecessor, int32_t grow, int32_t shrink)
      : buckets(new std::atomic<mBucket*>[count]),
        mask(count - 1),
        pred(std::move(predecessor)),
        growThreshold(grow),
        shrinkThreshold(shrink) {
    for (uint32_t i = 0; i < count; i++) buckets[i].store(pred.load() ? nullptr : new mBucket());
  }
  ~mNode() {
    for (uint32_t i = 0; i <= mask; i++) delete buckets[i].load(std::memory_order_relaxed);
  }

  uint32_t count() const { return mask + 1; }

  // Slot i, built from the predecessor first when it is still empty.
  mBucket* initBucket(uint32_t i);
  // Builds every empty slot, then lets go of the predecessor.
  void initBuckets();

  std::unique_ptr<std::atomic<mBucket*>[]> buckets;  // each set once
  const uint32_t mask;
  sharedSlot<mNode> pred;
  std::atomic<int32_t> resizeInProgress{0};
  std::atomic<int32_t> overflow{0};
  const int32_t growThreshold;
  const int32_t shrinkThreshold;
};

mBucket* mNode::initBucket(uint32_t i) {
  if (mBucket* b = buckets[i].load(std::memory_order_acquire)) return b;
  // A null pred here means a concurrent initBuckets finished between the two loads: the
  // slot is set now.
  if (std::shared_ptr<mNode> p = pred.load()) {
    std::vector<entry> nodes;
    if (mask > p->mask) {
      // Growing: slot i takes its share of the predecessor's bucket i & p.mask.
      for (const entry& e : p->initBucket(i & p->mask)->freeze()) {
        if ((e.hash & mask) == i) nodes.push_back(e);
      }
    } else {
      // Shrinking: slot i takes all of the predecessor's buckets i and i + count.
      nodes = p->initBucket(i)->freeze();
      std::vector<entry> second = p->initBucket(i + count())->freeze();
      nodes.insert(nodes.end(), second.begin(), second.end());
    }
    const size_t n = nodes.size();
    auto* b = new mBucket(std::move(nodes));
    mBucket* empty = nullptr;
    if (buckets[i].compare_exchange_strong(empty, b, std::memory_order_acq_rel)) {
      if (n > mOverflowThreshold) overflow.fetch_add(int32_t(n - mOverflowThreshold));
      return b;
    }
    delete b;  // another task installed slot i first; its bucket holds the same nodes
  }
  return buckets[i].load(std::memory_order_acquire);
}

void mNode::initBuckets() {
  for (uint32_t i = 0; i <= mask; i++) initBucket(i);
  pred.store(nullptr);
}

mBucket::getResult mBucket::get(Cache* r, const std::shared_ptr<mNode>& h, uint32_t hash, uint64_t ns, uint64_t key,
                                bool noset) {
  std::unique_lock lk(mu);
  if (frozen) return {false, nullptr};
  for (const entry& e : node) {
    if (e.hash == hash && e.n->ns == ns && e.n->key == key) {
      e.n->ref.fetch_add(1, std::memory_order_relaxed);
      return {true, e.n};
    }
  }
  if (noset) return {true, nullptr};
  Node* n = new Node(r, hash, ns, key);
  n->ref.store(1, std::memory_order_relaxed);
  node.push_back({hash, n});
  const size_t bLen = node.size();
  lk.unlock();

  bool grow = r->nodes.fetch_add(1) + 1 >= h->growThreshold;
  if (bLen > mOverflowThreshold) grow = grow || h->overflow.fetch_add(1) + 1 >= mOverflowGrowThreshold;
  int32_t idle = 0;
  if (grow && h->resizeInProgress.compare_exchange_strong(idle, 1)) r->resize(h, h->count() << 1);
  return {true, n};
}

mBucket::deleteResult mBucket::del(uint32_t hash, uint64_t ns, uint64_t key) {
  std::lock_guard lk(mu);
  if (frozen) return {false};
  for (size_t i = 0; i < node.size(); i++) {
    Node* n = node[i].n;
    if (node[i].hash != hash || n->ns != ns || n->key != key) continue;
    // A task that found the node after its count reached 0 holds it again; its own
    // release deletes it later.
    if (n->ref.load(std::memory_order_acquire) != 0) break;
    deleteResult res{true, n, n->value.exchange(nullptr, std::memory_order_acq_rel), node.size()};
    if (auto* rel = dynamic_cast<iterator::Releaser*>(res.value)) rel->Release();
    node.erase(node.begin() + std::ptrdiff_t(i));
    return res;
  }
  return {true};
}

// ---------------------------------------------------------------------------------------

Node::~Node() { delete value.load(std::memory_order_relaxed); }

std::unique_ptr<Handle> Node::GetHandle() {
  if (ref.fetch_add(1, std::memory_order_relaxed) <= 0) platform::Panic("BUG: Node.GetHandle on zero ref");
  return std::unique_ptr<Handle>(new Handle(this, nullptr));
}

Handle::~Handle() { Release(); }

Value* Handle::GetValue() const {
  Node* x = n.load(std::memory_order_acquire);
  return x ? x->GetValue() : nullptr;
}

void Handle::Release() {
  Node* x = n.exchange(nullptr, std::memory_order_acq_rel);
  if (x == nullptr) return;
  x->r->unrefLocked(x);
  // Let go of the cache last: this may be its final owner.
  std::shared_ptr<Cache> k = std::move(keep);
}

// ---------------------------------------------------------------------------------------

Cache::Cache(std::shared_ptr<Cacher> c)
    : mHead(std::make_shared<mNode>(mInitialSize, nullptr, int32_t(mInitialSize * mOverflowThreshold), 0)),
      cacher(std::move(c)) {}

std::shared_ptr<Cache> NewCache(std::shared_ptr<Cacher> cacher) {
  return std::shared_ptr<Cache>(new Cache(std::move(cacher)));
}

Cache::~Cache() {
  tasks.Wait();
  {
    std::unique_lock lk(mu);
    if (!closed) {
      closed = true;
      closeLocked();
    }
  }
  // The cacher's handles point into this cache; they drop their references now (the
  // cache is closed, so nothing is deleted by that).
  if (cacher) cacher->EvictAll();
  std::shared_ptr<mNode> h = mHead.load();
  h->initBuckets();
  for (uint32_t i = 0; i <= h->mask; i++) {
    for (const entry& e : h->buckets[i].load()->node) delete e.n;
  }
  mHead.store(nullptr);
}

void Cache::resize(const std::shared_ptr<mNode>& h, uint32_t count) {
  auto nh = std::make_shared<mNode>(count, h, int32_t(count * mOverflowThreshold), int32_t(count >> 1));
  std::shared_ptr<mNode> expected = h;
  // Only the task that set h.resizeInProgress gets here, and h is still the head: a later
  // generation can only come from a resize away from h.
  if (!mHead.compare_exchange_strong(expected, nh)) platform::Panic("BUG: failed swapping head");
  tasks.Add(1);
  std::thread([this, nh]() mutable {
    if (resizeHook) resizeHook();
    nh->initBuckets();
    nh.reset();
    tasks.Done();
  }).detach();
}

Node* Cache::lookup(uint32_t hash, uint64_t ns, uint64_t key, bool noset) {
  for (;;) {
    std::shared_ptr<mNode> h = mHead.load();
    if (headHook) headHook(ns, key);
    auto res = h->initBucket(hash & h->mask)->get(this, h, hash, ns, key, noset);
    if (res.done) return res.n;
  }
}

std::unique_ptr<Handle> Cache::Get(uint64_t ns, uint64_t key, const SetFunc& setFunc) {
  std::shared_lock lk(mu);
  if (closed) return nullptr;
  const uint32_t hash = murmur32(ns, key, hashSeed);
  Node* n = lookup(hash, ns, key, !setFunc);
  if (n == nullptr) return nullptr;
  // A loaded value stays until the node is deleted, which the reference just taken rules
  // out (and closing waits for this read lock), so a hit needs no node mutex.
  if (n->value.load(std::memory_order_acquire) == nullptr) {
    std::unique_lock nl(n->mu);
    if (n->value.load(std::memory_order_relaxed) == nullptr) {
      if (!setFunc) {
        nl.unlock();
        unref(n);
        return nullptr;
      }
      auto [sz, v] = setFunc();
      if (!v) {
        n->size.store(0, std::memory_order_relaxed);
        nl.unlock();
        unref(n);
        return nullptr;
      }
      n->size.store(sz, std::memory_order_relaxed);
      n->value.store(v.release(), std::memory_order_release);
      size.fetch_add(sz, std::memory_order_relaxed);
    }
  }
  if (cacher) cacher->Promote(n);
  return std::unique_ptr<Handle>(new Handle(n, shared_from_this()));
}

bool Cache::Delete(uint64_t ns, uint64_t key, std::function<void()> onDel) {
  std::shared_lock lk(mu);
  if (closed) return false;
  const uint32_t hash = murmur32(ns, key, hashSeed);
  Node* n = lookup(hash, ns, key, true);
  if (n == nullptr) {
    if (onDel) onDel();
    return false;
  }
  if (onDel) {
    std::lock_guard nl(n->mu);
    n->onDel.push_back(std::move(onDel));
  }
  if (cacher) cacher->Ban(n);
  unref(n);
  return true;
}

void Cache::EvictNS(uint64_t ns) {
  std::shared_lock lk(mu);
  if (!closed && cacher) cacher->EvictNS(ns);
}

void Cache::EvictAll() {
  std::shared_lock lk(mu);
  if (!closed && cacher) cacher->EvictAll();
}

platform::Error Cache::Close() {
  {
    std::unique_lock lk(mu);
    if (!closed) {
      closed = true;
      closeLocked();
    }
  }
  if (cacher) return cacher->Close();
  return {};
}

platform::Error Cache::CloseWeak() {
  {
    std::unique_lock lk(mu);
    closed = true;
  }
  if (!cacher) return {};
  cacher->EvictAll();
  return cacher->Close();
}

void Cache::closeLocked() {
  std::shared_ptr<mNode> h = mHead.load();
  h->initBuckets();
  for (uint32_t i = 0; i <= h->mask; i++) {
    mBucket* b = h->buckets[i].load();
    std::vector<entry> nodes;
    {
      std::lock_guard bl(b->mu);
      nodes = b->node;
    }
    // Nodes stay in their buckets: handles still held release them later.
    for (const entry& e : nodes) {
      Node* n = e.n;
      std::vector<std::function<void()>> onDel;
      {
        std::lock_guard nl(n->mu);
        releaseValue(n->value.exchange(nullptr, std::memory_order_acq_rel));
        onDel.swap(n->onDel);
      }
      for (auto& f : onDel) f();
    }
  }
}

void Cache::unrefLocked(Node* n) {
  // Dropping a reference that is not the last one changes nothing but the count, and the
  // node stays in its bucket whatever Close does meanwhile: no lock is needed for it. Only
  // the last reference, which deletes the node, goes through the lock.
  int32_t refs = n->ref.load(std::memory_order_relaxed);
  while (refs > 1) {
    if (n->ref.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return;
  }
  std::shared_lock lk(mu);
  unref(n);
}

void Cache::unref(Node* n) {
  // Copied first: once the count is 0 another task may delete and free the node.
  const uint32_t hash = n->hash;
  const uint64_t ns = n->ns, key = n->key;
  if (n->ref.fetch_sub(1, std::memory_order_acq_rel) == 1 && !closed) deleteNode(hash, ns, key);
}

void Cache::deleteNode(uint32_t hash, uint64_t ns, uint64_t key) {
  for (;;) {
    std::shared_ptr<mNode> h = mHead.load();
    if (headHook) headHook(ns, key);
    mBucket::deleteResult res = h->initBucket(hash & h->mask)->del(hash, ns, key);
    if (!res.done) continue;
    Node* n = res.n;
    if (n == nullptr) return;
    // Nobody can reach the node any more; the lock only orders onDel's last writer.
    std::vector<std::function<void()>> onDel;
    {
      std::lock_guard nl(n->mu);
      onDel.swap(n->onDel);
    }
    for (auto& f : onDel) f();
    size.fetch_sub(n->Size(), std::memory_order_relaxed);
    const int32_t left = nodes.fetch_sub(1) - 1;
    if (res.lenBefore > mOverflowThreshold) h->overflow.fetch_sub(1);
    int32_t idle = 0;
    if (left < h->shrinkThreshold && h->count() > mInitialSize && h->resizeInProgress.compare_exchange_strong(idle, 1)) {
      resize(h, h->count() >> 1);
    }
    delete res.value;
    delete n;
    return;
  }
}

Cache::TableState Cache::tableStateForTest() const {
  std::shared_ptr<mNode> h = mHead.load();
  return {h->count(), h->pred.load() != nullptr};
}

int32_t Cache::refsForTest(uint64_t ns, uint64_t key) const {
  const uint32_t hash = murmur32(ns, key, hashSeed);
  for (;;) {
    std::shared_ptr<mNode> h = mHead.load();
    mBucket* b = h->initBucket(hash & h->mask);
    std::lock_guard lk(b->mu);
    if (b->frozen) continue;
    for (const entry& e : b->node) {
      if (e.hash == hash && e.n->ns == ns && e.n->key == key) return e.n->ref.load();
    }
    return -1;
  }
}

}  // namespace leveldb::cache

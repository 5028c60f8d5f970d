// leveldb/cache/lru.cc — the least-recently-used eviction policy.
//
// The policy keeps a handle to every node it retains, in a circular list whose front is
// the most recently promoted node. Everything happens under one mutex; handles that the
// policy lets go are released only after leaving it, because a release may delete the
// node and run its onDel work (closing a table file), and may re-enter the cache.
//
// A lookup of a node that already sits among the most recent eighth of the list leaves the
// list alone: moving it to the front would change nothing about what is evicted next, but
// would cost the mutex and three scattered cache lines per lookup. Each listed node keeps
// the number of the link (insert or move to the front) that put it where it is; no more
// links than that difference have happened in front of it since.
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "leveldb/cache/cache.h"
#include "platform/panic.h"

namespace leveldb::cache {

namespace {

struct lruNode {
  Node* n = nullptr;
  std::unique_ptr<Handle> h;  // keeps n alive while listed
  bool ban = false;
  lruNode* next = nullptr;
  lruNode* prev = nullptr;

  // Links this node right after `at`.
  void insert(lruNode* at) {
    lruNode* x = at->next;
    at->next = this;
    prev = at;
    next = x;
    x->prev = this;
  }

  void remove() {
    if (prev == nullptr) platform::Panic("BUG: removing removed node");
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
  }
};

static_assert(sizeof(lruNode) <= sizeof(Node::CacheSpace) && alignof(lruNode) <= alignof(void*),
              "an lruNode lives in its node's CacheSpace");

// Makes the record of n in n's own CacheSpace, and ends it.
lruNode* newLruNode(Node* n) { return new (n->CacheSpace) lruNode{n, n->GetHandle()}; }
void endLruNode(lruNode* rn) { rn->~lruNode(); }

// The CacheData of every banned node. A banned node is never listed and holds no handle,
// so it needs no state of its own; one shared mark means nothing has to be freed when the
// node goes away.
lruNode bannedMark{nullptr, nullptr, true, nullptr, nullptr};

class lru final : public Cacher {
 public:
  explicit lru(int64_t capacity) : capacity(capacity) { recent.next = recent.prev = &recent; }

  ~lru() override {
    // Only reached once the cache that used this policy is gone (it evicts everything
    // before it goes) or when no cache ever used it, so the list is empty.
    while (recent.next != &recent) {
      lruNode* rn = recent.next;
      rn->remove();
      endLruNode(rn);
    }
  }

  int64_t Capacity() override {
    std::lock_guard lk(mu);
    return capacity;
  }

  void SetCapacity(int64_t c) override {
    std::vector<std::unique_ptr<Handle>> drop;
    {
      std::lock_guard lk(mu);
      capacity = c < 0 ? 0 : c;  // a negative capacity keeps nothing, like 0
      evictOver(drop);
    }
  }

  void Promote(Node* n) override {
    // A stale stamp (the node was unlisted meanwhile) only means that this lookup counts
    // as if it had come before the eviction.
    if (uint64_t stamp = n->CacheStamp.load(std::memory_order_relaxed); stamp != 0) {
      uint64_t window = uint64_t(listed.load(std::memory_order_relaxed)) / 8;
      if (links.load(std::memory_order_relaxed) - stamp < window) return;
    }
    std::vector<std::unique_ptr<Handle>> drop;  // released after the mutex is left
    {
      std::lock_guard lk(mu);
      if (n->CacheData == nullptr) {
        if (n->Size() <= capacity) {
          lruNode* rn = newLruNode(n);
          link(rn);
          n->CacheData = rn;
          listed.fetch_add(1, std::memory_order_relaxed);
          used += n->Size();
          evictOver(drop);
        }
      } else if (auto* rn = static_cast<lruNode*>(n->CacheData); !rn->ban && recent.next != rn) {
        // Already the most recent: relinking would touch its neighbours for nothing.
        rn->remove();
        link(rn);
      }
    }
  }

  void Ban(Node* n) override {
    std::unique_ptr<Handle> h;
    {
      std::lock_guard lk(mu);
      if (n->CacheData == nullptr) {
        n->CacheData = &bannedMark;
      } else if (auto* rn = static_cast<lruNode*>(n->CacheData); !rn->ban) {
        rn->remove();
        n->CacheStamp.store(0, std::memory_order_relaxed);
        listed.fetch_sub(1, std::memory_order_relaxed);
        used -= n->Size();
        h = std::move(rn->h);
        endLruNode(rn);
        n->CacheData = &bannedMark;
      }
    }
  }

  void Evict(Node* n) override {
    std::unique_ptr<Handle> h;
    {
      std::lock_guard lk(mu);
      auto* rn = static_cast<lruNode*>(n->CacheData);
      if (rn == nullptr || rn->ban) return;
      h = unlink(rn);
    }
  }

  void EvictNS(uint64_t ns) override {
    std::vector<std::unique_ptr<Handle>> drop;
    {
      std::lock_guard lk(mu);
      for (lruNode* rn = recent.prev; rn != &recent;) {
        lruNode* older = rn;
        rn = rn->prev;
        if (older->n->NS() == ns) drop.push_back(unlink(older));
      }
    }
  }

  void EvictAll() override {
    std::vector<std::unique_ptr<Handle>> drop;
    {
      std::lock_guard lk(mu);
      for (lruNode* rn = recent.next; rn != &recent;) {
        lruNode* x = rn;
        rn = rn->next;
        x->n->CacheData = nullptr;
        x->n->CacheStamp.store(0, std::memory_order_relaxed);
        drop.push_back(std::move(x->h));
        endLruNode(x);
      }
      recent.next = recent.prev = &recent;
      listed.store(0, std::memory_order_relaxed);
      used = 0;
    }
  }

  platform::Error Close() override { return {}; }

 private:
  // Takes a listed node out: the node may be kept again later. Returns its handle for the
  // caller to release after leaving the mutex. Under mu.
  std::unique_ptr<Handle> unlink(lruNode* rn) {
    rn->remove();
    rn->n->CacheData = nullptr;
    rn->n->CacheStamp.store(0, std::memory_order_relaxed);
    listed.fetch_sub(1, std::memory_order_relaxed);
    used -= rn->n->Size();
    std::unique_ptr<Handle> h = std::move(rn->h);
    endLruNode(rn);
    return h;
  }

  // Lets go of the least recent nodes while more than the capacity is used. Under mu.
  void evictOver(std::vector<std::unique_ptr<Handle>>& drop) {
    while (used > capacity) {
      lruNode* rn = recent.prev;
      if (rn == &recent) platform::Panic("BUG: invalid LRU used or capacity counter");
      drop.push_back(unlink(rn));
    }
  }

  // Puts a node at the front and stamps it with the new link count. Under mu.
  void link(lruNode* rn) {
    rn->insert(&recent);
    uint64_t stamp = links.load(std::memory_order_relaxed) + 1;
    links.store(stamp, std::memory_order_relaxed);
    rn->n->CacheStamp.store(stamp, std::memory_order_relaxed);
  }

  std::mutex mu;
  int64_t capacity;
  int64_t used = 0;
  lruNode recent;  // sentinel: next is the most recent, prev the least
  // Changed only under mu, read without it by Promote.
  std::atomic<uint64_t> links{0};   // links made so far
  std::atomic<int64_t> listed{0};   // nodes in the list
};

}  // namespace

std::shared_ptr<Cacher> NewLRU(int64_t capacity) { return std::make_shared<lru>(capacity); }

}  // namespace leveldb::cache

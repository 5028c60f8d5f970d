// platform/rwmutex.cc — the writer-preferring read/write lock with per-thread re-entrant
// reads.
#include "platform/rwmutex.h"


#include "platform/panic.h"

namespace platform {

namespace {

// What this thread holds of one lock: its read depth and whether it is the writer.
struct held {
  const RWMutex* mu;
  int depth;
  bool write;
};

// The locks this thread holds; rarely more than two, so a linear search is the fastest.
// Plain arrays rather than a vector: thread-local objects with destructors are gone when
// the exit handlers run, and a lock held by a static object (a cache closed at exit) must
// still work then.
constexpr int kMaxHeld = 16;
thread_local held tlHeld[kMaxHeld];
thread_local int tlHeldN = 0;

held* findHeld(const RWMutex* mu) {
  for (int i = 0; i < tlHeldN; i++) {
    if (tlHeld[i].mu == mu) return &tlHeld[i];
  }
  return nullptr;
}

void remember(held h) {
  if (tlHeldN == kMaxHeld) Panic("platform: RWMutex: a thread holds too many locks at once");
  tlHeld[tlHeldN++] = h;
}

void forget(const RWMutex* mu) {
  for (int i = 0; i < tlHeldN; i++) {
    if (tlHeld[i].mu == mu) {
      tlHeld[i] = tlHeld[--tlHeldN];
      return;
    }
  }
}

}  // namespace

void RWMutex::lock_shared() {
  if (held* h = findHeld(this)) {
    // Nested: this thread keeps the lock anyway, so waiting (for a queued writer that waits
    // for us) could only deadlock.
    h->depth++;
    return;
  }
  uint32_t s = state_.load(std::memory_order_relaxed);
  while ((s & kBlocked) == 0) {
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      remember({this, 1, false});
      return;
    }
  }
  {
    // A writer holds the lock or waits for it. kBlocked changes only under mu_, so once it
    // is seen clear here no writer can get in before the count below is taken.
    std::unique_lock lk(mu_);
    readerCv_.wait(lk, [&] { return (state_.load(std::memory_order_relaxed) & kBlocked) == 0; });
    state_.fetch_add(1, std::memory_order_acquire);
  }
  remember({this, 1, false});
}

void RWMutex::unlock_shared() {
  held* h = findHeld(this);
  if (h == nullptr || h->depth == 0) Panic("platform: RWMutex.unlock_shared of a lock this thread does not read-hold");
  if (--h->depth > 0 || h->write) return;
  forget(this);
  uint32_t left = state_.fetch_sub(1, std::memory_order_release) - 1;
  if (left == kBlocked) {
    // The last reader out while a writer waits. The writer tests the count under mu_, so
    // taking mu_ before notifying means it either saw this release or is waiting already.
    std::lock_guard lk(mu_);
    writerCv_.notify_one();
  }
}

void RWMutex::lock() {
  if (findHeld(this)) Panic("platform: RWMutex.lock by a thread that holds it");
  {
    std::unique_lock lk(mu_);
    waitingWriters_++;
    state_.fetch_or(kBlocked, std::memory_order_relaxed);
    writerCv_.wait(lk, [&] { return !writer_ && state_.load(std::memory_order_acquire) == kBlocked; });
    waitingWriters_--;
    writer_ = true;
  }
  remember({this, 0, true});
}

void RWMutex::unlock() {
  held* h = findHeld(this);
  if (h == nullptr || !h->write) Panic("platform: RWMutex.unlock of a lock this thread does not write-hold");
  if (h->depth > 0) Panic("platform: RWMutex.unlock while this thread still read-holds it");
  forget(this);
  std::lock_guard lk(mu_);
  writer_ = false;
  if (waitingWriters_ > 0) {
    writerCv_.notify_one();  // readers stay blocked: writers go first
  } else {
    state_.fetch_and(~kBlocked, std::memory_order_release);
    readerCv_.notify_all();
  }
}

int RWMutex::WaitingWriters() const {
  std::lock_guard lk(mu_);
  return waitingWriters_;
}

}  // namespace platform

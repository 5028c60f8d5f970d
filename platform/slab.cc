// platform/slab.cc — slots carved from runs carved from chunks.
#include "platform/slab.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace platform {

namespace {

constexpr size_t kLine = 64;
constexpr size_t kRun = size_t{64} << 10;   // what a slab takes from the chunks at a time
constexpr size_t kChunk = size_t{2} << 20;  // a huge page

// Hands out runs from the current chunk, shared by every slab.
class runs {
 public:
  // A run of at least n bytes (n is at most a chunk).
  char* take(size_t n) {
    MutexLock lk(mu_);
    if (size_t(end_ - next_) < n) {
      next_ = static_cast<char*>(AllocateSlabChunk(kChunk));
      end_ = next_ + kChunk;
    }
    char* r = next_;
    next_ += n;
    return r;
  }

 private:
  Mutex mu_;
  char* next_ GUARDED_BY(mu_) = nullptr;
  char* end_ GUARDED_BY(mu_) = nullptr;
};

runs& theRuns() {
  static runs* r = new runs();  // never destroyed, like the chunks
  return *r;
}

}  // namespace

Slab::Slab(size_t size) : slot_((size == 0 ? 1 : size + kLine - 1) / kLine * kLine) {}

void* Slab::Allocate() {
  MutexLock lk(mu_);
  if (free_) {
    freeSlot* s = free_;
    free_ = s->next;
    return s;
  }
  if (!trimmed_.empty()) {
    void* p = trimmed_.back();
    trimmed_.pop_back();
    return p;
  }
  if (size_t(end_ - next_) < slot_) {
    // Runs hold whole slots: a run of 64 KiB rounded down to them, or one larger slot.
    const size_t n = slot_ <= kRun ? kRun / slot_ * slot_ : slot_;
    if (n > kChunk) throw std::bad_alloc();
    next_ = theRuns().take(n);
    end_ = next_ + n;
  }
  void* p = next_;
  next_ += slot_;
  return p;
}

namespace {

// Buffer classes: 16 per power of two from kSlabBufferMin, the last one kSlabBufferMax.
constexpr int kBufferClassesPerDoubling = 16;
constexpr int kBufferClasses = 4 * kBufferClassesPerDoubling + 1;

int bufferClass(size_t n, size_t* size) {
  size_t base = kSlabBufferMin;
  int c = 0;
  while (n > 2 * base) {
    base *= 2;
    c += kBufferClassesPerDoubling;
  }
  const size_t step = base / kBufferClassesPerDoubling;
  const size_t j = n <= base ? 0 : (n - base + step - 1) / step;
  *size = base + j * step;
  return c + int(j);
}

// The process's slabs, for TrimSlabs.
class processSlabs {
 public:
  void add(Slab* s) {
    MutexLock lk(mu_);
    slabs_.push_back(s);
  }
  size_t trim() {
    std::vector<Slab*> slabs;
    {
      MutexLock lk(mu_);
      slabs = slabs_;
    }
    size_t n = 0;
    for (Slab* s : slabs) n += s->Trim();
    return n;
  }

 private:
  Mutex mu_;
  std::vector<Slab*> slabs_ GUARDED_BY(mu_);
};

processSlabs& theSlabs() {
  static processSlabs* p = new processSlabs();  // never destroyed, like the slabs
  return *p;
}

Slab& bufferSlab(size_t n) {
  static std::atomic<Slab*> slabs[kBufferClasses];
  static std::mutex made;
  size_t size = 0;
  const int c = bufferClass(n, &size);
  if (Slab* s = slabs[c].load(std::memory_order_acquire)) return *s;
  std::lock_guard lk(made);
  if (Slab* s = slabs[c].load(std::memory_order_relaxed)) return *s;
  auto* s = KeepProcessSlab(new Slab(size));  // never destroyed, like the chunks
  slabs[c].store(s, std::memory_order_release);
  return *s;
}

}  // namespace

void* AllocateSlabBuffer(size_t n) { return bufferSlab(n).Allocate(); }

void FreeSlabBuffer(void* p, size_t n) { bufferSlab(n).Free(p); }

void Slab::Free(void* p) {
  if (!p) return;
  MutexLock lk(mu_);
  auto* s = static_cast<freeSlot*>(p);
  s->next = free_;
  free_ = s;
}

size_t Slab::Trim() {
  MutexLock lk(mu_);
  // The free list lives in the slots' first bytes, which may be given back: its slots
  // join the trimmed ones, whose list is kept apart from them.
  size_t nFree = 0;
  for (freeSlot* s = free_; s; s = s->next) nFree++;
  try {
    trimmed_.reserve(trimmed_.size() + nFree);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (freeSlot* s = free_; s; s = s->next) trimmed_.push_back(s);
  free_ = nullptr;
  if (trimmed_.empty()) return 0;
  std::sort(trimmed_.begin(), trimmed_.end());

  // Each run of adjacent free slots is one range; its whole pages go back.
  const uintptr_t page = SlabPageSize();
  size_t given = 0;
  auto giveBack = [&](uintptr_t from, uintptr_t to) {
    from = (from + page - 1) & ~(page - 1);
    to &= ~(page - 1);
    if (to <= from) return;
    ReleaseSlabPages(reinterpret_cast<void*>(from), to - from);
    given += to - from;
  };
  uintptr_t from = reinterpret_cast<uintptr_t>(trimmed_[0]);
  uintptr_t to = from + slot_;
  for (size_t i = 1; i < trimmed_.size(); i++) {
    const auto p = reinterpret_cast<uintptr_t>(trimmed_[i]);
    if (p != to) {
      giveBack(from, to);
      from = p;
    }
    to = p + slot_;
  }
  giveBack(from, to);
  // Handed out from the back: the lowest addresses first, which keeps what is in use
  // together.
  std::reverse(trimmed_.begin(), trimmed_.end());
  return given;
}

Slab* KeepProcessSlab(Slab* s) {
  theSlabs().add(s);
  return s;
}

size_t TrimSlabs() { return theSlabs().trim(); }

}  // namespace platform

// platform/slab.cc — slots carved from runs carved from chunks.
#include "platform/slab.h"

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

Slab& bufferSlab(size_t n) {
  static std::atomic<Slab*> slabs[kBufferClasses];
  static std::mutex made;
  size_t size = 0;
  const int c = bufferClass(n, &size);
  if (Slab* s = slabs[c].load(std::memory_order_acquire)) return *s;
  std::lock_guard lk(made);
  if (Slab* s = slabs[c].load(std::memory_order_relaxed)) return *s;
  auto* s = new Slab(size);  // never destroyed, like the chunks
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

}  // namespace platform

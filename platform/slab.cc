// platform/slab.cc — slots carved from runs carved from chunks.
#include "platform/slab.h"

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
    std::lock_guard lk(mu_);
    if (size_t(end_ - next_) < n) {
      next_ = static_cast<char*>(AllocateSlabChunk(kChunk));
      end_ = next_ + kChunk;
    }
    char* r = next_;
    next_ += n;
    return r;
  }

 private:
  std::mutex mu_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

runs& theRuns() {
  static runs* r = new runs();  // never destroyed, like the chunks
  return *r;
}

}  // namespace

Slab::Slab(size_t size) : slot_((size == 0 ? 1 : size + kLine - 1) / kLine * kLine) {}

void* Slab::Allocate() {
  std::lock_guard lk(mu_);
  if (free_) {
    freeSlot* s = free_;
    free_ = s->next;
    return s;
  }
  if (size_t(end_ - next_) < slot_) {
    // The rest of the run, if any, is too small for a slot and stays unused.
    const size_t n = slot_ > kRun ? (slot_ + kRun - 1) / kRun * kRun : kRun;
    if (n > kChunk) throw std::bad_alloc();
    next_ = theRuns().take(n);
    end_ = next_ + n;
  }
  void* p = next_;
  next_ += slot_;
  return p;
}

void Slab::Free(void* p) {
  if (!p) return;
  std::lock_guard lk(mu_);
  auto* s = static_cast<freeSlot*>(p);
  s->next = free_;
  free_ = s;
}

}  // namespace platform

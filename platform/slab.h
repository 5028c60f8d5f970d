// platform/slab.h — small objects that a hot path visits one after another, kept close
// together in large chunks of memory instead of scattered over the heap.
//
// The general heap places such objects between the big buffers allocated with them (a
// cached block's 16 KiB of entries, a table's index), so a lookup that visits a dozen of
// them touches a dozen pages, and each page costs a TLB miss. Slabs carve the objects of a
// class from runs of 64 KiB taken out of 2 MiB chunks which, where the system offers it,
// are backed by huge pages (Linux: madvise MADV_HUGEPAGE), so that thousands of them share
// one TLB entry. Classes share the chunks: a small program holds one chunk in all.
//
// Freed slots are reused first, by the same class. The address space of the chunks stays
// with the process; the memory behind it does not have to: TrimSlabs gives the system back
// every page that lies wholly inside free slots (the store's buffer pool asks for it once
// the store has been idle for a drain period), and a trimmed slot gets fresh pages when it
// is handed out again. A store's close does not trim: the next store would only take the
// pages again, one fault at a time and without huge pages (bench_store's small runs lost
// 6-12% when it did). What stays is the memory of
// the slots in use, plus the pages that free slots share with them. Under AddressSanitizer
// objects and buffers come from the ordinary heap, so that misuse of them is still
// reported.
//
// Example:
//   class node : public platform::SlabAllocated<node> { ... };
//   auto n = std::make_unique<node>();  // a slot of node's slab; delete gives it back
//
// Concurrency: every operation is safe from any number of threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "platform/thread_annotations.h"

// Slabs are off under AddressSanitizer (GCC's or Clang's): objects and buffers then come
// from the ordinary heap, where misuse of them is reported.
#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_SLABS_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_SLABS_OFF 1
#endif
#endif
#ifndef PLATFORM_SLABS_OFF
#define PLATFORM_SLABS_OFF 0
#endif

namespace platform {

// The slots of one size. Each slot starts on a 64-byte boundary.
class Slab {
 public:
  explicit Slab(size_t size);
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  // A slot of at least the slab's size; throws std::bad_alloc when memory runs out.
  void* Allocate();
  // Gives back a slot from Allocate of this slab.
  void Free(void* p);
  // The slot size: the requested size rounded up to 64 bytes.
  size_t SlotSize() const { return slot_; }
  // Gives the system back the pages that lie wholly inside free slots (runs of adjacent
  // free slots count as one range); the slots stay free. Returns the bytes given back,
  // counting pages given back by an earlier trim again. Does nothing when memory for its
  // own bookkeeping runs out.
  size_t Trim();

 private:
  struct freeSlot {
    freeSlot* next;
  };

  const size_t slot_;
  Mutex mu_;
  freeSlot* free_ GUARDED_BY(mu_) = nullptr;  // linked through the slots themselves
  // Free slots that a trim has seen: their pages may be gone, so the list is kept apart.
  std::vector<void*> trimmed_ GUARDED_BY(mu_);
  char* next_ GUARDED_BY(mu_) = nullptr;  // the unused rest of the current run
  char* end_ GUARDED_BY(mu_) = nullptr;
};

// Makes s one of the process's slabs, which TrimSlabs trims; s must never be destroyed.
Slab* KeepProcessSlab(Slab* s);

// The process's slab for objects of type T (never destroyed: objects may be deleted by
// other objects' static destructors).
template <class T>
Slab& SlabOf() {
  static Slab* s = KeepProcessSlab(new Slab(sizeof(T)));
  return *s;
}

// Trims every slab of the process (objects and buffers) and returns the bytes given back.
size_t TrimSlabs();

// Gives T (derived from SlabAllocated<T>) the allocation functions that draw from its
// slab. A class derived from T, with a different size, gets the ordinary heap.
template <class T>
class SlabAllocated {
 public:
  static void* operator new(std::size_t n) {
#if PLATFORM_SLABS_OFF
    return ::operator new(n);
#else
    return n == sizeof(T) ? SlabOf<T>().Allocate() : ::operator new(n);
#endif
  }
  static void operator delete(void* p, std::size_t n) {
#if PLATFORM_SLABS_OFF
    ::operator delete(p, n);
#else
    if (n == sizeof(T)) {
      SlabOf<T>().Free(p);
    } else {
      ::operator delete(p, n);
    }
#endif
  }

 protected:
  SlabAllocated() = default;
};

// Byte buffers of kSlabBufferMin to kSlabBufferMax bytes (the sizes of table blocks) come
// from slabs too, in 64 size classes each at most 1/16 larger than the size asked for:
// a lookup reads a cached block's bytes right after its cache node and block object, and
// with them on huge pages all three cost no page walk. Bytes draws its buffers from here.
inline constexpr size_t kSlabBufferMin = size_t{4} << 10;
inline constexpr size_t kSlabBufferMax = size_t{64} << 10;
inline bool IsSlabBuffer(size_t n) { return n >= kSlabBufferMin && n <= kSlabBufferMax; }
// A buffer of at least n bytes (IsSlabBuffer(n)), aligned to 64 bytes.
void* AllocateSlabBuffer(size_t n);
// Gives back a buffer from AllocateSlabBuffer(n), with the same n.
void FreeSlabBuffer(void* p, size_t n);

// A chunk of n bytes (a multiple of 2 MiB) aligned to 2 MiB, never given back; the system
// may back it with huge pages. Throws std::bad_alloc when memory runs out. One per system.
void* AllocateSlabChunk(size_t n);
// Gives the system back the memory of n bytes at p (whole pages of a chunk, contents no
// longer needed); they read as unspecified bytes and get memory again when written.
// One per system.
void ReleaseSlabPages(void* p, size_t n);
// The size of the system's memory pages.
size_t SlabPageSize();

}  // namespace platform

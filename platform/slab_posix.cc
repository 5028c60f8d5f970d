// platform/slab_posix.cc — slab chunks from anonymous memory maps, advised to use huge
// pages where the system knows the advice; free pages given back with MADV_DONTNEED.
#ifndef _WIN32

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/slab.h"

namespace platform {

void* AllocateSlabChunk(size_t n) {
  constexpr uintptr_t kAlign = uintptr_t{2} << 20;
  // Twice the size, so that an aligned chunk fits; the ends around it go back at once.
  const size_t mapped = n + kAlign;
  void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(m);
  const uintptr_t chunk = (begin + kAlign - 1) & ~(kAlign - 1);
  if (chunk > begin) munmap(m, chunk - begin);
  const uintptr_t end = begin + mapped;
  if (end > chunk + n) munmap(reinterpret_cast<void*>(chunk + n), end - (chunk + n));
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off or short, the chunk has ordinary pages.
  madvise(reinterpret_cast<void*>(chunk), n, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(chunk);
}

void ReleaseSlabPages(void* p, size_t n) {
  // Private anonymous memory: the pages go back at once and come back zeroed when touched.
  // Only advice: a failure leaves them as they were.
  madvise(p, n, MADV_DONTNEED);
}

size_t SlabPageSize() {
  static const size_t page = [] {
    const long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? size_t(n) : size_t{4096};
  }();
  return page;
}

}  // namespace platform

#endif  // _WIN32

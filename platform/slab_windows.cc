// platform/slab_windows.cc — slab chunks from the process heap (large pages need a
// privilege that ordinary users lack); free pages reset and taken out of the working set.
#ifdef _WIN32

#include <new>

#include "platform/slab.h"
#include "platform/win32.h"

namespace platform {

void* AllocateSlabChunk(size_t n) { return ::operator new(n, std::align_val_t{size_t{2} << 20}); }

void ReleaseSlabPages(void* p, size_t n) {
  // MEM_RESET: the contents are no longer needed, so the pages are dropped rather than
  // written to the paging file; unlocking pages that are not locked takes them out of the
  // working set at once (it reports "not locked", which is expected). Only advice: a
  // failure leaves them as they were.
  if (VirtualAlloc(p, n, MEM_RESET, PAGE_READWRITE) != nullptr) VirtualUnlock(p, n);
}

size_t SlabPageSize() {
  static const size_t page = [] {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize > 0 ? size_t(si.dwPageSize) : size_t{4096};
  }();
  return page;
}

}  // namespace platform

#endif  // _WIN32

// platform/slab_windows.cc — slab chunks from the process heap (large pages need a
// privilege that ordinary users lack).
#ifdef _WIN32

#include <new>

#include "platform/slab.h"

namespace platform {

void* AllocateSlabChunk(size_t n) { return ::operator new(n, std::align_val_t{size_t{2} << 20}); }

}  // namespace platform

#endif  // _WIN32

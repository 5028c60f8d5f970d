// platform/bytes.h — `Bytes`, the byte buffer that moves between the store's layers.
//
// A `Bytes` is a std::vector of bytes whose growth does not zero the new bytes: resizing
// within the capacity costs nothing, and a buffer taken from a pool with `resize(n)` keeps
// its storage. That makes it fit for block buffers, which are filled by a read or a
// decompressor right after they are sized.
//
// Example:
//   platform::Bytes b;
//   b.reserve(4096);
//   b.resize(3000);          // no allocation, no zeroing; content is unspecified
//   file.ReadAt(b.data(), b.size(), off);
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/slab.h"

namespace platform {

// An allocator that default-initialises (leaves uninitialised) the elements a vector
// grows by, instead of value-initialising (zeroing) them.
template <class T, class A = std::allocator<T>>
class DefaultInitAllocator : public A {
  using traits = std::allocator_traits<A>;

 public:
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U, typename traits::template rebind_alloc<U>>;
  };
  using A::A;

  // Buffers of block sizes come from slabs (platform/slab.h), other sizes from A.
  T* allocate(size_t n) {
#if !PLATFORM_SLABS_OFF
    if (IsSlabBuffer(n * sizeof(T))) return static_cast<T*>(AllocateSlabBuffer(n * sizeof(T)));
#endif
    return A::allocate(n);
  }
  void deallocate(T* p, size_t n) {
#if !PLATFORM_SLABS_OFF
    if (IsSlabBuffer(n * sizeof(T))) return FreeSlabBuffer(p, n * sizeof(T));
#endif
    A::deallocate(p, n);
  }

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    traits::construct(static_cast<A&>(*this), p, std::forward<Args>(args)...);
  }
};

// A growable byte buffer whose new bytes are left uninitialised.
using Bytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace platform

// platform/endian.h — the one place for little-endian loads and stores.
//
// Every on-disk number of the system (journal headers, table trailers and footers, NBT
// numbers, level.dat's header, map record fields) is little-endian. These helpers read and
// write them from unaligned byte pointers; on a little-endian machine each compiles to a
// single move.
//
// Example:
//   uint8_t b[8];
//   platform::PutLE32(b, 0xb0a1f2c0);
//   platform::LoadLE32(b);            // 0xb0a1f2c0
//   platform::LoadLE64(footer + 40);  // the table magic
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform {

namespace detail {
// std::byteswap arrives with C++23; the builtins do the same for the three sizes used here.
template <class T>
constexpr T byteswap(T v) {
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}
template <class T>
inline T loadLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byteswap(v);
  return v;
}
template <class T>
inline void putLE(void* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = byteswap(v);
  std::memcpy(p, &v, sizeof v);
}
}  // namespace detail

// Loads an unsigned little-endian number of 2, 4 or 8 bytes from p (any alignment).
inline uint16_t LoadLE16(const void* p) { return detail::loadLE<uint16_t>(p); }
inline uint32_t LoadLE32(const void* p) { return detail::loadLE<uint32_t>(p); }
inline uint64_t LoadLE64(const void* p) { return detail::loadLE<uint64_t>(p); }

// Stores v at p as 2, 4 or 8 little-endian bytes (any alignment).
inline void PutLE16(void* p, uint16_t v) { detail::putLE(p, v); }
inline void PutLE32(void* p, uint32_t v) { detail::putLE(p, v); }
inline void PutLE64(void* p, uint64_t v) { detail::putLE(p, v); }

}  // namespace platform

// platform/varint.h — unsigned base-128 varints (LEB128), as stored in write batches, table
// blocks and block handles, and manifest records.
//
// Seven bits per byte, least significant group first, the high bit set on every byte but
// the last; a 64-bit value takes at most 10 bytes.
//
// Example:
//   char buf[kMaxVarintLen64];
//   size_t n = platform::PutUvarint(buf, 300);          // 2 bytes: ac 02
//   size_t pos = 0; uint64_t v;
//   platform::GetUvarint({buf, n}, &pos, &v);           // true, v == 300, pos == 2
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr size_t kMaxVarintLen64 = 10;

// Writes v at dst (room for kMaxVarintLen64 bytes) and returns the bytes written.
inline size_t PutUvarint(void* dst, uint64_t v) {
  auto* p = static_cast<uint8_t*>(dst);
  size_t n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<uint8_t>(v);
  return n;
}

// Reads a varint at data[*pos...] into *out and advances *pos past it. Answers false, and
// leaves *pos and *out alone, when it runs past the end, is longer than 10 bytes, or its
// 10th byte is above 1 (the value would not fit in 64 bits).
inline bool GetUvarint(std::string_view data, size_t* pos, uint64_t* out) {
  uint64_t v = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < kMaxVarintLen64; i++) {
    if (*pos + i >= data.size()) return false;
    auto b = static_cast<uint8_t>(data[*pos + i]);
    if (i == 9 && b > 1) return false;
    if (b < 0x80) {
      *out = v | (static_cast<uint64_t>(b) << shift);
      *pos += i + 1;
      return true;
    }
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
  }
  return false;
}

}  // namespace platform

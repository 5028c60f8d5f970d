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

// Why a varint could not be read: the data ended before its last byte (truncated), or it
// is longer than 10 bytes or its 10th byte is above 1 (overflow: not a 64-bit value).
enum class UvarintStatus { ok, truncated, overflow };

// Reads a varint at data[*pos...] into *out and advances *pos past it. On failure *pos and
// *out are left alone and the status says why. A 10th byte that carries the continuation
// bit is an overflow even when the data ends after it.
inline UvarintStatus DecodeUvarint(std::string_view data, size_t* pos, uint64_t* out) {
  uint64_t v = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < kMaxVarintLen64; i++) {
    if (*pos + i >= data.size()) return UvarintStatus::truncated;
    auto b = static_cast<uint8_t>(data[*pos + i]);
    if (i == 9 && b > 1) return UvarintStatus::overflow;
    if (b < 0x80) {
      *out = v | (static_cast<uint64_t>(b) << shift);
      *pos += i + 1;
      return UvarintStatus::ok;
    }
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
  }
  return UvarintStatus::overflow;  // not reached: the 10th byte decides above
}

// Reads a varint at data[*pos...] into *out and advances *pos past it. Answers false, and
// leaves *pos and *out alone, when it runs past the end, is longer than 10 bytes, or its
// 10th byte is above 1 (the value would not fit in 64 bits). DecodeUvarint tells these
// cases apart.
inline bool GetUvarint(std::string_view data, size_t* pos, uint64_t* out) {
  return DecodeUvarint(data, pos, out) == UvarintStatus::ok;
}

}  // namespace platform

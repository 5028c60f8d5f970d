// leveldb/util/crc.h — the masked CRC-32C that guards journal chunks and table blocks.
//
// The stored value is the CRC-32C (Castagnoli) of the bytes, rotated right by 15 bits
// (left by 17) plus 0xa282ead8 modulo 2^32. Masking keeps a checksum computed over data
// that itself contains checksums from being trivially self-consistent.
//
// Example:
//   uint32_t sum = util::NewCRC(typeByte, 1).Update(payload, n).Value();
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crc32c.h"

namespace leveldb::util {

inline constexpr uint32_t kCRCMaskDelta = 0xa282ead8;

// CRC — a running CRC-32C; a plain value, cheap to copy.
struct CRC {
  uint32_t crc = 0;  // the unmasked CRC-32C of the bytes so far

  // The checksum of the bytes so far followed by data[0..n).
  CRC Update(const uint8_t* data, size_t n) const { return CRC{platform::Crc32cExtend(crc, data, n)}; }
  CRC Update(std::span<const uint8_t> b) const { return Update(b.data(), b.size()); }
  // The masked value, as stored on disk.
  uint32_t Value() const { return ((crc >> 15) | (crc << 17)) + kCRCMaskDelta; }
};

// Starts a checksum over data[0..n).
inline CRC NewCRC(const uint8_t* data, size_t n) { return CRC{}.Update(data, n); }
inline CRC NewCRC(std::span<const uint8_t> b) { return NewCRC(b.data(), b.size()); }

}  // namespace leveldb::util

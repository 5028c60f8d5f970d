// platform/crc32c.h — CRC-32C (Castagnoli, reflected polynomial 0x82f63b78), continuable
// over several byte ranges.
//
// The value is the standard one (initial and final inversion included), so that
//   Crc32c("123456789") == 0xe3069283
// and Crc32cExtend(Crc32c(a), b) == Crc32c(a + b). The fast path is ISA-L's crc32_iscsi
// where the library is available, else the SSE4.2 crc32 instruction on x86-64 processors
// that have it; a portable table-driven loop serves elsewhere.
//
// Example:
//   uint32_t c = platform::Crc32c(header, 1);
//   c = platform::Crc32cExtend(c, payload, n);
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The CRC-32C of the bytes already summed into crc (0 for none) followed by data[0..n).
uint32_t Crc32cExtend(uint32_t crc, const uint8_t* data, size_t n);

// The CRC-32C of data[0..n).
inline uint32_t Crc32c(const uint8_t* data, size_t n) { return Crc32cExtend(0, data, n); }

// The same value computed by the portable loop, whatever the build has (for tests and
// comparisons).
uint32_t Crc32cExtendPortable(uint32_t crc, const uint8_t* data, size_t n);

// True when Crc32cExtend uses an accelerated path (the library or the instruction).
bool Crc32cAccelerated();

}  // namespace platform

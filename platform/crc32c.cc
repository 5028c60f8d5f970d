// platform/crc32c.cc — CRC-32C over ISA-L's crc32_iscsi; where ISA-L is not available (the
// Windows build), the SSE4.2 crc32 instruction when the processor has it; a slicing-by-8
// loop otherwise.
//
// crc32_iscsi neither inverts its input nor its output: the standard CRC of a buffer is
// ~crc32_iscsi(buf, len, 0xffffffff), and chaining passes the raw (uninverted) value back
// as init. With the standard value c of the bytes so far, the raw value is ~c.
#include "platform/crc32c.h"

#include <array>
#include <climits>

#include "platform/endian.h"

#ifdef TS_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace platform {

namespace {

constexpr uint32_t kPoly = 0x82f63b78;  // reflected Castagnoli polynomial

// tables[k][b]: the CRC contribution of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> makeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; b++) {
    uint32_t c = b;
    for (int i = 0; i < 8; i++) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][b] = c;
  }
  for (int k = 1; k < 8; k++)
    for (uint32_t b = 0; b < 256; b++) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xff];
  return t;
}

constexpr auto kTables = makeTables();

}  // namespace

uint32_t Crc32cExtendPortable(uint32_t crc, const uint8_t* data, size_t n) {
  uint32_t c = ~crc;
  while (n >= 8) {
    uint32_t lo = LoadLE32(data) ^ c;
    uint32_t hi = LoadLE32(data + 4);
    c = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xff] ^ kTables[2][(hi >> 8) & 0xff] ^
        kTables[1][(hi >> 16) & 0xff] ^ kTables[0][hi >> 24];
    data += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kTables[0][(c ^ *data++) & 0xff];
  return ~c;
}

#ifdef TS_HAVE_ISAL

namespace {

// ISA-L's vector code can return with the upper halves of the vector registers dirty (no
// vzeroupper). Until they are cleared, every SSE instruction the rest of the program runs
// (memcpy, the compiler's own vector moves) pays a transition penalty: measured here, it
// made the NBT decoder run at half speed for the rest of the process after one journal
// read. Clear them after each call when the CPU has AVX.
void clearUpperVectorState() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) asm volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace

uint32_t Crc32cExtend(uint32_t crc, const uint8_t* data, size_t n) {
  uint32_t raw = ~crc;
  // The library takes an int length: feed very large ranges in pieces.
  constexpr size_t kChunk = size_t(1) << 30;
  while (n > 0) {
    size_t k = n < kChunk ? n : kChunk;
    // The library does not write through its pointer; its declaration just lacks const.
    raw = crc32_iscsi(const_cast<unsigned char*>(data), int(k), raw);
    data += k;
    n -= k;
  }
  clearUpperVectorState();
  return ~raw;
}

bool Crc32cAccelerated() { return true; }

#elif defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// The crc32 instruction computes CRC-32C without the inversions, eight bytes at a time.
__attribute__((target("sse4.2"))) uint32_t crc32cSSE42(uint32_t crc, const uint8_t* data, size_t n) {
  uint64_t c = ~crc;
  while (n >= 8) {
    uint64_t word = uint64_t(LoadLE32(data)) | uint64_t(LoadLE32(data + 4)) << 32;
    c = __builtin_ia32_crc32di(c, word);
    data += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  while (n--) c32 = __builtin_ia32_crc32qi(c32, *data++);
  return ~c32;
}

bool haveSSE42() {
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}

}  // namespace

uint32_t Crc32cExtend(uint32_t crc, const uint8_t* data, size_t n) {
  return haveSSE42() ? crc32cSSE42(crc, data, n) : Crc32cExtendPortable(crc, data, n);
}

bool Crc32cAccelerated() { return haveSSE42(); }

#else

uint32_t Crc32cExtend(uint32_t crc, const uint8_t* data, size_t n) { return Crc32cExtendPortable(crc, data, n); }

bool Crc32cAccelerated() { return false; }

#endif

}  // namespace platform

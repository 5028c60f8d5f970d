// platform/utf8.cc — decoding one UTF-8 sequence.
#include "platform/utf8.h"

#include <cstdint>

namespace platform {

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t r, min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {RuneError, 1};  // a continuation byte, or 0xF8..0xFF
  }
  if (s.size() < n) return {RuneError, 1};
  for (size_t k = 1; k < n; k++) {
    const auto b = static_cast<uint8_t>(s[k]);
    if ((b & 0xC0) != 0x80) return {RuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // At most 21 bits were assembled, so r cannot have wrapped.
  if (r < min || r > MaxRune || (r >= 0xD800 && r <= 0xDFFF)) return {RuneError, 1};
  return {r, n};
}

}  // namespace platform

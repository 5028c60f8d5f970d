// platform/fold.cc — name matching under Unicode simple case folding against ASCII names.
#include "platform/fold.h"

#include <cstdint>

namespace platform {
namespace {

// Decodes the UTF-8 sequence at s[i] and advances i past it; −1 for bytes that are not
// valid UTF-8 (bad lead or continuation byte, cut sequence, overlong form, surrogate, or a
// code point above U+10FFFF).
int32_t decodeRune(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    i++;
    return c;
  }
  int n;
  int32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (int k = 1; k <= n; k++) {
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += size_t(n) + 1;
  return cp;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool EqualFoldASCII(std::string_view key, std::string_view name) {
  size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    int32_t r = decodeRune(key, i);
    char got;
    if (r < 0) return false;
    if (r < 0x80) {
      got = asciiLower(char(r));
    } else if (r == 0x212A) {  // KELVIN SIGN
      got = 'k';
    } else if (r == 0x017F) {  // LATIN SMALL LETTER LONG S
      got = 's';
    } else {
      return false;
    }
    if (got != asciiLower(name[j++])) return false;
  }
  return i == key.size() && j == name.size();
}

}  // namespace platform

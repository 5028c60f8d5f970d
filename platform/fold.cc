// platform/fold.cc — name matching under Unicode simple case folding against ASCII names.
#include "platform/fold.h"

#include <cstdint>

#include "platform/utf8.h"

namespace platform {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool EqualFoldASCII(std::string_view key, std::string_view name) {
  size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    auto [r, n] = DecodeRune(key.substr(i));
    if (r == RuneError && n == 1) return false;  // not UTF-8: never matches
    i += n;
    char got;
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

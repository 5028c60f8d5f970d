// platform/utf8.h — the one UTF-8 decoder: `DecodeRune` reads the character a byte range
// starts with.
//
// Text the system reads from outside (manifest keys, NBT strings shown in messages) is
// meant to be UTF-8 but is not trusted to be. The decoder accepts only well-formed
// sequences: the shortest form of a code point, no surrogate halves (U+D800..U+DFFF),
// nothing above U+10FFFF. Anything else decodes as RuneError with length 1, so a caller
// that steps by the length always advances and sees every bad byte once.
//
// Example:
//   std::string_view s = "h\xC3\xA9!";
//   for (size_t i = 0; i < s.size();) {
//     auto [r, n] = platform::DecodeRune(s.substr(i));  // 'h',1  U+00E9,2  '!',1
//     i += n;
//   }
//   platform::DecodeRune("\xC0\x80");                    // {RuneError, 1}: overlong
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The replacement character, returned for bytes that are not valid UTF-8.
inline constexpr char32_t RuneError = 0xFFFD;
// The largest Unicode code point.
inline constexpr char32_t MaxRune = 0x10FFFF;

// One decoded character and the number of bytes it took.
struct DecodedRune {
  char32_t rune;
  size_t size;

  bool operator==(const DecodedRune&) const = default;
};

// Decodes the UTF-8 sequence s starts with. Returns the code point and its length (1 to 4);
// {RuneError, 1} when s does not start with a valid sequence (a stray continuation byte, a
// lead byte that starts no sequence, a sequence cut by the end of s or by a byte that is
// not a continuation, an overlong form, a surrogate, a value above MaxRune); {RuneError, 0}
// when s is empty. A correctly encoded U+FFFD decodes as {RuneError, 3}, so size 1 is what
// tells an invalid byte apart.
DecodedRune DecodeRune(std::string_view s);

}  // namespace platform

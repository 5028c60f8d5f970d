/*
 * Runs DecodeRune over a table of byte strings and checks the code point and length of each
 * result. The accepted rows sit mostly at the edges of each sequence length and on both sides of
 * the surrogate gap. Every rejected row expects RuneError with length 1; only the empty input
 * expects length 0.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(DecodeRune, Sequences) {
  struct Case {
    const char* name;
    // A std::string, not a char pointer, so that the NUL row keeps its zero byte as content of
    // length 1.
    std::string in;
    DecodedRune want;
  } cases[] = {
      {"empty", "", {RuneError, 0}},
      {"NUL", std::string(1, '\0'), {0, 1}},
      {"ASCII, rest ignored", "a\xC3\xA9", {'a', 1}},
      {"DEL", "\x7F", {0x7F, 1}},
      {"two bytes, smallest", "\xC2\x80", {0x80, 2}},
      {"two bytes", "\xC3\xA9!", {0xE9, 2}},
      {"two bytes, largest", "\xDF\xBF", {0x7FF, 2}},
      {"three bytes, smallest", "\xE0\xA0\x80", {0x800, 3}},
      {"Kelvin sign", "\xE2\x84\xAA", {0x212A, 3}},
      {"below the surrogates", "\xED\x9F\xBF", {0xD7FF, 3}},
      {"above the surrogates", "\xEE\x80\x80", {0xE000, 3}},
      {"U+FFFD itself", "\xEF\xBF\xBD", {RuneError, 3}},
      {"three bytes, largest", "\xEF\xBF\xBF", {0xFFFF, 3}},
      {"four bytes, smallest", "\xF0\x90\x80\x80", {0x10000, 4}},
      {"emoji", "\xF0\x9F\x98\x80", {0x1F600, 4}},
      {"largest code point", "\xF4\x8F\xBF\xBF", {MaxRune, 4}},

      {"lone continuation", "\x80", {RuneError, 1}},
      {"last continuation", "\xBF\x41", {RuneError, 1}},
      {"lead 0xF8", "\xF8\x88\x80\x80\x80", {RuneError, 1}},
      {"lead 0xFF", "\xFF", {RuneError, 1}},
      {"overlong NUL", "\xC0\x80", {RuneError, 1}},
      {"overlong 0x7F", "\xC1\xBF", {RuneError, 1}},
      {"overlong 0x7FF in three", "\xE0\x9F\xBF", {RuneError, 1}},
      {"overlong 0xFFFF in four", "\xF0\x8F\xBF\xBF", {RuneError, 1}},
      {"first surrogate", "\xED\xA0\x80", {RuneError, 1}},
      {"last surrogate", "\xED\xBF\xBF", {RuneError, 1}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {RuneError, 1}},
      {"lead 0xF5", "\xF5\x80\x80\x80", {RuneError, 1}},
      {"lead 0xF7, largest 21 bits", "\xF7\xBF\xBF\xBF", {RuneError, 1}},
      {"two bytes cut", "\xC3", {RuneError, 1}},
      {"three bytes cut", "\xE2\x82", {RuneError, 1}},
      {"four bytes cut", "\xF0\x9F\x98", {RuneError, 1}},
      {"second byte not a continuation", "\xC3\x28", {RuneError, 1}},
      {"third byte not a continuation", "\xE2\x82\x28", {RuneError, 1}},
      {"fourth byte a new lead", "\xF0\x9F\x98\xC3\xA9", {RuneError, 1}},
  };
  for (const auto& c : cases) {
    // For example, E0 9F BF assembles to 0x7FF, below the 0x800 minimum for three bytes, and ED A0
    // 80 to 0xD800, the first surrogate; both must be refused.
    DecodedRune got = DecodeRune(c.in);
    EXPECT_EQ(got.rune, c.want.rune) << c.name;
    // The size needs its own check: a valid U+FFFD and a bad byte give the same rune and differ
    // only in length, 3 against 1.
    EXPECT_EQ(got.size, c.want.size) << c.name;
  }
}

}  // namespace
}  // namespace platform

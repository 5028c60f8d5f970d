/*
 * Checks the formatting functions against tables of inputs and expected text. Each test fills a
 * local array of cases and walks it with EXPECT_EQ, which records a mismatch and goes on, so one
 * run reports every failing row. The Sprintf table also exercises argument capture in toArg, since
 * its rows pass integers, floats, strings, errors, a byte vector and a type with String().
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

// With no conversion to string_view, this type falls through to the HasString branch of toArg,
// which keeps the text in owned because a view of the returned temporary would dangle.
struct Named {
  std::string String() const { return "000042.ldb"; }
};

// The Sprintf calls run while the array is built, before the first comparison. A width counts the
// sign, so %06d turns -42 into a minus and five digits, -00042. The double nearest to -0.005 lies
// slightly further from zero, which is why %.2f gives -0.01 and not -0.00.
TEST(Sprintf, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d", 42), "42"},
      {Sprintf("%d", -42), "-42"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%06d", 42), "000042"},
      {Sprintf("%06d", -42), "-00042"},
      {Sprintf("%06d", 1234567), "1234567"},
      {Sprintf("%5d|%-5d|", 7, 7), "    7|7    |"},
      {Sprintf("%x", 255), "ff"},
      {Sprintf("%X", 255), "FF"},
      {Sprintf("%#x", 0xa282ead8u), "0xa282ead8"},
      {Sprintf("%#x", 0), "0x0"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%x", std::string("\x01\xab")), "01ab"},
      {Sprintf("%s", "text"), "text"},
      {Sprintf("%s", std::string("text")), "text"},
      {Sprintf("%v", std::string_view("view")), "view"},
      {Sprintf("%v", Named{}), "000042.ldb"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%v", 'c'), "c"},
      {Sprintf("%v", NewError("boom")), "boom"},
      {Sprintf("%v", Error()), ""},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%.2f", -0.005), "-0.01"},
      {Sprintf("%v", 1.5), "1.5"},
      {Sprintf("%v", 100000.0), "100000"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 0.00001), "1e-05"},
      {Sprintf("%v", 0.1f), "0.1"},
      {Sprintf("%v", std::numeric_limits<double>::infinity()), "+Inf"},
      {Sprintf("%v", std::vector<uint8_t>{1, 2}), "[1 2]"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%q", "a"), "\"a\""},
      {Sprintf("%d", "abc"), "%!d(string=abc)"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", 1, 2), "1%!(EXTRA int=2)"},
      {Sprintf("trailing %"), "trailing %!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The row with a leading NUL passes its length, 3, because a string built from the bare literal
// would end at the first byte. Malformed input is escaped byte by byte: the three bytes of a
// surrogate yield three \x escapes.
TEST(Quote, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x7f", 3), "\"\\u0000\\u0001\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},           // é € stay
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                            // emoji stays
      {"\xc2\xa0", "\"\\u00a0\""},                                            // no-break space
      {"\xe2\x80\x8b", "\"\\u200b\""},                                        // zero-width space
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                                // language tag
      {"\xff", "\"\\xff\""},                                                  // not UTF-8
      {"a\xc3", "\"a\\xc3\""},                                                // cut sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                                         // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},                                // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// The coarser chrono units convert to nanoseconds without loss. 3723000000001 ns is 3723 s plus 1
// ns, and 3723 = 3600 + 120 + 3, hence 1h2m3.000000001s.
TEST(FormatDuration, Texts) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    std::string want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {microseconds(1500), "1.5ms"},
      {milliseconds(1), "1ms"},
      {nanoseconds(1234567), "1.234567ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(90500), "1m30.5s"},
      {hours(2), "2h0m0s"},
      {hours(1) + seconds(1), "1h0m1s"},
      {nanoseconds(3723000000001), "1h2m3.000000001s"},
      {-milliseconds(1500), "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace platform

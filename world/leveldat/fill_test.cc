/*
 * Checks how fillRecord carries the entries of an nbt::Compound into typed records, using two
 * small records that name their fields through nbtFields. Two of the tests walk tables: each case
 * fills a fresh record from a small source, then either runs its own check on the result or
 * compares the whole error text. The other two tests settle which of two competing keys wins and
 * what a fill leaves alone.
 */
#include "world/leveldat/fill.h"

#include <gtest/gtest.h>

#include <cmath>

namespace world::leveldat {
namespace {

struct inner {
  int32_t Level = 0;
  bool On = false;
  // Self is deduced, so the same list of fields can serve a const record and one that is being
  // filled.
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    // The capital L matters to the failure table: the source key there is "playerlevel", yet the
    // message must say 'in.playerLevel', the name given here.
    v("playerLevel", self.Level);
    v("on", self.On);
  }
  // Lets the nested record case compare a whole inner with one EXPECT_EQ.
  friend bool operator==(const inner&, const inner&) = default;
};

// One field of every shape level.dat uses.
struct rec {
  bool B = false;
  int32_t I = 0;
  int64_t L = 0;
  float F = 0;
  std::string S;
  std::vector<int32_t> Ints;
  std::vector<std::vector<int64_t>> Chunks;
  // Holds nbt::Value itself, so an entry has no target type to be converted to; the map case
  // expects a byte and a compound to come out as they went in.
  std::map<std::string, nbt::Value> M;
  inner In;
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("b", self.B);
    v("i", self.I);
    v("l", self.L);
    v("f", self.F);
    v("s", self.S);
    v("ints", self.Ints);
    v("chunks", self.Chunks);
    v("m", self.M);
    v("in", self.In);
  }
};

// Builds a source with a single entry. Calls can be nested, as in the failure case that puts a
// "playerlevel" compound under "in".
nbt::Compound one(std::string name, nbt::Value v) {
  nbt::Compound c;
  c.set(std::move(name), std::move(v));
  return c;
}

// Names the list kind explicitly, so that an element of a generic nbt::List is a LongList even
// when it holds no numbers.
nbt::Value longList(std::vector<int64_t> v) { return nbt::LongList{std::move(v)}; }

TEST(Fill, Conversions) {
  nbt::Compound nested;
  // Three things are tested at once: the key differs from "playerLevel" in case, its text "7" must
  // become the number 7, and the "extra" entry below must be skipped inside a nested record too.
  nested.set("PLAYERLEVEL", std::string("7"));
  nested.set("On", uint8_t{2});
  nested.set("extra", int32_t{1});
  nbt::Compound m;
  m.set("foo", uint8_t{1});
  m.set("bar", nbt::Compound{});
  // The numbers pin the conversion rules. A long of 2^32 + 5 keeps its low 32 bits and gives 5,
  // while -2.7 drops its fraction and gives -2, not -3. A leading 0 in text means octal, so "017"
  // is 1*8 + 7 = 15. For a bool, 0.5 is true, so the value is compared with zero before a fraction
  // could be cut off. A double too large for a float becomes infinity instead of an error.
  struct Case {
    const char* name;
    nbt::Compound src;
    // A plain function pointer, so the lambdas in the table cannot capture; they see only the
    // record passed in.
    void (*check)(const rec&);
  } cases[] = {
      {"byte to bool", one("b", uint8_t{3}), [](const rec& r) { EXPECT_TRUE(r.B); }},
      {"int 0 to bool", one("b", int32_t{0}), [](const rec& r) { EXPECT_FALSE(r.B); }},
      {"fraction to bool", one("b", 0.5), [](const rec& r) { EXPECT_TRUE(r.B); }},
      {"text true to bool", one("b", std::string("True")), [](const rec& r) { EXPECT_TRUE(r.B); }},
      {"empty text to bool", one("b", std::string("")), [](const rec& r) { EXPECT_FALSE(r.B); }},
      {"byte to int", one("i", uint8_t{255}), [](const rec& r) { EXPECT_EQ(r.I, 255); }},
      {"long cut to int", one("i", int64_t{(int64_t{1} << 32) + 5}), [](const rec& r) { EXPECT_EQ(r.I, 5); }},
      {"negative long cut to int", one("i", int64_t{-1}), [](const rec& r) { EXPECT_EQ(r.I, -1); }},
      {"double truncated", one("i", -2.7), [](const rec& r) { EXPECT_EQ(r.I, -2); }},
      {"float to long", one("l", 3.9f), [](const rec& r) { EXPECT_EQ(r.L, 3); }},
      {"bool to int", one("i", true), [](const rec& r) { EXPECT_EQ(r.I, 1); }},
      {"text to int", one("i", std::string("-42")), [](const rec& r) { EXPECT_EQ(r.I, -42); }},
      {"hex text to int", one("i", std::string("0x1F")), [](const rec& r) { EXPECT_EQ(r.I, 31); }},
      {"octal text to int", one("i", std::string("017")), [](const rec& r) { EXPECT_EQ(r.I, 15); }},
      {"empty text to int", one("i", std::string("")), [](const rec& r) { EXPECT_EQ(r.I, 0); }},
      {"int32 min text", one("i", std::string("-2147483648")), [](const rec& r) { EXPECT_EQ(r.I, INT32_MIN); }},
      {"int to float", one("f", int32_t{3}), [](const rec& r) { EXPECT_EQ(r.F, 3.0f); }},
      {"double to float", one("f", 0.1), [](const rec& r) { EXPECT_EQ(r.F, 0.1f); }},
      {"huge double to float", one("f", 1e300), [](const rec& r) { EXPECT_TRUE(std::isinf(r.F)); }},
      {"text to float", one("f", std::string("1.5")), [](const rec& r) { EXPECT_EQ(r.F, 1.5f); }},
      {"int to text", one("s", int64_t{-9}), [](const rec& r) { EXPECT_EQ(r.S, "-9"); }},
      {"double to text", one("s", 1.5), [](const rec& r) { EXPECT_EQ(r.S, "1.5"); }},
      {"byte to text", one("s", uint8_t{200}), [](const rec& r) { EXPECT_EQ(r.S, "200"); }},
      {"int list", one("ints", nbt::IntList{{1, 21, 120, 0, 0}}),
       [](const rec& r) { EXPECT_EQ(r.Ints, (std::vector<int32_t>{1, 21, 120, 0, 0})); }},
      {"generic list of longs, cut", one("ints", nbt::List{{int64_t{(int64_t{1} << 32) + 2}, int64_t{3}}}),
       [](const rec& r) { EXPECT_EQ(r.Ints, (std::vector<int32_t>{2, 3})); }},
      {"byte array to ints", one("ints", nbt::ByteArray{{1, 2}}),
       [](const rec& r) { EXPECT_EQ(r.Ints, (std::vector<int32_t>{1, 2})); }},
      {"empty generic list", one("ints", nbt::List{}), [](const rec& r) { EXPECT_TRUE(r.Ints.empty()); }},
      {"list of long lists", one("chunks", nbt::List{{longList({1, 2}), longList({})}}),
       [](const rec& r) { EXPECT_EQ(r.Chunks, (std::vector<std::vector<int64_t>>{{1, 2}, {}})); }},
      {"compound to map keeps kinds", one("m", m),
       [](const rec& r) {
         // A failed ASSERT returns from this lambda only, before the at() calls, which throw when
         // a key is absent.
         ASSERT_EQ(r.M.size(), 2u);
         EXPECT_TRUE(r.M.at("foo") == nbt::Value(uint8_t{1}));
         EXPECT_TRUE(r.M.at("bar") == nbt::Value(nbt::Compound{}));
       }},
      {"nested record, names folded", one("IN", nested),
       [](const rec& r) { EXPECT_EQ(r.In, (inner{7, true})); }},
      {"folded name (Kelvin sign is not in these names, long s is)", one("\xC5\xBF", std::string("x")),
       [](const rec& r) { EXPECT_EQ(r.S, "x"); }},
      {"unknown keys ignored", one("zzz", nbt::List{}), [](const rec& r) { EXPECT_EQ(r.I, 0); }},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps a value filled by one case from showing up in the next.
    rec r;
    platform::Error err = fillRecord(c.src, r);
    // A true Error means failure. ASSERT ends the whole test here, so the remaining cases do not
    // run after an unexpected error.
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    // The check functions do not know their case; the trace adds its name to failures reported
    // inside them, until this iteration ends.
    SCOPED_TRACE(c.name);
    c.check(r);
  }
}

TEST(Fill, ExactNameBeforeFoldedOne) {
  nbt::Compound c;
  // Both keys fold to the field "i". The inexact one is set first, so taking the first match would
  // give 1 instead of 2.
  c.set("I", int32_t{1});
  c.set("i", int32_t{2});
  rec r;
  ASSERT_FALSE(fillRecord(c, r));
  EXPECT_EQ(r.I, 2);
}

TEST(Fill, UnmatchedFieldsKeepTheirValues) {
  rec r;
  r.I = 7;
  r.S = "kept";
  // Present before the fill under a name the source lacks: it must survive beside "new", which
  // makes the expected size 2.
  r.M["old"] = int32_t{1};
  nbt::Compound m;
  m.set("new", int32_t{2});
  ASSERT_FALSE(fillRecord(one("m", m), r));
  EXPECT_EQ(r.I, 7);
  EXPECT_EQ(r.S, "kept");
  EXPECT_EQ(r.M.size(), 2u);  // merged
}

TEST(Fill, Failures) {
  struct Case {
    const char* name;
    nbt::Compound src;
    // The full message, so its wording and the field path are part of what is tested. List
    // positions count from 0: 'ints[1]' is the second element. The text "2147483648" is one above
    // the int32 maximum and fails, unlike the long in the other table, which is cut to fit.
    std::string want;
  } cases[] = {
      {"text to int", one("i", std::string("abc")), "1 field failed: 'i': cannot convert string \"abc\" to int32"},
      {"text out of int32 range", one("i", std::string("2147483648")),
       "1 field failed: 'i': cannot convert string \"2147483648\" to int32"},
      {"NaN to int", one("l", std::nan("")), "1 field failed: 'l': cannot convert float64 NaN to int64"},
      {"huge double to int", one("i", 1e19), "1 field failed: 'i': cannot convert float64 1e+19 to int32"},
      {"text to bool", one("b", std::string("yes")), "1 field failed: 'b': cannot convert string \"yes\" to bool"},
      {"list to int", one("i", nbt::IntList{{1}}), "1 field failed: 'i': cannot convert nbt.IntList to int32"},
      {"compound to text", one("s", nbt::Compound{}), "1 field failed: 's': cannot convert nbt.Compound to string"},
      {"int to list", one("ints", int32_t{1}), "1 field failed: 'ints': cannot convert int32 1 to list"},
      {"bad element", one("ints", nbt::List{{std::string("1"), std::string("x")}}),
       "1 field failed: 'ints[1]': cannot convert string \"x\" to int32"},
      {"list to map", one("m", nbt::List{}), "1 field failed: 'm': cannot convert nbt.List to compound"},
      {"nested field", one("in", one("playerlevel", std::string("high"))),
       "1 field failed: 'in.playerLevel': cannot convert string \"high\" to int32"},
  };
  for (const auto& c : cases) {
    rec r;
    platform::Error err = fillRecord(c.src, r);
    // Stops before the message is compared if the fill wrongly succeeded.
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.want) << c.name;
  }

  // Every failing field is listed; the others are filled.
  nbt::Compound c;
  c.set("i", std::string("x"));
  c.set("s", std::string("ok"));
  c.set("f", nbt::Compound{});
  rec r;
  // A value set beforehand tells an untouched list from a partly filled one: storing elements as
  // they convert would leave {1} here, not {9}.
  r.Ints = {9};
  c.set("ints", nbt::List{{int32_t{1}, std::string("y")}});
  platform::Error err = fillRecord(c, r);
  // With several failures the count turns plural and the entries are joined by "; ". The good
  // field "s" sits between failing ones in the source, so the fill must carry on after an error.
  EXPECT_EQ(err.message(),
            "3 fields failed: 'i': cannot convert string \"x\" to int32; 'f': cannot convert nbt.Compound to float; "
            "'ints[1]': cannot convert string \"y\" to int32");
  EXPECT_EQ(r.S, "ok");
  EXPECT_EQ(r.Ints, std::vector<int32_t>{9});  // a list with a bad element is left as it was
}

}  // namespace
}  // namespace world::leveldat

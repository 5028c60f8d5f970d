// Tests of the NBT decoder: every tag type and list shape, repeated names, every error kind
// with its text and offset, the nesting limits, and the same results from memory and from
// stream sources.
#include "nbt/decoder.h"

#include <gtest/gtest.h>

#include <memory>

#include "nbt/testing.h"

namespace nbt {
namespace {

using testing::Hex;

// Root compound with an empty name around the given entries.
std::string root(std::string_view entries) { return Hex("0a 00 00") + std::string(entries) + Hex("00"); }

// Each table of cases below runs once per kind of source, so the in-memory constructor of Decoder
// and its Reader constructor are held to the same values, error texts and offsets.
enum class source { memory, streamWithBytes, streamPlain };
// The tests loop over this array, not over the enum itself. A new enumerator has to be added here
// too, and in sourceName and decodeFrom, or it would go untested.
const source allSources[] = {source::memory, source::streamWithBytes, source::streamPlain};
// Feeds SCOPED_TRACE, so a failure names the source it came from. A value that matches neither
// test falls through to "plain stream".
const char* sourceName(source s) {
  return s == source::memory ? "memory" : s == source::streamWithBytes ? "stream with byte reads" : "plain stream";
}

// Decodes `in` from the given kind of source; `consumed` receives how far a stream source
// was read.
platform::Error decodeFrom(source s, const std::string& in, Compound& out, size_t* consumed = nullptr,
                           bool allowZero = false) {
  // Every branch keeps its source and decoder in its own block, with the source declared first:
  // the decoder refers to the source, and locals are destroyed in reverse order, so the source
  // outlives it.
  switch (s) {
    case source::memory: {
      // The braces matter: with parentheses this line would declare a function d taking a
      // string_view parameter called in, not construct a decoder.
      Decoder d{std::string_view(in)};
      d.AllowZero = allowZero;
      platform::Error err = d.Decode(out);
      // Memory has no read position of its own, so the decoder's count of consumed bytes is
      // reported. The stream branches report the source's position instead, which would also
      // reveal bytes read ahead and not used.
      if (consumed) *consumed = d.r.off();
      return err;
    }
    case source::streamWithBytes: {
      testing::StreamSource src(in, 3);
      Decoder d(src);
      d.AllowZero = allowZero;
      platform::Error err = d.Decode(out);
      if (consumed) *consumed = src.pos;
      return err;
    }
    case source::streamPlain: {
      testing::PlainSource src(in);
      Decoder d(src);
      d.AllowZero = allowZero;
      platform::Error err = d.Decode(out);
      if (consumed) *consumed = src.pos();
      return err;
    }
  }
  // Reached only by a value outside the enumerators. The empty Error counts as success.
  return {};
}

// Builds an expected tree. Entries are set in the order given, and the nested braces at the call
// sites rely on Value converting from the exact C++ type, which is why numbers are written as
// uint8_t{255} or int16_t{-2}: the type selects the kind.
Compound compound(std::initializer_list<std::pair<const char*, Value>> entries) {
  Compound c;
  for (const auto& [k, v] : entries) c.set(k, v);
  return c;
}

// Checks three things for each input on each source: the decode succeeds, the tree equals the
// expected one, and reading stops exactly at the end of the root tag.
TEST(Decoder, DecodesEveryShape) {
  struct decodeCase {
    const char* name;
    std::string in;
    Compound want;
    size_t trailing = 0;  // bytes after the root, which are not read
  };
  // An entry is a type byte, a two-byte name length with the low byte first, the name, then the
  // payload: 01 01 00 62 ff is a Byte named "b" with value 255. For the Long, the low half 9d is
  // 157 and the high half fe ff ff ff is -2, so the value is -2 * 2^32 + 157 = -8589934435. List
  // elements carry no type or name of their own; in the list of lists, 03 00 00 00 00 is a whole
  // empty Int list.
  const decodeCase cases[] = {
      {"empty root", Hex("0a 00 00 00"), {}},
      {"bytes after the root are ignored", Hex("0a 00 00 00 ff 01"), {}, 2},
      {"root name is not kept", Hex("0a 02 00 68 69 00"), {}},
      {"Byte", root(Hex("01 01 00 62 ff")), compound({{"b", uint8_t{255}}})},
      {"Short", root(Hex("02 01 00 73 fe ff")), compound({{"s", int16_t{-2}}})},
      {"Int", root(Hex("03 01 00 69 01 00 00 00")), compound({{"i", int32_t{1}}})},
      {"Long", root(Hex("04 01 00 6c 9d 00 00 00 fe ff ff ff")), compound({{"l", int64_t{-8589934435}}})},
      {"Float", root(Hex("05 01 00 66 00 00 80 3f")), compound({{"f", 1.0f}})},
      {"Double", root(Hex("06 01 00 64 00 00 00 00 00 00 04 c0")), compound({{"d", -2.5}})},
      {"ByteArray", root(Hex("07 01 00 61 03 00 00 00 01 02 03")), compound({{"a", ByteArray{{1, 2, 3}}}})},
      {"empty ByteArray", root(Hex("07 01 00 61 00 00 00 00")), compound({{"a", ByteArray{}}})},
      {"String", root(Hex("08 01 00 73 02 00 68 69")), compound({{"s", std::string("hi")}})},
      {"IntArray", root(Hex("0b 01 00 61 02 00 00 00 01 00 00 00 ff ff ff ff")),
       compound({{"a", IntArray{{1, -1}}}})},
      {"LongArray", root(Hex("0c 01 00 61 01 00 00 00 02 00 00 00 00 00 00 00")), compound({{"a", LongArray{{2}}}})},
      {"list of Bytes is a ByteList", root(Hex("09 01 00 6c 01 02 00 00 00 05 06")),
       compound({{"l", ByteList{{5, 6}}}})},
      {"empty list of Bytes is an empty generic List", root(Hex("09 01 00 6c 01 00 00 00 00")),
       compound({{"l", List{}}})},
      {"list of three Ints is an IntList", root(Hex("09 01 00 6c 03 03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00")),
       compound({{"l", IntList{{1, 2, 3}}}})},
      {"empty list of Ints is an empty IntList", root(Hex("09 01 00 6c 03 00 00 00 00")),
       compound({{"l", IntList{}}})},
      {"list of Longs is a LongList", root(Hex("09 01 00 6c 04 01 00 00 00 07 00 00 00 00 00 00 00")),
       compound({{"l", LongList{{7}}}})},
      {"empty list of End", root(Hex("09 01 00 6c 00 00 00 00 00")), compound({{"l", List{}}})},
      {"empty list of Compounds", root(Hex("09 01 00 6c 0a 00 00 00 00")), compound({{"l", List{}}})},
      {"list of Shorts", root(Hex("09 01 00 6c 02 02 00 00 00 01 00 ff ff")),
       compound({{"l", List{{int16_t{1}, int16_t{-1}}}}})},
      {"list of Strings", root(Hex("09 01 00 6c 08 02 00 00 00 01 00 78 00 00")),
       compound({{"l", List{{std::string("x"), std::string()}}}})},
      {"list of Compounds", root(Hex("09 01 00 6c 0a 02 00 00 00 03 01 00 61 01 00 00 00 00 00")),
       compound({{"l", List{{compound({{"a", int32_t{1}}}), Compound{}}}}})},
      {"list of lists", root(Hex("09 01 00 6c 09 02 00 00 00 03 00 00 00 00 08 01 00 00 00 00 00")),
       compound({{"l", List{{IntList{}, List{{std::string()}}}}}})},
      {"nested compound", root(Hex("0a 01 00 63 03 01 00 61 01 00 00 00 00")),
       compound({{"c", compound({{"a", int32_t{1}}})}})},
      {"repeated name keeps the last value", root(Hex("03 01 00 61 01 00 00 00 08 01 00 61 01 00 7a")),
       compound({{"a", std::string("z")}})},
  };
  for (const auto& c : cases) {
    for (source s : allSources) {
      SCOPED_TRACE(std::string(c.name) + " from " + sourceName(s));
      // The target starts with an unrelated entry, so equality with the expected tree also proves
      // that a decode replaces the old contents and does not merge into them.
      Compound got = compound({{"old", int32_t{1}}});
      size_t consumed = 0;
      platform::Error err = decodeFrom(s, c.in, got, &consumed);
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(got, c.want);
      // With two bytes after a four-byte root, the size is 6 and the expected count 4. On the
      // stream sources this fails if the decoder reads past the root's End tag.
      EXPECT_EQ(consumed, c.in.size() - c.trailing);
    }
  }
}

// Which typed error a case expects.
enum class errKind { overrun, unexpected, unknown, invalidType, maxDepth, negative };
// Tests the error's type separately from its text, since callers tell errors apart through As,
// which yields null when the type does not match.
bool isKind(const platform::Error& err, errKind k) {
  switch (k) {
    case errKind::overrun: return err.As<BufferOverrunError>() != nullptr;
    case errKind::unexpected: return err.As<UnexpectedTagError>() != nullptr;
    case errKind::unknown: return err.As<UnknownTagError>() != nullptr;
    case errKind::invalidType: return err.As<InvalidTypeError>() != nullptr;
    case errKind::maxDepth: return err.As<MaximumDepthReachedError>() != nullptr;
    case errKind::negative: return err.As<NegativeCountError>() != nullptr;
  }
  // Not reached for the enumerators above; a new one without its own case would end here and make
  // its test fail.
  return false;
}

// This text holds the op but no offset, so for short input the op is what shows which read ran
// out.
std::string overrun(const char* op) { return std::string("nbt: unexpected buffer end during op: '") + op + "'"; }

// For each malformed input, checks the text, the type and that the target is untouched, on every
// source.
TEST(Decoder, Failures) {
  struct failCase {
    const char* name;
    std::string in;
    errKind kind;
    std::string want;
  };
  // Cases cut short spell out the root with Hex, because root() appends a 00 that would stand in
  // for the missing byte. Offsets count the bytes consumed when the error is made: a negative
  // ByteArray count is at 3 (root header) + 4 (entry header) + 4 (count) = 11, and a ByteList adds
  // its element type for 12. The counts ff ff ff 7f are 2147483647, so these inputs must end in an
  // overrun, not in a huge allocation.
  const failCase cases[] = {
      {"empty input", "", errKind::overrun, overrun("ReadTag")},
      {"root name cut short", Hex("0a 02 00 68"), errKind::overrun, overrun("String")},
      {"root End", Hex("00"), errKind::unexpected,
       "nbt: unexpected tag TAG_End at offset 1: tag is not valid in its context"},
      {"root type above 12", Hex("0d 01 00 78"), errKind::unknown, "nbt: unknown tag '13' at offset 4 during op 'Match'"},
      {"root Int, after its payload", Hex("03 01 00 78 01 00 00 00 ff"), errKind::invalidType,
       "nbt: invalid type for tag 'x' at offset 8: cannot unmarshal TAG_Int into nbt.Compound"},
      {"root String, after its payload", Hex("08 00 00 02 00 68 69"), errKind::invalidType,
       "nbt: invalid type for tag '' at offset 7: cannot unmarshal TAG_String into nbt.Compound"},
      {"root List, after its element type only", Hex("09 00 00 03 05 00 00 00"), errKind::invalidType,
       "nbt: invalid type for tag '' at offset 4: cannot unmarshal TAG_List into nbt.Compound"},
      {"root Int cut short", Hex("03 00 00 01 00"), errKind::overrun, overrun("Int32")},
      {"compound without End", Hex("0a 00 00 01 01 00 62 05"), errKind::overrun, overrun("ReadTag")},
      {"entry name cut short", Hex("0a 00 00 01 05 00 62"), errKind::overrun, overrun("String")},
      {"entry type above 12", root(Hex("0d 01 00 61")), errKind::unknown,
       "nbt: unknown tag '13' at offset 7 during op 'Map'"},
      {"Byte cut short", Hex("0a 00 00 01 01 00 62"), errKind::overrun, overrun("Byte")},
      {"Short cut short", Hex("0a 00 00 02 01 00 73 01"), errKind::overrun, overrun("Int16")},
      {"Int cut short", Hex("0a 00 00 03 01 00 69 01 00"), errKind::overrun, overrun("Int32")},
      {"Long cut short", Hex("0a 00 00 04 01 00 6c 01 00 00 00 00 00 00"), errKind::overrun, overrun("Int64")},
      {"Float cut short", Hex("0a 00 00 05 01 00 66 00 00"), errKind::overrun, overrun("Float32")},
      {"Double cut short", Hex("0a 00 00 06 01 00 64 00 00 00 00"), errKind::overrun, overrun("Float64")},
      {"String cut short", Hex("0a 00 00 08 01 00 73 05 00 61"), errKind::overrun, overrun("String")},
      {"ByteArray count cut short", Hex("0a 00 00 07 01 00 61 03 00"), errKind::overrun, overrun("Int32")},
      {"ByteArray bytes cut short", Hex("0a 00 00 07 01 00 61 03 00 00 00 01"), errKind::overrun,
       overrun("ByteArray")},
      {"ByteArray count far beyond the input", Hex("0a 00 00 07 01 00 61 ff ff ff 7f 01 02"), errKind::overrun,
       overrun("ByteArray")},
      {"ByteArray negative count", root(Hex("07 01 00 61 ff ff ff ff")), errKind::negative,
       "nbt: negative count -1 at offset 11 during op 'ByteArray'"},
      {"IntArray cut short", Hex("0a 00 00 0b 01 00 61 02 00 00 00 01 00 00 00"), errKind::overrun,
       overrun("Int32Slice")},
      {"IntArray negative count", root(Hex("0b 01 00 61 00 00 00 80")), errKind::negative,
       "nbt: negative count -2147483648 at offset 11 during op 'Int32Slice'"},
      {"LongArray count far beyond the input", Hex("0a 00 00 0c 01 00 61 ff ff ff 7f"), errKind::overrun,
       overrun("Int64Slice")},
      {"list element type missing", Hex("0a 00 00 09 01 00 6c"), errKind::overrun, overrun("Slice")},
      {"list element type above 12", root(Hex("09 01 00 6c 0e 00 00 00 00")), errKind::unknown,
       "nbt: unknown tag '14' at offset 8 during op 'Slice'"},
      {"ByteList count cut short", Hex("0a 00 00 09 01 00 6c 01 02 00"), errKind::overrun, overrun("ByteSlice")},
      {"ByteList bytes cut short", Hex("0a 00 00 09 01 00 6c 01 02 00 00 00 01"), errKind::overrun,
       overrun("ByteSlice")},
      {"ByteList count far beyond the input", Hex("0a 00 00 09 01 00 6c 01 ff ff ff 7f 01"), errKind::overrun,
       overrun("ByteSlice")},
      {"ByteList negative count", root(Hex("09 01 00 6c 01 fe ff ff ff")), errKind::negative,
       "nbt: negative count -2 at offset 12 during op 'ByteSlice'"},
      {"IntList cut short", Hex("0a 00 00 09 01 00 6c 03 01 00 00 00 01"), errKind::overrun, overrun("Int32Slice")},
      {"IntList negative count", root(Hex("09 01 00 6c 03 ff ff ff ff")), errKind::negative,
       "nbt: negative count -1 at offset 12 during op 'Int32Slice'"},
      {"LongList cut short", Hex("0a 00 00 09 01 00 6c 04 01 00 00 00 01"), errKind::overrun, overrun("Int64Slice")},
      {"generic list count cut short", Hex("0a 00 00 09 01 00 6c 0a 01 00"), errKind::overrun, overrun("Int32")},
      {"generic list negative count", root(Hex("09 01 00 6c 0a ff ff ff ff")), errKind::negative,
       "nbt: negative count -1 at offset 12 during op 'Slice'"},
      {"list of Shorts far beyond the input", Hex("0a 00 00 09 01 00 6c 02 ff ff ff 7f 01 00 02 00"),
       errKind::overrun, overrun("Int16")},
      {"list of Compounds far beyond the input", Hex("0a 00 00 09 01 00 6c 0a ff ff ff 7f 00 00"), errKind::overrun,
       overrun("ReadTag")},
      {"list of End with elements", root(Hex("09 01 00 6c 00 01 00 00 00")), errKind::unexpected,
       "nbt: unexpected tag TAG_End at offset 12: tag is not valid in its context"},
      {"error inside a list element is returned unchanged",
       root(Hex("09 01 00 6c 0a 01 00 00 00 0f 00 00")), errKind::unknown,
       "nbt: unknown tag '15' at offset 15 during op 'Map'"},
  };
  const Compound before = compound({{"keep", int32_t{7}}});
  for (const auto& c : cases) {
    for (source s : allSources) {
      SCOPED_TRACE(std::string(c.name) + " from " + sourceName(s));
      // A fresh copy for each run, so an entry changed by one failed decode cannot affect the next
      // comparison.
      Compound got = before;
      platform::Error err = decodeFrom(s, c.in, got);
      // Must come before the checks below, which read the message and type of an error that has to
      // exist.
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), c.want);
      EXPECT_TRUE(isKind(err, c.kind));
      EXPECT_EQ(got, before);  // a failed decode leaves the target as it was
    }
  }
}

TEST(Decoder, ErrorFieldsAreSet) {
  Compound c;
  // The input is a temporary that is gone when this statement ends, while the error's fields are
  // read afterwards, so they cannot depend on the input's bytes.
  platform::Error err = UnmarshalEncoding(Hex("03 01 00 78 01 00 00 00"), c);
  const auto* e = err.As<InvalidTypeError>();
  ASSERT_NE(e, nullptr);
  // Four bytes of header (type, name length, "x") plus the four-byte Int payload: the type
  // mismatch is reported after the payload is consumed.
  EXPECT_EQ(e->Off, 8u);
  EXPECT_EQ(e->Field, "x");
  EXPECT_EQ(e->TagType, tagType::Int);
  EXPECT_EQ(e->FieldType, "nbt.Compound");

  // Reassigning err ends the use of e, which came from the previous error.
  err = UnmarshalEncoding(root(Hex("0d 01 00 61")), c);
  const auto* u = err.As<UnknownTagError>();
  ASSERT_NE(u, nullptr);
  // Compared as a number because 13 lies above the highest tag type, 12.
  EXPECT_EQ(static_cast<int>(u->TagType), 13);
  // The op tells where the bad type stood: "Map" for an entry inside a compound, "Match" for the
  // root itself.
  EXPECT_EQ(u->Op, "Map");
}

// The same single 00 byte fails as "root End" in the Failures test, where AllowZero is off.
TEST(Decoder, AllowZeroLeavesTargetUnchanged) {
  const Compound before = compound({{"keep", int32_t{7}}});
  for (source s : allSources) {
    SCOPED_TRACE(sourceName(s));
    Compound got = before;
    ASSERT_FALSE(decodeFrom(s, Hex("00"), got, nullptr, /*allowZero=*/true));
    EXPECT_EQ(got, before);
  }
}

// n compounds nested inside each other, the root counting as the first.
std::string nestedCompounds(int n) {
  // Each level is a compound type byte and an empty name, and the zero bytes at the end are one
  // End tag per level. For n = 2 the result is 0a 00 00 0a 00 00 00 00.
  std::string s = Hex("0a 00 00");
  for (int i = 1; i < n; i++) s += Hex("0a 00 00");
  s.append(static_cast<size_t>(n), '\0');
  return s;
}

// A root holding a list "l" with n lists nested directly inside each other; the innermost
// is an empty list of End.
std::string nestedLists(int n) {
  // Stops right before the list's element type, which the next bytes supply.
  std::string s = Hex("0a 00 00 09 01 00 6c");
  // Each step gives the current list the element type List and a count of 1, so its one element is
  // the next list.
  for (int i = 1; i < n; i++) s += Hex("09 01 00 00 00");
  // Five of these bytes are the innermost list, element type End and count 0; the sixth closes the
  // root compound.
  s += Hex("00 00 00 00 00 00");
  return s;
}

// The two limits differ by one level. 511 lists inside the root make 512 open levels and pass,
// because the innermost empty list has no tag to read. 512 compounds fail, because the innermost
// still needs its End tag read at depth 512. The encoder's openCompound and openList keep the same
// two limits, so a change to one side has to be matched on the other.
TEST(Decoder, NestingLimit) {
  const std::string maxDepthText = "nbt: maximum nesting depth of 512 was reached";
  struct depthCase {
    const char* name;
    std::string in;
    bool ok;
  };
  const depthCase cases[] = {
      {"511 compounds", nestedCompounds(511), true},
      {"512 compounds", nestedCompounds(512), false},
      {"511 lists in lists", nestedLists(511), true},
      {"512 lists in lists", nestedLists(512), false},
      // Far beyond the limit: must fail cleanly, not exhaust the stack.
      {"200000 lists in lists", nestedLists(200000), false},
      {"200000 compounds", nestedCompounds(200000), false},
  };
  for (const auto& c : cases) {
    for (source s : allSources) {
      SCOPED_TRACE(std::string(c.name) + " from " + sourceName(s));
      Compound got;
      platform::Error err = decodeFrom(s, c.in, got);
      if (c.ok) {
        EXPECT_FALSE(err) << err.message();
      } else {
        EXPECT_TRUE(err.As<MaximumDepthReachedError>()) << err.message();
        EXPECT_EQ(err.message(), maxDepthText);
      }
    }
  }
}

// Makes one Byte entry for a compound. The name's length goes into the low byte and the high byte
// is fixed at 0, so names must be at most 255 bytes. byteEntry("n5", 200) gives 01 02 00 6e 35 c8.
std::string byteEntry(const std::string& name, uint8_t v) {
  std::string s = Hex("01");
  s.push_back(static_cast<char>(name.size()));
  s.push_back(0);
  return s + name + std::string(1, static_cast<char>(v));
}

TEST(Decoder, ManyEntries) {
  // 600 lists of Ints side by side: depth returns to its level after each.
  std::string in = Hex("0a 00 00");
  // 600 is more than the limit of 512, so if finished lists still counted towards the depth, this
  // input would fail.
  for (int i = 0; i < 600; i++) {
    std::string name = "l" + std::to_string(i);
    in += Hex("09") + static_cast<char>(name.size()) + '\0' + name + Hex("03 01 00 00 00 2a 00 00 00");
  }
  in += Hex("00");
  // Shared by the three decodes below. Since each one replaces the contents, the expected sizes
  // are 600, 100 and 150000, not running totals.
  Compound got;
  ASSERT_FALSE(UnmarshalEncoding(in, got));
  ASSERT_EQ(got.size(), 600u);
  // The payload 2a 00 00 00 is 42, and the braces make a vector holding the single element 42, not
  // 42 elements.
  EXPECT_EQ(got.get<IntList>("l599")->data, std::pmr::vector<int32_t>{42});

  // Beyond the size where repeated names are found by a scan, a repeated name still
  // replaces the earlier value in place.
  in = Hex("0a 00 00");
  // Each value equals its index, at most 99, so the later 200 and 201 cannot be confused with an
  // original value.
  for (int i = 0; i < 100; i++) in += byteEntry("n" + std::to_string(i), static_cast<uint8_t>(i));
  in += byteEntry("n5", 200) + byteEntry("n90", 201) + Hex("00");
  ASSERT_FALSE(UnmarshalEncoding(in, got));
  // 102 entries were written, but the two repeated names add none.
  ASSERT_EQ(got.size(), 100u);
  // The repeated name keeps its first position; had it been removed and appended, index 5 would
  // hold "n6".
  EXPECT_EQ(got.entries()[5].first, "n5");
  EXPECT_EQ(*got.get<uint8_t>("n5"), 200);
  EXPECT_EQ(*got.get<uint8_t>("n90"), 201);
  // A neighbour keeps its own value, which shows that the replacement of n90 hit the right entry.
  EXPECT_EQ(*got.get<uint8_t>("n91"), 91);

  // A compound of 150,000 distinct names (decoding must not be quadratic in the entries).
  in = Hex("0a 00 00");
  // The names run from "0" to "149999", at most six characters, so they fit byteEntry's one-byte
  // length. Comparing each new name with all earlier ones would take about 11 billion comparisons.
  for (int i = 0; i < 150000; i++) in += byteEntry(std::to_string(i), 1);
  in += Hex("00");
  ASSERT_FALSE(UnmarshalEncoding(in, got));
  // No two names are equal, so a smaller size would mean that distinct names were taken for the
  // same one.
  EXPECT_EQ(got.size(), 150000u);
}

}  // namespace
}  // namespace nbt

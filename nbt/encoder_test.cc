// Tests of the NBT encoder: the bytes of every kind, typed records with every field type,
// the errors with their texts and offsets, the nesting limit, and the encoding seam.
#include "nbt/encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

#include "nbt/decoder.h"
#include "nbt/testing.h"

namespace nbt {
namespace {

using testing::Hex;

// Entries are set in the order written, and the encoder keeps insertion order, so wanted bytes can
// be spelled out in that same order. Keys pass through const char*, so a name holding a NUL byte
// would be cut short there.
Compound compound(std::initializer_list<std::pair<const char*, Value>> entries) {
  Compound c;
  for (const auto& [k, v] : entries) c.set(k, v);
  return c;
}

// The bytes of a root compound with an empty name around the given entries.
std::string root(std::string_view entries) { return Hex("0a 00 00") + std::string(entries) + Hex("00"); }

// Wanted bytes follow the shape tag, two-byte name length, name, payload. "Int 1 under a" reads 0a
// 00 00 (root, empty name), 03 (Int), 01 00 61 (name "a"), 01 00 00 00 (the value), 00 (End).
TEST(Encoder, ValueBytes) {
  struct encodeCase {
    const char* name;
    // Held as a Value, so the root's tag is chosen at run time from its kind. That is how the
    // table can also hold a bare int32_t as a root.
    Value v;
    std::string want;
  };
  // The Long case has different halves so that swapped words would show: -8589934435 is -2 * 2^32
  // + 157, giving 9d 00 00 00 for the low word and fe ff ff ff for the high one. Elements inside a
  // list carry no tag or name of their own, just payload, which is why two Compounds in a list are
  // told apart by their End bytes.
  const encodeCase cases[] = {
      {"empty compound", Compound{}, Hex("0a 00 00 00")},
      {"Int 1 under a", compound({{"a", int32_t{1}}}), Hex("0a 00 00 03 01 00 61 01 00 00 00 00")},
      {"Byte", compound({{"b", uint8_t{200}}}), root(Hex("01 01 00 62 c8"))},
      {"Bool true and false", compound({{"t", true}, {"f", false}}), root(Hex("01 01 00 74 01 01 01 00 66 00"))},
      {"Short", compound({{"s", int16_t{-2}}}), root(Hex("02 01 00 73 fe ff"))},
      {"Long", compound({{"l", int64_t{-8589934435}}}), root(Hex("04 01 00 6c 9d 00 00 00 fe ff ff ff"))},
      {"Float", compound({{"f", 1.0f}}), root(Hex("05 01 00 66 00 00 80 3f"))},
      {"Double", compound({{"d", -2.5}}), root(Hex("06 01 00 64 00 00 00 00 00 00 04 c0"))},
      {"String", compound({{"s", std::string("hi")}}), root(Hex("08 01 00 73 02 00 68 69"))},
      {"ByteArray", compound({{"a", ByteArray{{1, 2}}}}), root(Hex("07 01 00 61 02 00 00 00 01 02"))},
      {"IntArray", compound({{"a", IntArray{{-1}}}}), root(Hex("0b 01 00 61 01 00 00 00 ff ff ff ff"))},
      {"LongArray", compound({{"a", LongArray{{1}}}}), root(Hex("0c 01 00 61 01 00 00 00 01 00 00 00 00 00 00 00"))},
      {"empty generic List", compound({{"l", List{}}}), root(Hex("09 01 00 6c 00 00 00 00 00"))},
      {"empty IntList", compound({{"l", IntList{}}}), root(Hex("09 01 00 6c 03 00 00 00 00"))},
      {"ByteList", compound({{"l", ByteList{{5, 6}}}}), root(Hex("09 01 00 6c 01 02 00 00 00 05 06"))},
      {"IntList", compound({{"l", IntList{{1, 2, 3}}}}),
       root(Hex("09 01 00 6c 03 03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00"))},
      {"LongList", compound({{"l", LongList{{7}}}}), root(Hex("09 01 00 6c 04 01 00 00 00 07 00 00 00 00 00 00 00"))},
      {"List of Compounds", compound({{"l", List{{compound({{"a", int32_t{1}}}), Compound{}}}}}),
       root(Hex("09 01 00 6c 0a 02 00 00 00 03 01 00 61 01 00 00 00 00 00"))},
      {"List of lists of any shape", compound({{"l", List{{IntList{}, List{}}}}}),
       root(Hex("09 01 00 6c 09 02 00 00 00 03 00 00 00 00 00 00 00 00 00"))},
      {"List of Bools and Bytes (one tag)", compound({{"l", List{{true, uint8_t{2}}}}}),
       root(Hex("09 01 00 6c 01 02 00 00 00 01 02"))},
      {"entries in insertion order", compound({{"z", uint8_t{1}}, {"a", uint8_t{2}}}),
       root(Hex("01 01 00 7a 01 01 01 00 61 02"))},
      {"a root that is not a compound", int32_t{1}, Hex("03 00 00 01 00 00 00")},
      {"String of 32767 bytes", compound({{"s", std::string(32767, 'x')}}),
       root(Hex("08 01 00 73 ff 7f") + std::string(32767, 'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, err] = MarshalEncoding(c.v, littleEndian);
    // A failed ASSERT returns from the test body, so the cases after it are not run; the EXPECT
    // below lets the loop go on.
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(bytes, c.want);
  }
}

// Any encoding other than littleEndian goes through the virtual interface; it must give the
// same bytes, and so must a sink that is not a Buffer.
class forwardingEncoding final : public Encoding {
 public:
  // Pure forwarding: operation names in errors, and the movement of the reader's offset, come from
  // littleEndian, so a difference seen through this class points at the caller's interface path.
  platform::Error Int16(offsetReader& r, int16_t& v) const override { return littleEndian.Int16(r, v); }
  platform::Error Int32(offsetReader& r, int32_t& v) const override { return littleEndian.Int32(r, v); }
  platform::Error Int64(offsetReader& r, int64_t& v) const override { return littleEndian.Int64(r, v); }
  platform::Error Float32(offsetReader& r, float& v) const override { return littleEndian.Float32(r, v); }
  platform::Error Float64(offsetReader& r, double& v) const override { return littleEndian.Float64(r, v); }
  platform::Error String(offsetReader& r, nbt::String& v) const override { return littleEndian.String(r, v); }
  platform::Error Int32Slice(offsetReader& r, std::pmr::vector<int32_t>& v) const override {
    return littleEndian.Int32Slice(r, v);
  }
  platform::Error Int64Slice(offsetReader& r, std::pmr::vector<int64_t>& v) const override {
    return littleEndian.Int64Slice(r, v);
  }
  // The same offsetWriter is handed on, so bytes are counted once, by littleEndian's own writes.
  platform::Error WriteInt16(offsetWriter& w, int16_t v) const override { return littleEndian.WriteInt16(w, v); }
  platform::Error WriteInt32(offsetWriter& w, int32_t v) const override { return littleEndian.WriteInt32(w, v); }
  platform::Error WriteInt64(offsetWriter& w, int64_t v) const override { return littleEndian.WriteInt64(w, v); }
  platform::Error WriteFloat32(offsetWriter& w, float v) const override { return littleEndian.WriteFloat32(w, v); }
  platform::Error WriteFloat64(offsetWriter& w, double v) const override { return littleEndian.WriteFloat64(w, v); }
  platform::Error WriteString(offsetWriter& w, std::string_view v) const override {
    return littleEndian.WriteString(w, v);
  }
};

// The values differ from one another, so two entries swapped by mistake would change the bytes.
// "gl" and "c" add a compound inside a list and an empty generic list inside a compound.
Compound everyKind() {
  return compound({
      {"b", uint8_t{1}}, {"o", true}, {"s", int16_t{2}}, {"i", int32_t{3}}, {"l", int64_t{4}}, {"f", 5.5f},
      {"d", 6.25}, {"str", std::string("seven")}, {"ba", ByteArray{{8}}}, {"ia", IntArray{{9}}},
      {"la", LongArray{{10}}}, {"gl", List{{compound({{"x", int16_t{11}}})}}}, {"bl", ByteList{{12}}},
      {"il", IntList{{13}}}, {"ll", LongList{{14}}}, {"c", compound({{"n", List{}}})},
  });
}

TEST(Encoder, OtherEncodingsAndSinksGiveTheSameBytes) {
  const Compound v = everyKind();
  // These bytes are the reference for the rest of the test: first the encoding is changed while
  // the sink stays a Buffer, then the sink is changed as well.
  auto [want, err] = MarshalEncoding(v, littleEndian);
  ASSERT_FALSE(err);

  // The encoder keeps a pointer to its encoding, so this object has to outlive the encoder made
  // from it below.
  forwardingEncoding fwd;
  auto [viaInterface, err2] = MarshalEncoding(v, fwd);
  ASSERT_FALSE(err2);
  EXPECT_EQ(viaInterface, want);

  // With a limit of SIZE_MAX the sink has room for the whole output, so the empty error given here
  // plays no part.
  testing::LimitedSink sink(SIZE_MAX, platform::Error());
  Encoder e(sink, fwd);
  ASSERT_FALSE(e.Encode(v));
  EXPECT_EQ(sink.data, want);

  // And the interface path of the decoder reads it back.
  Compound back;
  Decoder d(want, fwd);
  ASSERT_FALSE(d.Decode(back));
  // Bool and Byte are both written under tag 01, so the bytes cannot say which one "o" was, and
  // the expected value has to be adjusted before comparing.
  Compound expect = v;
  expect.set("o", uint8_t{1});  // Bools come back as Bytes
  EXPECT_EQ(back, expect);
}

// A record with every field type.
struct inner {
  int16_t S = 3;
  std::string Name = "in";
  // One template serves both directions: the encoder passes a const record, so Self is deduced as
  // const, while a non-const record gives the visitor fields it can assign. The order of the v
  // calls is the order of the entries in the output.
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("s", self.S);
    v("name", self.Name);
  }
};

// The default member values are the test input: RecordFieldsInDeclarationOrder encodes a
// default-constructed object. A changed default, name or visiting order needs the matching change
// in its wanted bytes.
struct everyField {
  bool T = true;
  bool F = false;
  // 200 does not fit a signed byte, so c8 in the output shows that the byte is written unchanged.
  uint8_t B = 200;
  int16_t S = -2;
  int32_t I = 1;
  int64_t L = -8589934435;
  float Fl = 1.0f;
  double D = 0.5;
  std::string Str = "hi";
  std::array<uint8_t, 2> BA{1, 2};
  std::array<int32_t, 1> IA{-1};
  std::array<int64_t, 1> LA{2};
  // The element tag of a typed sequence comes from its C++ type, not from a first element. This
  // one is written as 03 with count 0, where the empty generic List in Gen gets 00.
  std::vector<int32_t> EmptyInts;
  std::vector<inner> EmptyRecords;
  // The second inner list is empty and still writes its own 04 and a zero count, since a nested
  // list payload begins with an element tag and a count.
  std::vector<std::vector<int64_t>> Chunks{{1}, {}};
  // Iterating a std::vector<bool> yields proxy objects, so the writer converts each to a real bool
  // before picking the payload form; this field covers that branch.
  std::vector<bool> Flags{true, false};
  std::vector<std::string> Strings{"a"};
  std::map<std::string, int32_t> Map{{"k", 5}};
  inner Nested;
  // The tag follows the held value at run time: a Short here, so the entry is written as 02 with
  // payload 04 00.
  Value Any = int16_t{4};
  Compound Comp = compound({{"x", uint8_t{1}}});
  List Gen;

  // Names given to v are what goes into the output; the member names do not appear there, so a
  // member can be renamed without changing the bytes.
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("t", self.T);
    v("f", self.F);
    v("b", self.B);
    v("s", self.S);
    v("i", self.I);
    v("l", self.L);
    v("fl", self.Fl);
    v("d", self.D);
    v("str", self.Str);
    v("ba", self.BA);
    v("ia", self.IA);
    v("la", self.LA);
    v("emptyInts", self.EmptyInts);
    v("emptyRecords", self.EmptyRecords);
    v("chunks", self.Chunks);
    v("flags", self.Flags);
    v("strings", self.Strings);
    v("map", self.Map);
    v("nested", self.Nested);
    v("any", self.Any);
    v("comp", self.Comp);
    v("gen", self.Gen);
  }
};

static_assert(IsRecord<everyField>);
static_assert(IsRecord<inner>);
// Compounds, Values and strings have payload forms of their own. Were they taken for records, code
// that selects by IsRecord could look for an nbtFields they are not meant to have.
static_assert(!IsRecord<Compound>);
static_assert(!IsRecord<Value>);
static_assert(!IsRecord<std::string>);

TEST(Encoder, RecordFieldsInDeclarationOrder) {
  auto [bytes, err] = MarshalEncoding(everyField{}, littleEndian);
  ASSERT_FALSE(err) << err.message();
  // Reading "chunks": 09 06 00 and the name, then 09 and count 2 for the outer list, 04 with count
  // 1 and the eight bytes of 1, then 04 with count 0. The last 00 in "map" and "nested" is the End
  // byte of that inner compound.
  const std::string want = root(
      Hex("01 01 00 74 01") + Hex("01 01 00 66 00") + Hex("01 01 00 62 c8") + Hex("02 01 00 73 fe ff") +
      Hex("03 01 00 69 01 00 00 00") + Hex("04 01 00 6c 9d 00 00 00 fe ff ff ff") + Hex("05 02 00 66 6c 00 00 80 3f") +
      Hex("06 01 00 64 00 00 00 00 00 00 e0 3f") + Hex("08 03 00 73 74 72 02 00 68 69") +
      Hex("07 02 00 62 61 02 00 00 00 01 02") + Hex("0b 02 00 69 61 01 00 00 00 ff ff ff ff") +
      Hex("0c 02 00 6c 61 01 00 00 00 02 00 00 00 00 00 00 00") +
      // An empty sequence still carries its element type.
      Hex("09 09 00") + "emptyInts" + Hex("03 00 00 00 00") +
      Hex("09 0c 00") + "emptyRecords" + Hex("0a 00 00 00 00") +
      Hex("09 06 00") + "chunks" + Hex("09 02 00 00 00  04 01 00 00 00 01 00 00 00 00 00 00 00  04 00 00 00 00") +
      Hex("09 05 00") + "flags" + Hex("01 02 00 00 00 01 00") +
      Hex("09 07 00") + "strings" + Hex("08 01 00 00 00 01 00 61") +
      Hex("0a 03 00") + "map" + Hex("03 01 00 6b 05 00 00 00 00") +
      Hex("0a 06 00") + "nested" + Hex("02 01 00 73 03 00  08 04 00") + "name" + Hex("02 00") + "in" + Hex("00") +
      Hex("02 03 00") + "any" + Hex("04 00") +
      Hex("0a 04 00") + "comp" + Hex("01 01 00 78 01 00") +
      Hex("09 03 00") + "gen" + Hex("00 00 00 00 00"));
  EXPECT_EQ(bytes, want);
}

// Field types that have no tag compile, and fail at run time naming the type and field.
struct withUnsigned16 {
  // A valid field placed first, so the failure comes part way through the record: "before" is
  // written, then "Port" sets the visitor's error, which makes it skip further fields.
  int32_t Before = 1;
  uint16_t Port = 0;
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("before", self.Before);
    v("Port", self.Port);
  }
};
// Puts a single T under the name "x", so that the wanted messages differ just in the type they
// report.
template <class T>
struct oneField {
  // Value-initialized, so a vector is empty here. It still fails, because the element type is
  // checked at compile time before the elements are looked at. A map is checked entry by entry, so
  // an empty one would pass; that case therefore supplies "k".
  T X{};
  template <class Self, class V>
  static void nbtFields(Self& self, V& v) {
    v("x", self.X);
  }
};

TEST(Encoder, IncompatibleTypes) {
  struct incompatibleCase {
    const char* name;
    // The cases encode different C++ types through a template, so a callable hides the type and
    // lets them share one table.
    std::function<platform::Error()> encode;
    std::string want;
  };
  const incompatibleCase cases[] = {
      {"uint16", [] { return MarshalEncoding(withUnsigned16{}).err; },
       "nbt: value type uint16 (Port) cannot be translated to an NBT tag"},
      {"uint32", [] { return MarshalEncoding(oneField<uint32_t>{}).err; },
       "nbt: value type uint32 (x) cannot be translated to an NBT tag"},
      {"uint64", [] { return MarshalEncoding(oneField<uint64_t>{}).err; },
       "nbt: value type uint64 (x) cannot be translated to an NBT tag"},
      {"int8", [] { return MarshalEncoding(oneField<int8_t>{}).err; },
       "nbt: value type int8 (x) cannot be translated to an NBT tag"},
      {"sequence of uint32", [] { return MarshalEncoding(oneField<std::vector<uint32_t>>{}).err; },
       "nbt: value type []uint32 (x) cannot be translated to an NBT tag"},
      {"fixed array of int16", [] { return MarshalEncoding(oneField<std::array<int16_t, 2>>{}).err; },
       "nbt: value type [2]int16 (x) cannot be translated to an NBT tag"},
      {"map entry of uint16", [] { return MarshalEncoding(oneField<std::map<std::string, uint16_t>>{{{"k", 1}}}).err; },
       "nbt: value type uint16 (k) cannot be translated to an NBT tag"},
      {"generic List of two tags", [] { return MarshalEncoding(compound({{"l", List{{int32_t{1}, int16_t{2}}}}})).err; },
       "nbt: value type int16 (l[1]) cannot be translated to an NBT tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Error err = c.encode();
    // Checks the error's type apart from its text, since callers may branch on the type.
    EXPECT_TRUE(err.As<IncompatibleTypeError>());
    EXPECT_EQ(err.message(), c.want);
  }
}

// Nested compounds / lists as the decoder's nesting tests build them: n levels counting
// the root.
Value nestedCompounds(int n) {
  // The starting compound is level one and the loop adds n - 1 around it: for n = 3 it runs for i
  // = 1 and 2, giving three compounds.
  Compound c;
  for (int i = 1; i < n; i++) {
    Compound outer;
    // Built from the inside out by moving, so the growing tree is not copied again at each level.
    outer.set("", std::move(c));
    c = std::move(outer);
  }
  return c;
}
// The n lists sit inside a root compound that n does not count, so nestedLists(511) has 512
// containers in total.
Value nestedLists(int n) {
  List l;
  for (int i = 1; i < n; i++) {
    List outer;
    outer.items.push_back(std::move(l));
    l = std::move(outer);
  }
  return compound({{"l", std::move(l)}});
}

// The encoder refuses exactly what the decoder would refuse to read back.
TEST(Encoder, NestingLimit) {
  struct depthCase {
    const char* name;
    Value v;
    bool ok;
  };
  // Pairs on both sides of the limit: 511 compounds, root included, pass and one more fails; for
  // lists, 511 inside the root compound pass and 512 fail.
  const depthCase cases[] = {
      {"511 compounds", nestedCompounds(511), true},
      {"512 compounds", nestedCompounds(512), false},
      {"511 lists in lists", nestedLists(511), true},
      {"512 lists in lists", nestedLists(512), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, err] = MarshalEncoding(c.v);
    if (c.ok) {
      ASSERT_FALSE(err) << err.message();
      Compound back;
      // An accepted tree must also decode, which ties the encoder's limit to the decoder's. If
      // just one of them changes, this or the refusal below breaks.
      EXPECT_FALSE(UnmarshalEncoding(bytes, back));
    } else {
      EXPECT_TRUE(err.As<MaximumDepthReachedError>());
      EXPECT_EQ(err.message(), "nbt: maximum nesting depth of 512 was reached");
    }
  }
}

TEST(Encoder, InvalidString) {
  struct stringCase {
    const char* name;
    Compound v;
    size_t off;
  };
  // Tag bytes and a list's element type are single-byte writes and add nothing to the offset. For
  // the list case: 2 for the root name, 3 for the name "l", 4 for the count, 4 for "ok" with its
  // length, so 13. The length check comes before the string's own bytes, so none of them are
  // counted.
  const stringCase cases[] = {
      // Offsets count multi-byte writes only: the root's empty name (2), then the entry's
      // name length and name (2 + 1).
      {"value of 32768 bytes", compound({{"s", std::string(32768, 'x')}}), 5},
      {"name of 32768 bytes", compound({{std::string(32768, 'n').c_str(), uint8_t{0}}}), 2},
      {"inside a list", compound({{"l", List{{std::string("ok"), std::string(40000, 'x')}}}}), 2 + 3 + 4 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, err] = MarshalEncoding(c.v);
    const auto* e = err.As<InvalidStringError>();
    // ASSERT rather than EXPECT, because the pointer is dereferenced right after.
    ASSERT_NE(e, nullptr) << err.message();
    EXPECT_EQ(e->Off, c.off);
    EXPECT_GT(e->N, 32767u);
    // The sentinel stays reachable through the wrapping error, so callers can test for it without
    // knowing the error type.
    EXPECT_TRUE(err.Is(ErrStringTooLong));
  }
}

// A refused multi-byte write names its operation and the offset of the counted bytes before
// it; a refused single byte returns the sink's error unchanged.
TEST(Encoder, FailedWrites) {
  const platform::Error full = platform::NewError("disk full");
  struct writeCase {
    const char* name;
    Value v;
    size_t limit;       // bytes the sink accepts
    std::string want;   // "" when the sink's own error is expected
  };
  // Limits are in real bytes, offsets in counted ones. An entry "a" starts its payload after 1 + 2
  // + 1 + 2 + 1 = 7 bytes, of which the two tag bytes are not counted, so the offset is 5.
  // ByteArray adds its 4-byte count to both, giving 11 and 9. A list's element type is a single
  // byte too, yet its refusal is wrapped under 'WriteSlice'.
  const writeCase cases[] = {
      {"root type byte", Compound{}, 0, ""},
      {"root name", Compound{}, 1, "nbt: failed write during op 'WriteString' at offset 0: disk full"},
      {"Int payload", compound({{"a", int32_t{1}}}), 7,
       "nbt: failed write during op 'WriteInt32' at offset 5: disk full"},
      {"Short payload", compound({{"a", int16_t{1}}}), 7,
       "nbt: failed write during op 'WriteInt16' at offset 5: disk full"},
      {"Long payload", compound({{"a", int64_t{1}}}), 7,
       "nbt: failed write during op 'WriteInt64' at offset 5: disk full"},
      {"Float payload", compound({{"a", 1.0f}}), 7, "nbt: failed write during op 'WriteFloat32' at offset 5: disk full"},
      {"Double payload", compound({{"a", 1.0}}), 7, "nbt: failed write during op 'WriteFloat64' at offset 5: disk full"},
      {"ByteArray bytes", compound({{"a", ByteArray{{1, 2}}}}), 11,
       "nbt: failed write during op 'WriteByteArray' at offset 9: disk full"},
      {"list element type", compound({{"a", IntList{}}}), 7,
       "nbt: failed write during op 'WriteSlice' at offset 5: disk full"},
      {"End byte", Compound{}, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sink and encoder are made anew for each case, because an encoder is used for one Encode and
    // keeps its offset and depth.
    testing::LimitedSink sink(c.limit, full);
    Encoder e(sink);
    platform::Error err = e.Encode(c.v);
    ASSERT_TRUE(err);
    // Holds for wrapped and bare errors alike: the sink's error must remain findable as the cause.
    EXPECT_TRUE(err.Is(full));
    if (c.want.empty()) {
      EXPECT_EQ(err, full);
    } else {
      EXPECT_TRUE(err.As<FailedWriteError>());
      EXPECT_EQ(err.message(), c.want);
    }
  }
}

TEST(Encoder, MarshalReturnsBytesWrittenBeforeAFailure) {
  // "a" is complete; for "b" the tag 08 and the name are out, but the value is refused before its
  // length is written. The bytes therefore end at 62, with no End byte for the root.
  auto [bytes, err] = MarshalEncoding(compound({{"a", int32_t{1}}, {"b", std::string(32768, 'x')}}));
  EXPECT_TRUE(err.As<InvalidStringError>());
  EXPECT_EQ(bytes, Hex("0a 00 00 03 01 00 61 01 00 00 00 08 01 00 62"));
}

// Decoding then re-encoding gives the same bytes except for the root name, repeated names
// (written once, last value) and empty lists of element types other than Int and Long.
TEST(Encoder, ReencodingADecodedValue) {
  // A root named "rn" holding "a" = 5, an empty list "e" of Compounds, an empty list "i" of Ints,
  // and "a" again with 6.
  const std::string in = Hex("0a 02 00 72 6e") + Hex("01 01 00 61 05") + Hex("09 01 00 65 0a 00 00 00 00") +
                         Hex("09 01 00 69 03 00 00 00 00") + Hex("01 01 00 61 06") + Hex("00");
  Compound c;
  ASSERT_FALSE(UnmarshalEncoding(in, c));
  auto [out, err] = MarshalEncoding(c);
  ASSERT_FALSE(err);
  // The repeated "a" keeps its first position but has the later value 06. "e" comes out with
  // element type 00 because its Compound type is not kept for an empty list, while "i" keeps 03.
  EXPECT_EQ(out, Hex("0a 00 00") + Hex("01 01 00 61 06") + Hex("09 01 00 65 00 00 00 00 00") +
                     Hex("09 01 00 69 03 00 00 00 00") + Hex("00"));
}

}  // namespace
}  // namespace nbt

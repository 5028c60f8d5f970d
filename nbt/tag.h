// nbt/tag.h — NBT tag types: the one-byte id that precedes every named tag and every list's
// elements, the names error messages print for them, and the tag each value kind is written
// under.
//
// Ids 0..12 are tags; any other byte read where a tag type is expected is not a tag and is
// reported as an UnknownTagError by the decoder (which keeps the raw number).
//
// Example:
//   nbt::tagType t = nbt::tagType::Int;
//   nbt::TagName(t);                      // "TAG_Int"
//   nbt::TagOf(nbt::Kind::IntList);       // tagType::List
//   nbt::ValidTag(13);                    // false
#pragma once

#include <cstdint>
#include <string_view>

#include "nbt/value.h"

namespace nbt {

// The one-byte tag type. Values above 12 can occur (they are read from hostile input) but
// are not tags.
enum class tagType : uint8_t {
  End = 0,
  Byte = 1,
  Short = 2,
  Int = 3,
  Long = 4,
  Float = 5,
  Double = 6,
  ByteArray = 7,
  String = 8,
  List = 9,
  Compound = 10,
  IntArray = 11,
  LongArray = 12,
};

// The highest valid tag id.
inline constexpr uint8_t maxTagType = 12;

// True when id names a tag (0..12).
constexpr bool ValidTag(uint8_t id) { return id <= maxTagType; }

// The name messages print for a tag type: "TAG_End", "TAG_Byte", ... "TAG_LongArray";
// "TAG_Unknown" for an id above 12.
std::string_view TagName(tagType t);

// The tag a value of kind k is written under (Bool and Byte are both TAG_Byte; the three
// typed lists and the generic List are all TAG_List).
constexpr tagType TagOf(Kind k) {
  switch (k) {
    case Kind::Byte: return tagType::Byte;
    case Kind::Bool: return tagType::Byte;
    case Kind::Short: return tagType::Short;
    case Kind::Int: return tagType::Int;
    case Kind::Long: return tagType::Long;
    case Kind::Float: return tagType::Float;
    case Kind::Double: return tagType::Double;
    case Kind::String: return tagType::String;
    case Kind::ByteArray: return tagType::ByteArray;
    case Kind::IntArray: return tagType::IntArray;
    case Kind::LongArray: return tagType::LongArray;
    case Kind::List: return tagType::List;
    case Kind::ByteList: return tagType::List;
    case Kind::IntList: return tagType::List;
    case Kind::LongList: return tagType::List;
    case Kind::Compound: return tagType::Compound;
  }
  return tagType::End;
}

}  // namespace nbt

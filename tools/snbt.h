// tools/snbt.h — NBT values as readable text (stringified NBT), for looking at records.
//
// The text follows the usual SNBT notation: numbers carry their kind as a suffix (1b,
// 2s, 3, 4L, 1.5f, 2.5d), strings are double-quoted with \" and \\ escaped (other
// bytes as they are, control bytes as \xHH), arrays are [B; ...], [I; ...] and [L; ...],
// lists [...] and compounds {name: value, ...} with names quoted when they hold
// anything but letters, digits and _-.+. Compounds and lists of compounds are written one
// entry per line, indented by two spaces per level. Arrays longer than a limit show
// their first elements and then a comment with the count of the rest, since a map's
// 65,536 colour bytes are no reading matter.
//
// Example:
//   nbt::Compound c;
//   c.set("mapId", int64_t{-7});
//   tools::Snbt(c);   // "{\n  mapId: -7L\n}"
#pragma once

#include <cstddef>
#include <string>

#include "nbt/nbt.h"

namespace tools {

// Elements of an array shown before the rest is summarised.
inline constexpr size_t kSnbtArrayShown = 32;

// The value as SNBT, starting at indentation level indent.
std::string Snbt(const nbt::Value& v, int indent = 0);

}  // namespace tools

#include "platform/fold.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Fold, EqualFoldASCII) {
  struct Case {
    std::string key, name;
    bool want;
  } cases[] = {
      {"mapId", "mapId", true},
      {"MAPID", "mapId", true},
      {"\xE2\x84\xAA", "k", true},    // Kelvin sign
      {"\xE2\x84\xAA", "K", true},
      {"\xE2\x84\xAA" "eepinventory", "keepinventory", true},
      {"\xC5\xBFlot", "slot", true},  // long s
      {"\xC4\xB0", "i", false},       // dotted capital I folds onto i only in full folding
      {"\xC3\xA9", "e", false},
      {"mapI", "mapId", false},
      {"mapIdx", "mapId", false},
      {"", "", true},
      {"\xE2\x84", "k", false},       // cut sequence
      {"\xC0\xAB", "+", false},       // overlong form
      {"\xED\xA0\x80", "x", false},   // surrogate
      {"a_b", "A_B", true},
      {"a-b", "a_b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldASCII(c.key, c.name), c.want) << c.key << " vs " << c.name;
}

}  // namespace
}  // namespace platform

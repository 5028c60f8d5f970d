// Tests of the SNBT text: every kind with its suffix, quoting of names and strings,
// nesting and indentation, and long arrays summarised.
#include "tools/snbt.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

// The C++ type of each initialiser picks the kind, so uint8_t{1} and int32_t{1} exercise different
// branches. An empty byte array keeps its prefix, while an empty list has none.
TEST(Snbt, Kinds) {
  const struct {
    nbt::Value v;
    std::string want;
  } cases[] = {
      {uint8_t{1}, "1b"},
      {uint8_t{255}, "-1b"},
      {int16_t{-2}, "-2s"},
      {int32_t{3}, "3"},
      {int64_t{-8589934435}, "-8589934435L"},
      {1.5f, "1.5f"},
      {2.25, "2.25d"},
      {"say \"hi\"\\\n", "\"say \\\"hi\\\"\\\\\\x0a\""},
      {nbt::ByteArray{1, 2, 255}, "[B; 1b, 2b, -1b]"},
      {nbt::IntArray{1, -2}, "[I; 1, -2]"},
      {nbt::LongArray{7}, "[L; 7L]"},
      {nbt::ByteArray{}, "[B;]"},
      {nbt::IntList{4, 5}, "[4, 5]"},
      {nbt::List{}, "[]"},
      {nbt::List{int32_t{1}, int32_t{2}}, "[1, 2]"},
      {nbt::Compound{}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Snbt(c.v), c.want);
}

// The list holds a compound, so it is spread over lines: Inventory sits at 2 spaces, the item's
// brace at 4 and its fields at 6. Fields are expected in the order they were set, and only the
// name with a space is quoted.
TEST(Snbt, NestingAndNames) {
  nbt::Compound display;
  display.set("Name", "Map Art x2");
  nbt::Compound tag;
  tag.set("display", display);
  nbt::Compound item;
  item.set("Name", "minecraft:undyed_shulker_box");
  item.set("tag", tag);
  item.set("odd name", uint8_t{0});
  nbt::Compound root;
  root.set("Inventory", nbt::List{item});
  EXPECT_EQ(Snbt(root),
            "{\n"
            "  Inventory: [\n"
            "    {\n"
            "      Name: \"minecraft:undyed_shulker_box\",\n"
            "      tag: {\n"
            "        display: {\n"
            "          Name: \"Map Art x2\"\n"
            "        }\n"
            "      },\n"
            "      \"odd name\": 0b\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Snbt, LongArraysAreSummarised) {
  std::vector<uint8_t> colors(65536, 7);
  std::string s = Snbt(nbt::ByteArray(colors));
  EXPECT_TRUE(s.starts_with("[B; 7b, 7b, ")) << s;
  // The count is 65536 - 32 = 65504, so changing kSnbtArrayShown changes this text. The note must
  // follow the last shown element directly, inside the bracket.
  EXPECT_TRUE(s.ends_with(", 7b, /* 65504 more, 65536 in all */]")) << s;
}

}  // namespace
}  // namespace tools

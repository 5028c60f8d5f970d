/*
 * Checks the raw field search, the size checks, the byte patches, the store key and the item
 * against records built by hand. Expected positions are those of a field's name, 3 bytes after its
 * type byte, and payload offsets are counted from there. The patch tests take a record through
 * locateTemplate and then patchRecord, and read it back with findField or at the offsets held in
 * Template.
 */
#include "tilestamp/template.h"

#include <gtest/gtest.h>

#include "tilestamp/test_records.h"

namespace tilestamp {
namespace {

using testrec::header;
using testrec::le32;
using testrec::le64;
using testrec::mapRecord;
using namespace std::string_literals;

TEST(Template, FindField) {
  // A header is 8 bytes here and a match at p is reported as p + 3, so a header of the wrong type
  // followed by a good one gives 8 + 3 = 11. The high length byte case announces 0x0105, or 261,
  // letters, which a search that looked at the low byte alone would take for 5.
  const std::string hdr = header(4, "mapId");  // 04 05 00 'mapId'
  struct Case {
    const char* name;
    std::string raw;
    int64_t want;
  } cases[] = {
      {"at the first possible position", hdr + "x", 3},
      {"after other bytes", "\x0A\x00\x00"s + hdr + "x", 6},
      {"first match wins", hdr + "x" + hdr + "x", 3},
      {"wrong type byte is skipped", header(3, "mapId") + hdr + "x", 11},
      {"wrong length is skipped", "\x04\x06\x00mapId"s + hdr + "x", 11},
      {"high length byte counts", "\x04\x05\x01mapId"s + "x", -1},
      {"name on the last byte is not found", hdr, -1},
      {"name without header before position 3", std::string("mapIdxxxxx"), -1},
      {"match inside a payload counts", "\x08\x01\x00s\x0B\x00"s + hdr + "!", 9},
      {"empty", "", -1},
      {"shorter than the name", "map", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(findField(c.raw, "mapId", 4), c.want) << c.name;
}

TEST(Template, LocateAcceptsWholeFields) {
  std::string rec = mapRecord(123, 65536, true);
  auto [t, err] = locateTemplate(rec);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(t.mi, findField(rec, "mapId", 4));
  EXPECT_EQ(t.ci, findField(rec, "colors", 7));
  EXPECT_EQ(t.colors, 65536u);
  EXPECT_EQ(t.raw, rec);
}

TEST(Template, LocateRejects) {
  const std::string root = "\x0A\x00\x00"s;
  // This is 16 bytes, so after root and id the name colors starts at 3 + 16 + 3 = 22 and the
  // colour bytes at 32. With 65536 declared the end is 65568. With 0xFFFFFFFF it is 4294967327, a
  // sum that would wrap to 31 in 32 bits and then pass for a template of 33 bytes.
  const std::string id = header(4, "mapId") + le64(5);
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"no mapId", root + header(7, "colors") + le32(0) + "\x00"s, "template fields missing"},
      {"no colors", root + id + "\x00"s, "template fields missing"},
      {"mapId as an Int", root + header(3, "mapId") + le32(5) + header(7, "colors") + le32(0) + "\x00"s,
       "template fields missing"},
      {"mapId payload cut", root + header(7, "colors") + le32(0) + header(4, "mapId") + "\x01\x02"s,
       "template truncated: the mapId payload needs bytes up to offset 32, the template has 26"},
      {"colour count cut", root + id + header(7, "colors") + "\x00\x01"s,
       "template truncated: the colors count needs bytes up to offset 32, the template has 30"},
      {"colour array cut", root + id + header(7, "colors") + le32(65536) + std::string(100, '\x01'),
       "template truncated: the colors array of 65536 bytes needs bytes up to offset 65568, the template has 132"},
      {"colour count near 2^32", root + id + header(7, "colors") + le32(0xFFFFFFFF) + "\x00"s,
       "template truncated: the colors array of 4294967295 bytes needs bytes up to offset 4294967327, the template "
       "has 33"},
  };
  for (const auto& c : cases) {
    auto [t, err] = locateTemplate(c.raw);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.want) << c.name;
  }
}

TEST(Template, PatchWritesIdColoursAndLock) {
  std::string tile(kTileSize, '\0');
  // Byte i differs from the record's own colour byte, i & 0xFF, at every position, because the
  // difference 6 * i + 1 is odd. A byte left uncopied therefore shows in the comparison below.
  for (size_t i = 0; i < tile.size(); i++) tile[i] = char(i * 7 + 1);
  auto [t, err] = locateTemplate(mapRecord(123, 65536, false));
  ASSERT_FALSE(err);
  std::string rec = patchRecord(t, tile, -1);
  ASSERT_EQ(rec.size(), t.raw.size());
  EXPECT_EQ(rec.substr(size_t(t.mi) + 5, 8), std::string(8, '\xFF'));
  EXPECT_EQ(rec.substr(size_t(t.ci) + 10, kTileSize), tile);
  int64_t li = findField(rec, "mapLocked", 1);
  ASSERT_GE(li, 0);
  EXPECT_EQ(rec[size_t(li) + 9], 1);
  // Everything else is the template's.
  std::string back = rec;
  // The patches are undone with pieces of equal length, so the later offsets stay valid and a
  // stray write elsewhere remains to be seen.
  back.replace(size_t(t.mi) + 5, 8, t.raw.substr(size_t(t.mi) + 5, 8));
  back.replace(size_t(t.ci) + 10, kTileSize, t.raw.substr(size_t(t.ci) + 10, kTileSize));
  back[size_t(li) + 9] = 0;
  EXPECT_EQ(back, t.raw);
  // The template itself is untouched: each row patches its own copy.
  EXPECT_EQ(t.raw.substr(size_t(t.mi) + 5, 8), le64(123));
}

TEST(Template, PatchColourCounts) {
  std::string tile(kTileSize, '\x55');
  struct Case {
    uint32_t declared;
    size_t copied;
  } cases[] = {{0, 0}, {4, 4}, {65536, 65536}, {65540, 65536}};
  for (const auto& c : cases) {
    auto [t, err] = locateTemplate(mapRecord(1, c.declared, true));
    ASSERT_FALSE(err) << c.declared;
    // With 65540 declared, 65536 bytes are copied and the last 4 must stay 0, 1, 2, 3 as in the
    // template. With 4 declared, copying the whole tile would run over the fields after colors.
    std::string rec = patchRecord(t, tile, 1);
    ASSERT_EQ(rec.size(), t.raw.size());
    size_t from = size_t(t.ci) + 10;
    EXPECT_EQ(rec.substr(from, c.copied), std::string(c.copied, '\x55')) << c.declared;
    // A longer array keeps its own bytes past the first 65536.
    EXPECT_EQ(rec.substr(from + c.copied, c.declared - c.copied), t.raw.substr(from + c.copied, c.declared - c.copied))
        << c.declared;
  }
}

TEST(Template, PatchWithoutMapLockedAddsNothing) {
  std::string tile(kTileSize, '\0');
  auto [t, err] = locateTemplate(mapRecord(1, 16, false, /*withLocked=*/false));
  ASSERT_FALSE(err);
  std::string rec = patchRecord(t, tile, 9);
  EXPECT_EQ(rec.size(), t.raw.size());
  EXPECT_EQ(findField(rec, "mapLocked", 1), -1);
}

TEST(Template, LockPatternInsideTileIsPatchedFirst) {
  std::string tile(kTileSize, '\0');
  const std::string fake = header(1, "mapLocked") + "\x07";
  tile.replace(100, fake.size(), fake);
  auto [t, err] = locateTemplate(mapRecord(1, 65536, false));
  ASSERT_FALSE(err);
  std::string rec = patchRecord(t, tile, 1);
  size_t fakeName = size_t(t.ci) + 10 + 100 + 3;
  EXPECT_EQ(rec[fakeName + 9], 1);
  // The search starts past the colour array, so its result is relative to that point and the
  // offset is added back to read the real lock byte, which is still 0.
  int64_t real = findField(rec.substr(size_t(t.ci) + 10 + kTileSize), "mapLocked", 1);
  ASSERT_GE(real, 0);
  EXPECT_EQ(rec[size_t(t.ci) + 10 + kTileSize + size_t(real) + 9], 0);
}

TEST(Template, MapKey) {
  struct Case {
    int64_t id;
    const char* want;
  } cases[] = {{-7, "map_-7"}, {12, "map_12"}, {0, "map_0"}, {INT64_MIN, "map_-9223372036854775808"}};
  for (const auto& c : cases) EXPECT_EQ(mapKey(c.id), c.want);
}

TEST(Template, MapItem) {
  // The name index 4294967297 is 2^32 + 1, so its low 32 bits give 1. The 3 does not reach the
  // item, whose Slot comes from built alone.
  entry row{-8589934435, "t.raw", 3, 4294967297, "Tile \"A\""};
  nbt::Compound display;
  display.set("Name", std::string("Tile \"A\""));
  nbt::Compound tag;
  tag.set("map_uuid", int64_t{-8589934435});
  tag.set("map_name_index", int32_t{1});
  tag.set("map_is_init", uint8_t{1});
  tag.set("display", display);
  nbt::Compound want;
  want.set("Name", std::string("minecraft:filled_map"));
  want.set("Count", uint8_t{1});
  want.set("Slot", uint8_t{0});
  want.set("tag", tag);
  EXPECT_EQ(mapItem(row, 27), want);  // the 28th item starts a new box
  want.set("Slot", uint8_t{26});
  EXPECT_EQ(mapItem(row, 26), want);
  row.NameIndex = -1;
  EXPECT_TRUE(*mapItem(row, 0).get<nbt::Compound>("tag")->find("map_name_index") == nbt::Value(int32_t{-1}));
}

}  // namespace
}  // namespace tilestamp

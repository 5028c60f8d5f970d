/*
 * Writes the sample world and the tiles to a scratch folder and reads them back through the world,
 * NBT, file and manifest layers, so the checks cover what reached the disk. The fixture gives each
 * test a path of its own and clears it before and after. The picture test only inspects pixels in
 * memory.
 */
#include "tools/sample_world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "tilestamp/manifest.h"
#include "world/world.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

class SampleWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sample_world_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind under the same process id and test name would make MakeSampleWorld
    // refuse, since it stops at an existing level.dat.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SampleWorldTest, WorldHoldsPlayerAndTemplate) {
  std::string w = (dir_ / "world").string();
  ASSERT_FALSE(MakeSampleWorld(w));
  auto [name, nerr] = platform::ReadFile(w + "/levelname.txt");
  EXPECT_EQ(name, kSampleWorldName);

  auto [world, err] = world::Config{}.Open(w, "");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(world->ldat.LevelName, kSampleWorldName);
  EXPECT_EQ(world->ldat.GameType, 1);  // a new world's defaults

  nbt::Compound p;
  ASSERT_FALSE(nbt::UnmarshalEncoding(world->LevelDB->Get("~local_player").value, p));
  const auto* inv = p.get<nbt::List>("Inventory");
  ASSERT_NE(inv, nullptr);
  ASSERT_EQ(inv->items.size(), 36u);
  std::vector<int> occupied;
  for (int i = 0; i < 36; i++) {
    const auto& slot = *inv->items[size_t(i)].getIf<nbt::Compound>();
    if (!slot.get<nbt::String>("Name")->empty()) occupied.push_back(i);
    EXPECT_EQ(*slot.get<uint8_t>("Slot"), i);
  }
  // Empty slots have an empty Name. The indexes were gathered upwards, so kSampleOccupiedSlots
  // must stay in ascending order to match.
  EXPECT_EQ(occupied, std::vector<int>(std::begin(kSampleOccupiedSlots), std::end(kSampleOccupiedSlots)));

  nbt::Compound m;
  ASSERT_FALSE(nbt::UnmarshalEncoding(world->LevelDB->Get(kSampleTemplateKey).value, m));
  EXPECT_EQ(m.get<nbt::ByteArray>("colors")->data.size(), 65536u);
  EXPECT_EQ(*m.get<int64_t>("mapId"), -1);
  EXPECT_EQ(*m.get<uint8_t>("mapLocked"), 0);
  ASSERT_FALSE(world->CloseWorld());

  EXPECT_EQ(MakeSampleWorld(w).message(), "sample world: " + w + " already holds a world");
}

TEST_F(SampleWorldTest, TilesFormThePicture) {
  auto [manifest, err] = MakeSampleTiles(dir_.string());
  ASSERT_FALSE(err) << err.message();
  auto [text, rerr] = platform::ReadFile(manifest);
  ASSERT_FALSE(rerr);
  auto [rows, perr] = tilestamp::parseManifest(text);
  ASSERT_FALSE(perr) << perr.message();
  ASSERT_EQ(rows.size(), size_t(kSampleColumns * kSampleRows));
  for (int row = 0; row < kSampleRows; row++) {
    for (int col = 0; col < kSampleColumns; col++) {
      // Entries run row by row: row 1, col 2 is entry 1 * 6 + 2 = 8, with map id 73110009 and cell
      // r2c3.
      const auto& e = rows[size_t(row * kSampleColumns + col)];
      std::string cell = "r" + std::to_string(row + 1) + "c" + std::to_string(col + 1);
      EXPECT_EQ(e.MapID, kSampleFirstMapId + row * kSampleColumns + col);
      EXPECT_EQ(e.Name, "tilestamp " + cell);
      auto [bytes, ferr] = platform::ReadFile(e.Raw);
      ASSERT_FALSE(ferr) << e.Raw;
      ASSERT_EQ(bytes, SampleTile(col, row)) << cell;
      // The name is written across the middle two rows of maps, from the first column to
      // the last; the top and bottom rows are gradient only.
      bool ink = false;
      for (size_t p = 0; p < bytes.size(); p += 4) {
        EXPECT_EQ(uint8_t(bytes[p + 3]), 0xFF);
        // The gradient cannot give this colour: its brightness peaks at 0.95, so no channel
        // exceeds 242. Only the letters' fill matches, not their outline.
        if (uint8_t(bytes[p]) == 250 && uint8_t(bytes[p + 1]) == 250 && uint8_t(bytes[p + 2]) == 245) ink = true;
      }
      // The letters are 7 * 13 = 91 pixels high, from y = 210 to 300, and so cross the tile border
      // at 256.
      EXPECT_EQ(ink, row == 1 || row == 2) << cell;
    }
  }
}

TEST_F(SampleWorldTest, PictureHasShapesTextAndTransparentCorners) {
  Image a = SamplePicture(), b = SamplePicture();
  ASSERT_EQ(a.width, 1000);
  ASSERT_EQ(a.height, 640);
  EXPECT_EQ(a.rgba, b.rgba);  // the same on every call
  // The corner circles have radius 60. Pixel (0, 0) lies 60 * 60 * 2 = 7200 from the centre (60,
  // 60), squared, beyond 3600; (500, 5) is 55 from its nearest centre point and stays opaque.
  EXPECT_EQ(a.at(0, 0)[3], 0);
  EXPECT_EQ(a.at(999, 639)[3], 0);
  EXPECT_EQ(a.at(500, 5)[3], 255);
  const uint8_t* sun = a.at(170, 150);
  EXPECT_EQ(std::vector<uint8_t>(sun, sun + 4), (std::vector<uint8_t>{255, 214, 64, 255}));
  bool ink = false;
  for (int x = 0; x < a.width && !ink; x++) {
    const uint8_t* p = a.at(x, 320);
    ink = p[0] == 250 && p[1] == 250 && p[2] == 245;
  }
  EXPECT_TRUE(ink) << "no letter across the middle";
}

}  // namespace
}  // namespace tools

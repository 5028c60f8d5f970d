// Tests of tilestamp-tiles: the command line and grid caps, map identifiers that never
// collide (with a world's own and with each other), tiles byte for byte equal to a picture
// that needs no resizing (in every lossless format), the manifest as tilestamp reads it,
// the preview, and the failures that stop a run before anything is written.
#include "tools/tiles.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/format.h"
#include "tilestamp/manifest.h"
#include "tools/sample_world.h"
#include "tools/tools_testing.h"
#include "tools/world_reader.h"
#include "world/world.h"

namespace tools {
namespace {

using testing::Encode;
using testing::Format;
using testing::TempDir;

TEST(Tiles, ParseGrid) {
  // The accepted rows sit at the limits: 64x15 is 960 maps on the longest side allowed, and 27x36
  // is exactly 972, the most one player can carry. 65x1 is only 65 maps, so the side limit alone
  // refuses it; 32x31 keeps both sides legal and fails on the product, 992. The twenty-digit
  // number does not fit 64 bits and must be refused, not wrapped.
  const struct {
    const char* text;
    int cols, rows;
    const char* err;  // "" when accepted
  } cases[] = {
      {"6x4", 6, 4, ""},
      {"1x1", 1, 1, ""},
      {"64x15", 64, 15, ""},
      {"27x36", 27, 36, ""},
      {"0x3", 0, 0, "--grid 0x3: a grid needs at least one column and one row"},
      {"3x0", 0, 0, "--grid 3x0: a grid needs at least one column and one row"},
      {"65x1", 0, 0, "--grid 65x1: at most 64 maps on a side (8192 pixels), to keep the picture in memory"},
      {"32x31", 0, 0, "--grid 32x31: 992 maps is more than 972, what one player can carry"},
      {"6", 0, 0, "--grid 6: not <cols>x<rows> with two whole numbers, as in 6x4"},
      {"6x", 0, 0, "--grid 6x: not <cols>x<rows>"},
      {"-1x3", 0, 0, "--grid -1x3: not <cols>x<rows>"},
      {"6X4", 0, 0, "--grid 6X4: not <cols>x<rows>"},
      {"99999999999999999999x1", 0, 0, "not <cols>x<rows>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int cols = 0, rows = 0;
    platform::Error err = ParseGrid(c.text, &cols, &rows);
    if (*c.err == 0) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(cols, c.cols);
      EXPECT_EQ(rows, c.rows);
    } else {
      ASSERT_TRUE(err);
      // The expected text is matched as a part of the message, so a row may give only its start or
      // its middle. cols and rows are not checked after a refusal.
      EXPECT_NE(err.message().find(c.err), std::string::npos) << err.message();
    }
  }
}

TEST(Tiles, ParseArgs) {
  // The value -40 starts with a dash but must be taken as the value of --first-id, not as another
  // option.
  auto [o, err] = ParseTilesArgs({"pic.png", "out", "--grid", "3x2", "--fill", "--name", "Cat", "--first-id", "-40"});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(o.image, "pic.png");
  EXPECT_EQ(o.outDir, "out");
  EXPECT_EQ(o.cols, 3);
  EXPECT_EQ(o.rows, 2);
  EXPECT_EQ(o.fit, FitMode::Fill);
  EXPECT_EQ(o.name, "Cat");
  EXPECT_EQ(o.firstId, -40);
  EXPECT_TRUE(o.world.empty());

  // Each row spoils one thing in an otherwise good command line: the first lacks --grid, the
  // second lacks the output folder, and the last gives both --first-id and --world.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } bad[] = {
      {{"pic.png", "out"}, "usage: tilestamp-tiles"},
      {{"pic.png", "--grid", "2x2"}, "usage: tilestamp-tiles"},
      {{"pic.png", "out", "--grid"}, "--grid needs a value"},
      {{"pic.png", "out", "--grid", "2x2", "--zoom"}, "unknown option --zoom"},
      {{"pic.png", "out", "--grid", "2x2", "--first-id", "x"}, "--first-id x: not a whole number"},
      {{"pic.png", "out", "--grid", "2x2", "--first-id", "1", "--world", "w"}, "exclude each other"},
  };
  for (const auto& c : bad) {
    auto [o2, e2] = ParseTilesArgs(c.args);
    ASSERT_TRUE(e2) << c.err;
    EXPECT_NE(e2.message().find(c.err), std::string::npos) << e2.message();
  }
}

TEST(Tiles, MapIds) {
  EXPECT_EQ(PickFreeMapIds({}, 3), (std::vector<int64_t>{-1, -2, -3}));
  // Picking counts down from -1 and skips what is taken: -1 is used, -2 is free, -3 and -4 are
  // used, then -5 and -6 are free. The positive 7 plays no part.
  EXPECT_EQ(PickFreeMapIds({-1, -3, -4, 7}, 3), (std::vector<int64_t>{-2, -5, -6}));
  // The start is one below the largest int64_t, so two ids just fit. The request for three below
  // would have to step past the end, and must fail instead of overflowing.
  auto [seq, err] = SequentialMapIds(9223372036854775806, 2);
  ASSERT_FALSE(err);
  EXPECT_EQ(seq, (std::vector<int64_t>{9223372036854775806, 9223372036854775807}));
  auto [over, oerr] = SequentialMapIds(9223372036854775806, 3);
  ASSERT_TRUE(oerr);
  EXPECT_NE(oerr.message().find("run past the largest map id"), std::string::npos);

  int64_t id = 0;
  // Only the plain decimal spelling counts as a map key: -0, 007 and +7 are refused, so two
  // different keys cannot give the same id. The first row needs more than 32 bits.
  const struct {
    const char* key;
    bool ok;
    int64_t id;
  } keys[] = {
      {"map_-8589934435", true, -8589934435}, {"map_0", true, 0},     {"map_12", true, 12},
      {"map_", false, 0},                     {"map_-", false, 0},    {"map_-0", false, 0},
      {"map_007", false, 0},                  {"map_+7", false, 0},   {"map_7x", false, 0},
      {"map_99999999999999999999", false, 0}, {"mapx_1", false, 0},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(ParseMapKey(k.key, &id), k.ok) << k.key;
    if (k.ok) {
      EXPECT_EQ(id, k.id) << k.key;
    }
  }
}

// The manifest's rows as tilestamp reads them.
std::vector<tilestamp::entry> readManifest(const std::string& path) {
  // The checks here are EXPECT because ASSERT returns without a value and so works only in void
  // functions. After a failure the rows may be incomplete, so callers check how many they got.
  auto [text, err] = platform::ReadFile(path);
  EXPECT_FALSE(err) << err.message();
  auto [rows, perr] = tilestamp::parseManifest(text);
  EXPECT_FALSE(perr) << perr.message();
  return rows;
}

// A picture of exactly the grid's size goes into the tiles byte for byte, in every
// lossless format, with the picture's alpha kept where the format has it.
TEST(Tiles, ExactPictureGivesExactTiles) {
  // JPEG is left out because its compression changes pixels, which would defeat a comparison byte
  // for byte.
  for (Format f : {Format::Png, Format::Tga, Format::Bmp, Format::Gif}) {
    SCOPED_TRACE(testing::FormatName(f));
    TempDir dir(testing::FormatName(f));
    // The GIF encoder stores no alpha and the picture loads as opaque, so the source must be
    // opaque too for the bytes to match.
    Image src = testing::Pattern(3 * kMapSide, 2 * kMapSide, /*opaque=*/f == Format::Gif);
    if (f == Format::Gif) {  // at most 256 colours
      // The masks leave 16 reds, 4 greens and 2 blues, at most 128 colours, which fits the
      // encoder's one-byte palette index. They change src itself, so the later comparisons are
      // with what the file really holds.
      for (size_t i = 0; i < src.rgba.size(); i += 4) src.rgba[i] &= 0xF0, src.rgba[i + 1] &= 0xC0, src.rgba[i + 2] &= 0x80;
    }
    std::string image = dir / (std::string("picture.") + testing::FormatName(f));
    ASSERT_FALSE(platform::WriteFile(image, Encode(src, f), 0644));
    TilesOptions o;
    o.image = image;
    o.outDir = dir / "out";
    o.cols = 3;
    o.rows = 2;
    o.firstId = 100;
    std::ostringstream out;
    ASSERT_FALSE(MakeTiles(o, out, nullptr));

    auto rows = readManifest(dir / "out/manifest.json");
    ASSERT_EQ(rows.size(), 6u);
    // i runs along each row before going down: column 0 of row 1 is i = 3, with map id 103. The
    // name gives the column first, so that tile is "picture (0,1)", with "picture" taken from the
    // file name as no name is set.
    for (int r = 0, i = 0; r < 2; r++) {
      for (int c = 0; c < 3; c++, i++) {
        const auto& e = rows[size_t(i)];
        EXPECT_EQ(e.MapID, 100 + i);
        EXPECT_EQ(e.NameIndex, i);
        EXPECT_EQ(e.Name, platform::Sprintf("picture (%d,%d)", c, r));
        EXPECT_TRUE(e.Raw.starts_with("/")) << e.Raw;
        auto [tile, err] = platform::ReadFile(e.Raw);
        ASSERT_FALSE(err) << err.message();
        // ASSERT stops at the first wrong tile, since each failure could print two strings of
        // 65,536 bytes.
        ASSERT_EQ(tile, CutTile(src, c, r)) << "tile " << c << "," << r;
      }
    }
    auto [preview, perr] = LoadImage(dir / "out/preview.png");
    ASSERT_FALSE(perr);
    EXPECT_EQ(preview.rgba, src.rgba);
    // With no world given, the suggested command keeps its placeholders. The / operator binds
    // tighter than +, so the manifest's path is joined before the text around it.
    EXPECT_NE(out.str().find("next     tilestamp <world> <templateKey> " + dir / "out/manifest.json" + " --box"),
              std::string::npos)
        << out.str();
  }
}

TEST(Tiles, LetterboxedPictureAndName) {
  TempDir dir("letterbox");
  std::string image = dir / "wide.jpg";
  ASSERT_FALSE(platform::WriteFile(image, Encode(testing::Pattern(500, 100, true), Format::Jpeg), 0644));
  TilesOptions o;
  o.image = image;
  o.outDir = dir / "out";
  o.cols = 2;
  o.rows = 2;
  // The quotes must be escaped in the manifest's JSON and come back unchanged when it is parsed.
  o.name = "Wide \"one\"";
  std::ostringstream out;
  ASSERT_FALSE(MakeTiles(o, out, nullptr));
  auto rows = readManifest(dir / "out/manifest.json");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].Name, "Wide \"one\" (1,1)");
  EXPECT_EQ(rows[0].MapID, 1);  // --first-id's default
  // 500 x 100 fitted to 256 x 256 is 256 x 51 in the middle: the top rows of the top
  // tiles are transparent, their bottom rows painted.
  auto [tile, err] = platform::ReadFile(rows[0].Raw);
  ASSERT_FALSE(err);
  EXPECT_EQ(tile[3], 0);
  // This is the alpha of pixel (64,127), in the tile's last row. The picture fills about rows 102
  // to 153 of the 256, so row 127 is inside it and row 0 is not. The cast is needed where char is
  // signed, as 255 would read as -1.
  EXPECT_EQ(uint8_t(tile[(127 * 128 + 64) * 4 + 3]), 255);
}

TEST(Tiles, IdsAvoidTheWorldsMapsAndLeaveItUnchanged) {
  TempDir dir("world");
  std::vector<std::string> worlds;
  std::string sample = dir / "sample";
  ASSERT_FALSE(MakeSampleWorld(sample));
  worlds.push_back(sample);
  for (const char* name : {"minigame", "trigger"}) {
    std::string fixture = testing::FixtureWorld(name);
    if (fixture.empty()) continue;
    // The test works on a copy, so the fixture itself stays untouched whatever the run does.
    testing::CopyTree(fixture, dir / name);
    worlds.push_back(dir / name);
  }
  if (worlds.size() == 1) std::cerr << "fixture worlds absent: checking the sample world only\n";
  std::string image = dir / "pic.png";
  ASSERT_FALSE(platform::WriteFile(image, Encode(testing::Pattern(300, 300), Format::Png), 0644));
  for (const std::string& w : worlds) {
    SCOPED_TRACE(w);
    std::set<int64_t> used;
    {
      auto [rw, err] = OpenWorldReadOnly(w);
      ASSERT_FALSE(err) << err.message();
      auto [ids, ierr] = MapIds(*rw->db);
      ASSERT_FALSE(ierr);
      used = ids;
      // The store is closed before the snapshot and before MakeTiles opens the same world, so this
      // first look cannot disturb either.
      ASSERT_FALSE(rw->Close());
    }
    // Without any used ids the collision check would prove nothing, and *used.begin() at the end
    // of the loop would be undefined.
    ASSERT_FALSE(used.empty());
    auto before = testing::Snapshot(w);
    TilesOptions o;
    o.image = image;
    o.outDir = dir / ("out_" + std::filesystem::path(w).filename().string());
    o.cols = 8;
    o.rows = 6;
    o.world = w;
    std::ostringstream out;
    ASSERT_FALSE(MakeTiles(o, out, nullptr));
    EXPECT_EQ(testing::Snapshot(w), before);  // not a byte, not a LOCK file more
    std::set<int64_t> picked;
    for (const auto& e : readManifest(o.outDir + "/manifest.json")) {
      EXPECT_LT(e.MapID, 0);
      EXPECT_FALSE(used.contains(e.MapID)) << e.MapID;
      EXPECT_TRUE(picked.insert(e.MapID).second) << "twice: " << e.MapID;
    }
    // 8 x 6 maps. The count also catches a manifest that came back short or empty, for which the
    // loop above would check nothing.
    EXPECT_EQ(picked.size(), 48u);
    // The next step names one of the world's own maps as the template.
    EXPECT_NE(out.str().find(platform::Sprintf(" map_%d ", *used.begin())), std::string::npos) << out.str();
  }
}

TEST(Tiles, FailuresStopBeforeWriting) {
  TempDir dir("fail");
  std::string good = dir / "pic.png";
  ASSERT_FALSE(platform::WriteFile(good, Encode(testing::Pattern(64, 64), Format::Png), 0644));
  // The name ends in .png but the content is text, so the extension alone must not get it
  // accepted.
  std::string text = dir / "notes.png";
  ASSERT_FALSE(platform::WriteFile(text, "just words", 0644));
  std::string file = dir / "afile";
  ASSERT_FALSE(platform::WriteFile(file, "x", 0644));
  std::string held = dir / "held";
  ASSERT_FALSE(MakeSampleWorld(held));

  // The world held by a writer, as the game or tilestamp would.
  auto [writer, werr] = world::Config{}.Open(held, "");
  // The writer stays open until after the loop, because the last case needs the store's lock to be
  // held.
  ASSERT_FALSE(werr) << werr.message();

  // Each case has one bad input and is otherwise valid, so the error can only come from that
  // input. The texts are std::string because they are built from the scratch folder's path at run
  // time.
  const struct {
    std::string image, out, world;
    std::string err;
  } cases[] = {
      {text, dir / "o1", "", text + ": not an image this tool reads (PNG, JPEG, GIF, BMP or TGA)"},
      {dir / "missing.png", dir / "o2", "", "missing.png"},
      {good, file, "", "output folder " + file + " is a file"},
      {good, dir / "o3", dir / "nowhere", "world " + dir / "nowhere" + ": no such folder"},
      {good, dir / "o4", file, "world " + file + ": no such folder"},
      {good, dir / "o5", dir.path.string(), "no db folder (not a Bedrock world)"},
      {good, dir / "o6", held, "world " + held + " is open in another program (its store is locked): close it first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    TilesOptions o;
    o.image = c.image;
    o.outDir = c.out;
    o.cols = o.rows = 2;
    o.world = c.world;
    std::ostringstream out;
    platform::Error err = MakeTiles(o, out, nullptr);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.err), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(out.str().empty());
    // When the output path is the existing file it is there before the run, so its absence can be
    // asked only of the other cases.
    if (c.out != file) {
      EXPECT_FALSE(std::filesystem::exists(c.out));
    }
  }
  ASSERT_FALSE(writer->CloseWorld());
}

}  // namespace
}  // namespace tools

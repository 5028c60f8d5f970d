// Tests of tilestamp-inspect: every command on a world that tilestamp stamped with tiles
// made here (the folder unchanged byte for byte after each), export-map giving back each
// tile exactly and export-maps the whole picture, a held world refused, verify finding
// each kind of damage, and the three programs end to end: a picture file into a world
// and back out as the same picture.
#include "tools/inspect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "leveldb/db.h"
#include "leveldb/storage/storage.h"
#include "platform/format.h"
#include "tilestamp/bedrock.h"
#include "tilestamp/manifest.h"
#include "tilestamp/run.h"
#include "tools/sample_world.h"
#include "tools/tiles.h"
#include "tools/tools_testing.h"
#include "tools/verify.h"
#include "world/world.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct result {
  int status = -1;
  std::string out, err;
};

result inspect(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  result r;
  r.status = Inspect(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// A sample world holding the 2 x 2 maps 500..503 of a 256 x 256 picture with alpha,
// stamped by tilestamp in box mode, and the tiles it was stamped from.
class StampedWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = dir_ / "world";
    ASSERT_FALSE(MakeSampleWorld(world_));
    picture_ = testing::Pattern(2 * kMapSide, 2 * kMapSide);
    ASSERT_FALSE(platform::WriteFile(dir_ / "pic.png", testing::Encode(picture_, testing::Format::Png), 0644));
    TilesOptions o;
    o.image = dir_ / "pic.png";
    o.outDir = dir_ / "tiles";
    o.cols = o.rows = 2;
    o.firstId = 500;
    std::ostringstream tilesOut;
    ASSERT_FALSE(MakeTiles(o, tilesOut, nullptr));
    manifest_ = dir_ / "tiles/manifest.json";
    std::ostringstream runOut;
    tilestamp::Run({world_, std::string(kSampleTemplateKey), manifest_, "--box"}, tilestamp::OpenBedrockWorld, runOut);
    ASSERT_NE(runOut.str().find("done 4/4"), std::string::npos) << runOut.str();
  }

  TempDir dir_{"inspect"};
  std::string world_, manifest_;
  Image picture_;
};

TEST_F(StampedWorld, CommandsLeaveTheWorldAsItWas) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;  // each somewhere in standard output
    std::string err;               // the start of standard error
  } cases[] = {
      {{"summary"}, 0, {"level name   \"tilestamp sample\"", "map records  5\n", "local player yes\n", "live keys    6\n"}, ""},
      {{"maps"},
       0,
       {"map_-1  id -1  scale 0  locked no  centre (0, 0)  colours blank\n",
        "map_500  id 500  scale 0  locked yes  centre (0, 0)  colours painted\n", "map_503  id 503", "5 map records\n"},
       ""},
      {{"inventory"},
       0,
       {"slot  0  minecraft:diamond_sword x1\n", "slot  3  minecraft:undyed_shulker_box x1  \"Map Art x4\"\n",
        "             0  minecraft:filled_map x1  map 500  \"pic (0,0)\"\n",
        "             3  minecraft:filled_map x1  map 503  \"pic (1,1)\"\n", "5 slots used, 31 of the first 36 free\n"},
       ""},
      {{"get", "map_501", "--nbt"}, 0, {"  mapId: 501L,\n", "  mapLocked: 1b,\n", "colors: [B; "}, ""},
      {{"get", "map_501"}, 0, {"  mapId: 501L,\n"}, ""},
      {{"get", "map_501", "--hex"}, 0, {"00000000  0a 00 00 07 06 00 63 6f 6c 6f 72 73"}, ""},
      {{"get", "~local_player"}, 0, {"  Inventory: [\n"}, ""},
      {{"get", "nope"}, 1, {}, "tilestamp-inspect: no record \"nope\" in this world\n"},
      {{"get", "map_501", "--json"}, 1, {}, "tilestamp-inspect: usage: tilestamp-inspect <world> get"},
      {{"export-map", "9", dir_ / "x.png"}, 1, {}, "tilestamp-inspect: no record \"map_9\" in this world\n"},
      {{"export-map", "-1", dir_ / "blank.png"}, 0, {"map_-1 -> "}, ""},
      {{"export-map", "abc", dir_ / "x.png"}, 1, {}, "tilestamp-inspect: export-map: abc is no map id"},
      {{"export-maps", dir_ / "grid", "--grid", "2x2", "--first-id", "500"},
       0,
       {"5 maps written to ", "picture of 2 x 2 maps -> "},
       ""},
      {{"export-maps", dir_ / "listed", "--manifest", manifest_}, 0, {"picture of 2 x 2 maps -> "}, ""},
      {{"export-maps", dir_ / "short", "--grid", "3x2", "--first-id", "500"},
       1,
       {"map_504 (1,1) missing: its square stays transparent\n"},
       "tilestamp-inspect: 2 maps of the picture missing\n"},
      {{"export-maps", dir_ / "nogrid", "--first-id", "500"}, 1, {}, "tilestamp-inspect: export-maps: --grid needs --first-id"},
      {{"verify"}, 0, {"ok    level.dat", "ok    records: 6 live keys, 5 map records and ~local_player", "verify: all is well\n"}, ""},
      {{"bogus"}, 2, {}, "usage: tilestamp-inspect <world>"},
      {{"maps", "extra"}, 2, {}, "usage: tilestamp-inspect <world>"},
  };
  auto before = testing::Snapshot(world_);
  for (const auto& c : cases) {
    std::vector<std::string> args{world_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    result r = inspect(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << "want " << s << "\nin\n" << r.out;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    ASSERT_EQ(testing::Snapshot(world_), before) << "the world folder changed";
  }

  // What the maps show is exactly what went in: every exported map is its tile, and both
  // assembled pictures are the picture.
  for (const auto& e : [&] {
         auto [text, err] = platform::ReadFile(manifest_);
         return tilestamp::parseManifest(text).value;
       }()) {
    std::string png = dir_ / platform::Sprintf("map_%d.png", e.MapID);
    ASSERT_EQ(inspect({world_, "export-map", std::to_string(e.MapID), png}).status, 0);
    auto [img, err] = LoadImage(png);
    ASSERT_FALSE(err) << err.message();
    auto [tile, terr] = platform::ReadFile(e.Raw);
    ASSERT_FALSE(terr);
    ASSERT_EQ(std::string(img.rgba.begin(), img.rgba.end()), tile) << "map " << e.MapID;
    auto [fromDir, derr] = LoadImage(dir_ / platform::Sprintf("grid/map_%d.png", e.MapID));
    ASSERT_FALSE(derr);
    EXPECT_EQ(fromDir.rgba, img.rgba);
  }
  for (const char* sub : {"grid", "listed"}) {
    auto [img, err] = LoadImage(dir_ / (std::string(sub) + "/picture.png"));
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(img.rgba, picture_.rgba) << sub;
  }
  auto [blank, berr] = LoadImage(dir_ / "blank.png");
  ASSERT_FALSE(berr);
  EXPECT_EQ(blank.rgba, std::vector<uint8_t>(kTileBytes, 0));
}

TEST_F(StampedWorld, HeldWorldIsRefused) {
  auto [writer, err] = world::Config{}.Open(world_, "");
  ASSERT_FALSE(err) << err.message();
  for (const char* cmd : {"summary", "maps", "inventory", "verify"}) {
    result r = inspect({world_, cmd});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err, "tilestamp-inspect: world " + world_ +
                         " is open in another program (its store is locked): close it first\n")
        << cmd;
  }
  ASSERT_FALSE(writer->CloseWorld());
}

// The game's worlds, which come without a LOCK file: every command leaves them byte for
// byte as they were, with no LOCK file either.
TEST(Inspect, GameWorldsLeftAsTheyWere) {
  TempDir dir("game");
  int seen = 0;
  for (const char* name : {"minigame", "trigger"}) {
    std::string fixture = testing::FixtureWorld(name);
    if (fixture.empty()) continue;
    seen++;
    std::string w = dir / name;
    testing::CopyTree(fixture, w);
    ASSERT_FALSE(fs::exists(w + "/db/LOCK"));
    auto before = testing::Snapshot(w);
    for (std::vector<std::string> cmd : {std::vector<std::string>{"summary"}, {"maps"}, {"inventory"}, {"verify"},
                                         {"get", "~local_player"}, {"export-maps", dir / (std::string(name) + "_png")}}) {
      std::vector<std::string> args{w};
      args.insert(args.end(), cmd.begin(), cmd.end());
      result r = inspect(args);
      EXPECT_EQ(r.status, 0) << name << " " << cmd[0] << ": " << r.err << r.out;
      EXPECT_EQ(testing::Snapshot(w), before) << name << " " << cmd[0];
    }
  }
  if (seen == 0) GTEST_SKIP() << "fixture worlds not found under " << TS_FIXTURES << "/worlds";
}

// A world whose store has tables on disk (written through a small write buffer) and a
// journal that ends in a large record, so that each file kind can be damaged.
std::string worldWithTables(const TempDir& dir) {
  std::string w = dir / "intact";
  EXPECT_FALSE(MakeSampleWorld(w));
  leveldb::opt::Options o;
  o.WriteBuffer = 256 << 10;
  o.BlockSize = world::kBlockSize;
  auto [db, err] = leveldb::OpenFile(w + "/db", &o);
  EXPECT_FALSE(err) << err.message();
  if (err) return w;
  auto [tpl, gerr] = [&] {
    std::string v;
    platform::Error e = db->Get(kSampleTemplateKey, nullptr, &v);
    return platform::Result<std::string>{v, e};
  }();
  EXPECT_FALSE(gerr);
  for (int i = 0; i < 24; i++) {
    // Distinct records of the template's size (its id stays -1: verify checks ids only
    // for keys it reads as map records, so these go under other keys).
    std::string v = tpl;
    for (size_t k = 100; k < v.size(); k += 97) v[k] = char(i * 31 + k);
    EXPECT_FALSE(db->Put(platform::Sprintf("picture_%02d", i), v, nullptr));
  }
  EXPECT_FALSE(db->Put("last", std::string(100000, 'z'), nullptr));  // spans journal blocks
  EXPECT_FALSE(db->Close());
  return w;
}

// The file of kind ext ("ldb", "log", "MANIFEST") in db with the most bytes.
std::string biggest(const std::string& db, const std::string& kind) {
  std::string best;
  uintmax_t size = 0;
  for (auto& e : fs::directory_iterator(db)) {
    std::string name = e.path().filename().string();
    bool match = kind == "MANIFEST" ? name.starts_with("MANIFEST-") : e.path().extension() == "." + kind;
    if (match && e.file_size() > size) size = e.file_size(), best = e.path().string();
  }
  return best;
}

// The biggest table the manifest of the store in db lists. (A compaction that the close
// interrupted may leave a table of its own beside them, which verify only notes.)
std::string biggestListed(const std::string& db) {
  auto [stor, err] = leveldb::storage::OpenFile(db, /*readOnly=*/true);
  EXPECT_FALSE(err) << err.message();
  if (err) return "";
  auto [layout, lerr] = ReadStoreLayout(*stor, [](const std::string&) {});
  EXPECT_FALSE(stor->Close());
  EXPECT_FALSE(lerr) << lerr.message();
  const TableInfo* best = nullptr;
  for (const TableInfo& t : layout.tables) {
    if (!best || t.size > best->size) best = &t;
  }
  EXPECT_NE(best, nullptr) << "no table listed";
  return best ? platform::Sprintf("%s/%06d.ldb", db, best->num) : "";
}

void flipByte(const std::string& path, int64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  char c = 0;
  f.get(c);
  f.seekp(at);
  f.put(char(c ^ 0x5a));
}

TEST(Verify, FindsEachKindOfDamage) {
  TempDir dir("verify");
  std::string intact = worldWithTables(dir);
  {
    result r = inspect({intact, "verify"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("ok    table "), std::string::npos) << "no table was written:\n" << r.out;
    ASSERT_NE(r.out.find("ok    journal "), std::string::npos) << r.out;
  }
  const struct {
    const char* name;
    std::function<void(const std::string& w)> damage;
    std::string want;  // somewhere in a "bad" line
  } cases[] = {
      {"flipped table byte",
       [](const std::string& w) {
         std::string t = biggestListed(w + "/db");
         flipByte(t, int64_t(fs::file_size(t) / 3));
       },
       "bad   table "},
      {"missing table", [](const std::string& w) { fs::remove(biggestListed(w + "/db")); },
       ": missing, though the manifest lists it"},
      {"flipped journal byte",
       [](const std::string& w) {
         std::string j = biggest(w + "/db", "log");
         flipByte(j, int64_t(fs::file_size(j) / 2));
       },
       "checksum mismatch"},
      {"flipped manifest byte",
       [](const std::string& w) {
         std::string m = biggest(w + "/db", "MANIFEST");
         flipByte(m, int64_t(fs::file_size(m) / 2));
       },
       "bad   manifest MANIFEST-"},
      {"level.dat cut short", [](const std::string& w) { fs::resize_file(w + "/level.dat", 20); },
       "bad   level.dat: level.dat: read data"},
      {"level.dat root tag damaged", [](const std::string& w) { flipByte(w + "/level.dat", 8); }, "bad   level.dat: "},
      {"level.dat version 11",
       [](const std::string& w) {
         std::fstream f(w + "/level.dat", std::ios::in | std::ios::out | std::ios::binary);
         f.put(char(11));
       },
       "bad   level.dat: version 11 is unsupported"},
      {"level.dat with bytes after its payload",
       [](const std::string& w) { std::ofstream(w + "/level.dat", std::ios::app | std::ios::binary) << "junk"; },
       "bad   level.dat: the header says"},
      {"map record without colours",
       [](const std::string& w) {
         auto [db, err] = leveldb::OpenFile(w + "/db", nullptr);
         ASSERT_FALSE(err);
         std::string v;
         ASSERT_FALSE(db->Get("map_-1", nullptr, &v));
         size_t at = v.find("colors");
         v[at] = 'k';  // now a ByteArray named "kolors"
         ASSERT_FALSE(db->Put("map_-1", v, nullptr));
         ASSERT_FALSE(db->Close());
       },
       "bad   record map_-1: no colors (ByteArray)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string w = dir / (std::string("damaged_") + std::to_string(&c - cases));
    testing::CopyTree(intact, w);
    c.damage(w);
    auto before = testing::Snapshot(w);
    result r = inspect({w, "verify"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nverify: "), std::string::npos);
    EXPECT_EQ(r.out.find("verify: all is well"), std::string::npos);
    EXPECT_EQ(testing::Snapshot(w), before) << "verify changed the folder";
  }
}

// The highest-numbered file of kind ext ("log") in db: the newest journal.
std::string newest(const std::string& db, const std::string& ext) {
  std::string best;
  for (auto& e : fs::directory_iterator(db)) {
    if (e.path().extension() == "." + ext && e.path().filename().string() > fs::path(best).filename().string()) {
      best = e.path().string();
    }
  }
  return best;
}

// Damage at the very end of the newest journal or of the manifest, with nothing intact
// after it, is what a crash leaves in the middle of a write, and the store drops it on
// opening: verify notes it as such and passes. The same damage with an intact record or
// chunk after it is no interrupted write and stays bad.
TEST(Verify, TellsAWriteCutShortFromDamage) {
  TempDir dir("verify_tail");
  std::string intact = worldWithTables(dir);
  // A newer journal of three small records, all in one block, after the big one.
  std::string small = dir / "small";
  testing::CopyTree(intact, small);
  {
    auto [db, err] = leveldb::OpenFile(small + "/db", nullptr);
    ASSERT_FALSE(err) << err.message();
    for (const char* k : {"a", "b", "c"}) ASSERT_FALSE(db->Put(k, std::string(300, *k), nullptr));
    ASSERT_FALSE(db->Close());
  }
  const struct {
    const char* name;
    const std::string* world;
    std::function<void(const std::string& w)> damage;
    bool cutShort;     // a note and exit status 0, or a bad line and 1
    std::string want;  // somewhere in the output
  } cases[] = {
      {"journal cut inside its last record", &intact,
       [](const std::string& w) {
         std::string j = newest(w + "/db", "log");
         fs::resize_file(j, fs::file_size(j) - 5000);
       },
       true, "note  journal "},
      {"journal ending in zeros", &small,
       [](const std::string& w) {
         std::ofstream(newest(w + "/db", "log"), std::ios::app | std::ios::binary) << std::string(50000, '\0');
       },
       true, "zero header"},
      // A record whose write stopped after 20 of its 100 bytes. (Cutting the real last
      // record off instead would undo a compaction whose old tables are already gone:
      // damage no crash leaves, as the store deletes tables only after that record.)
      {"manifest ending in a record cut short", &intact,
       [](const std::string& w) {
         std::string chunk = "\x12\x34\x56\x78" + std::string("\x64\x00\x01", 3) + std::string(20, 'r');
         std::ofstream(biggest(w + "/db", "MANIFEST"), std::ios::app | std::ios::binary) << chunk;
       },
       true, "note  manifest MANIFEST-"},
      {"journal's first record damaged, two intact after it in the same block", &small,
       [](const std::string& w) { flipByte(newest(w + "/db", "log"), 7 + 12 + 5); }, false, "bad   journal "},
      {"journal's last record damaged, zeros after it", &small,
       [](const std::string& w) {
         std::string j = newest(w + "/db", "log");
         flipByte(j, int64_t(fs::file_size(j)) - 10);
         std::ofstream(j, std::ios::app | std::ios::binary) << std::string(100, '\0');
       },
       true, "checksum mismatch"},
      {"manifest damaged in its middle", &intact,
       [](const std::string& w) {
         std::string m = biggest(w + "/db", "MANIFEST");
         flipByte(m, int64_t(fs::file_size(m) / 2));
       },
       false, "bad   manifest MANIFEST-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string w = dir / (std::string("case_") + std::to_string(&c - cases));
    testing::CopyTree(*c.world, w);
    c.damage(w);
    result r = inspect({w, "verify"});
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    if (c.cutShort) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(": the mark of a write that a crash cut short; the store drops it when it opens\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("\nbad "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("verify: all is well"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out.find("crash cut short"), std::string::npos) << r.out;
    }
  }
}

// ---- the programs end to end ----

std::string slurp(const fs::path& p) {
  auto [data, err] = platform::ReadFile(p.string());
  return data;
}

result runProgram(const char* bin, const std::vector<std::string>& args, const fs::path& scratch) {
  fs::path outPath = scratch / "stdout", errPath = scratch / "stderr";
  result r;
  r.status = platform::testing::ExitStatusInChild([&] {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 126;
    std::vector<char*> argv{const_cast<char*>(bin)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin, argv.data());
    return 127;
  });
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

TEST(Programs, PictureIntoTheWorldAndBack) {
  TempDir dir("programs");
  std::string w = dir / "world";
  ASSERT_FALSE(MakeSampleWorld(w));
  // A GIF of exactly 3 x 2 maps: every colour must come back as it went in.
  Image src = testing::Pattern(3 * kMapSide, 2 * kMapSide, /*opaque=*/true);
  for (size_t i = 0; i < src.rgba.size(); i += 4) src.rgba[i] &= 0xE0, src.rgba[i + 1] &= 0xE0, src.rgba[i + 2] &= 0xC0;
  ASSERT_FALSE(platform::WriteFile(dir / "sunset.gif", testing::Encode(src, testing::Format::Gif), 0644));

  result tiles = runProgram(TILES_BIN, {dir / "sunset.gif", dir / "tiles", "--grid", "3x2", "--world", w}, dir.path);
  ASSERT_EQ(tiles.status, 0) << tiles.err;
  EXPECT_NE(tiles.out.find("next     tilestamp " + w + " map_-1 " + dir / "tiles/manifest.json" + " --box"),
            std::string::npos)
      << tiles.out;

  result stamp = runProgram(TILESTAMP_BIN, {w, "map_-1", dir / "tiles/manifest.json", "--box"}, dir.path);
  ASSERT_EQ(stamp.status, 0);
  EXPECT_NE(stamp.out.find("done 6/6"), std::string::npos) << stamp.out;

  result verify = runProgram(INSPECT_BIN, {w, "verify"}, dir.path);
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_NE(verify.out.find("verify: all is well"), std::string::npos) << verify.out;

  result out = runProgram(INSPECT_BIN, {w, "export-maps", dir / "png", "--manifest", dir / "tiles/manifest.json"},
                          dir.path);
  ASSERT_EQ(out.status, 0) << out.err;
  auto [picture, perr] = LoadImage(dir / "png/picture.png");
  ASSERT_FALSE(perr) << perr.message();
  EXPECT_EQ(picture.rgba, src.rgba);
  auto [preview, verr] = LoadImage(dir / "tiles/preview.png");
  ASSERT_FALSE(verr);
  EXPECT_EQ(preview.rgba, src.rgba);

  // Failures are one line on standard error and exit status 1.
  result bad = runProgram(TILES_BIN, {dir / "sunset.gif", dir / "t2", "--grid", "0x2"}, dir.path);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "tilestamp-tiles: --grid 0x2: a grid needs at least one column and one row\n");
  result usage = runProgram(INSPECT_BIN, {w}, dir.path);
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
}  // namespace tools

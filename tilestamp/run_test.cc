/*
 * Drives Run from its argument list to the last output line over a world kept in memory, with real
 * manifest and tile files in a temporary folder. An opener hands Run a memWorld that reads and
 * writes the fixture's memStore, so the test can look at the stored records, the order of the
 * writes and the open and close counts after the world is gone. Expected records and items are
 * mostly built with patchRecord and mapItem, the functions Run itself uses, with spot checks on
 * decoded values beside them.
 */
#include "tilestamp/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "tilestamp/template.h"
#include "tilestamp/test_records.h"

namespace tilestamp {
namespace {

namespace fs = std::filesystem;

// The world's store and what the run did to it.
struct memStore {
  // The records by key. Tests seed it before a run and read the results from it afterwards.
  std::map<std::string, std::string> kv;
  std::map<std::string, platform::Error> getErr;  // Get of these keys fails
  std::map<std::string, platform::Error> putErr;  // Put of these keys fails
  std::vector<std::string> puts;                  // keys stored, in order
  platform::Error closeErr;                       // what CloseWorld returns
  // The folder passed at the latest open, to show that the first argument arrives unchanged.
  std::string openedDir;
  // Opens and closes add up over all runs on one store, so a test that runs more than once resets
  // the store or the count before comparing.
  int opens = 0;
  int closes = 0;
};

// A World whose state lives entirely in the memStore it refers to. Run destroys its world before
// it returns, so anything a test wants to see later has to be in the store.
class memWorld : public World {
 public:
  explicit memWorld(memStore& s) : s_(s) {}
  platform::Result<std::string> Get(std::string_view key) override {
    // A planned failure comes before the lookup, so a key can hold a good value and still fail to
    // read.
    if (auto it = s_.getErr.find(std::string(key)); it != s_.getErr.end()) return {"", it->second};
    auto it = s_.kv.find(std::string(key));
    // An absent key gives an empty value without an error, as World requires. Run relies on this:
    // a template key that is not there ends as "template missing: <nil>".
    return {it == s_.kv.end() ? "" : it->second, {}};
  }
  platform::Error Put(std::string_view key, std::string_view value) override {
    // Checked before anything changes, so a refused write leaves both the records and the list of
    // puts as they were.
    if (auto it = s_.putErr.find(std::string(key)); it != s_.putErr.end()) return it->second;
    s_.kv[std::string(key)] = std::string(value);
    s_.puts.emplace_back(key);
    return {};
  }
  platform::Error CloseWorld() override {
    // Counted even when an error is returned, because a failed close is still the one close the
    // run owes.
    s_.closes++;
    return s_.closeErr;
  }

 private:
  memStore& s_;
};

// The returned function keeps a reference to the store, which therefore must outlive it. Each call
// makes a new world over the same records, so a second run sees what the first one stored.
WorldOpener opener(memStore& s) {
  return [&s](const std::string& dir) -> platform::Result<std::unique_ptr<World>> {
    s.opens++;
    s.openedDir = dir;
    return {std::make_unique<memWorld>(s), {}};
  };
}

nbt::Compound compound(std::initializer_list<std::pair<std::string, nbt::Value>> entries) {
  nbt::Compound c;
  for (const auto& [k, v] : entries) c.set(k, v);
  return c;
}

std::string encode(const nbt::Compound& c) {
  auto [bytes, err] = nbt::MarshalEncoding(c, nbt::littleEndian);
  // A non-fatal check, since the fatal ASSERT macros need a function that returns void. After a
  // failure the test goes on with whatever bytes came back.
  EXPECT_FALSE(err) << err.message();
  return bytes;
}

nbt::Compound decode(const std::string& bytes) {
  nbt::Compound c;
  platform::Error err = nbt::UnmarshalEncoding(bytes, c, nbt::littleEndian);
  EXPECT_FALSE(err) << err.message();
  return c;
}

// A player whose inventory has occupied slots of several kinds and free ones of several
// kinds, and other entries that must come back unchanged. (Every entry is a compound: an
// encoded list holds one kind only.)
nbt::Compound player() {
  // The position in this list is the slot number. Slots 1, 3 and 4 are free and 0, 2 and 5 are
  // occupied, so loose items land in 1, 3, 4 and boxes in 1, then 3. The golden tests depend on
  // this order.
  nbt::List inv;
  inv.items = {
      compound({{"Count", uint8_t{1}}, {"Name", std::string("minecraft:stone")}, {"Slot", uint8_t{0}}}),
      compound({{"Count", uint8_t{0}}, {"Name", std::string("")}, {"Slot", uint8_t{1}}}),  // free
      compound({{"Count", uint8_t{1}}, {"Name", uint8_t{5}}}),  // a Name of another kind: occupied
      compound({{"Count", uint8_t{2}}}),                       // no Name: free
      compound({{"Count", uint8_t{3}}, {"Name", std::string("")}, {"Damage", int16_t{4}}}),  // free
      compound({{"Count", uint8_t{64}},
                {"Damage", int16_t{0}},
                {"Name", std::string("minecraft:torch")},
                {"tag", compound({{"RepairCost", int32_t{0}}})}}),
  };
  nbt::List pos;
  pos.items = {0.5f, 64.0f, -3.25f};
  nbt::List armor;
  // These entries look just like free inventory slots. Comparing the whole player afterwards shows
  // that placement fills the Inventory list and leaves this one alone.
  for (int i = 0; i < 4; i++) armor.items.push_back(compound({{"Count", uint8_t{0}}, {"Name", std::string("")}}));
  return compound({{"Armor", armor}, {"Inventory", inv}, {"PlayerLevel", int32_t{12}}, {"Pos", pos}});
}

// Makes a tile of exactly kTileSize bytes that differs at every position from one made with
// another seed, so swapped tiles show up.
std::string tileBytes(char seed) {
  std::string t(kTileSize, '\0');
  // The pattern repeats every 251 bytes, which does not line up with powers of two, so shifted
  // data is noticed too: with seed 'a', byte 0 is 'a' and byte 256 is 'f', as 256 % 251 is 5. Sums
  // beyond the range of char wrap around.
  for (size_t i = 0; i < t.size(); i++) t[i] = char(seed + char(i % 251));
  return t;
}

// Gives each test its own folder and a store holding a usable template under "tpl" and the player
// from player(). GoogleTest builds a new fixture object per test, so nothing carries over from one
// test to the next, only between runs inside one test.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate folders.
    dir_ = fs::temp_directory_path() /
           ("tilestamp_run_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left behind, so that no old file
    // can stand in for a missing one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    tpl_ = testrec::mapRecord(99, 65536, false);
    store_.kv["tpl"] = tpl_;
    store_.kv["~local_player"] = encode(player());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the bytes as they are, NUL bytes included, and returns the full path for use in
  // arguments and manifests.
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = (dir_ / name).string();
    EXPECT_FALSE(platform::WriteFile(p, bytes, 0644));
    return p;
  }

  // The manifest of the golden runs: three usable rows and one tile a byte short.
  std::string goldenManifest() {
    // Paths are kept in members because later expectations need them. goldenHead prints short_, so
    // it gives the right text only after this method has run.
    a_ = file("a.raw", tileBytes('a'));
    short_ = file("short.raw", std::string(kTileSize - 1, 'x'));
    b_ = file("b.raw", tileBytes('b'));
    c_ = file("c.raw", tileBytes('c'));
    // The %q verb supplies the quotes around each path. The third row uses other letter cases and
    // an unknown key on purpose, so the golden runs also pass through the tolerant side of the
    // parser.
    return file("m.json", platform::Sprintf(R"([
      {"mapId": -7, "raw": %q, "slot": 0, "nameIndex": 0, "name": "A"},
      {"mapId": 13, "raw": %q, "name": "short"},
      {"MAPID": 12, "Raw": %q, "nameIndex": 4294967297, "name": "B", "extra": [1, {"x": null}]},
      {"mapId": 0, "raw": %q, "name": "C"}
    ])",
                                            a_, short_, b_, c_));
  }

  // Runs the tool on the fixture's store and returns everything it printed. The exit status is
  // checked here for every run, because it stays 0 even when the run fails.
  std::string run(std::vector<std::string> args) {
    std::ostringstream out;
    EXPECT_EQ(tilestamp::Run(args, opener(store_), out), 0);
    return out.str();
  }

  // The decoded player record now in the store, and its inventory.
  nbt::Compound storedPlayer() { return decode(store_.kv.at("~local_player")); }

  // The expected item for a row. `built` is the number of items made before it, not the row's
  // place in the manifest. A slot of 0 or more is the inventory slot of a loose item; a negative
  // one keeps the item as mapItem made it, which is how it lies in a box.
  nbt::Compound item(const entry& row, size_t built, int slot) {
    nbt::Compound it = mapItem(row, built);
    if (slot >= 0) it.set("Slot", uint8_t(slot));
    return it;
  }

  // Checks the store after a golden run. It expects exactly one run on a fresh store, since it
  // compares the full list of puts and both counters.
  void expectRecordsWritten() {
    auto [t, err] = locateTemplate(tpl_);
    ASSERT_FALSE(err);
    EXPECT_EQ(store_.kv.at("map_-7"), patchRecord(t, tileBytes('a'), -7));
    EXPECT_EQ(store_.kv.at("map_12"), patchRecord(t, tileBytes('b'), 12));
    EXPECT_EQ(store_.kv.at("map_0"), patchRecord(t, tileBytes('c'), 0));
    // The row with the short tile must leave no record behind.
    EXPECT_EQ(store_.kv.count("map_13"), 0u);
    // The stored record is the template with its three fields patched.
    nbt::Compound rec = decode(store_.kv.at("map_-7"));
    EXPECT_TRUE(*rec.find("mapId") == nbt::Value(int64_t{-7}));
    EXPECT_TRUE(*rec.find("mapLocked") == nbt::Value(uint8_t{1}));
    EXPECT_EQ(rec.get<nbt::ByteArray>("colors")->data.size(), kTileSize);
    EXPECT_TRUE(*rec.find("parentMapId") == nbt::Value(int64_t{-1}));
    // Map records come in manifest order and the player comes last, written once.
    EXPECT_EQ(store_.puts, (std::vector<std::string>{"map_-7", "map_12", "map_0", "~local_player"}));
    EXPECT_EQ(store_.opens, 1);
    EXPECT_EQ(store_.closes, 1);
  }

  // Output shared by the golden runs, up to where placement begins. The bad tile line sits between
  // two map lines because a bad tile skips its own row and the following rows still run.
  std::string goldenHead() {
    return platform::Sprintf("template tpl len=%d colors=65536\n  map_-7\nbad tile: %s\n  map_12\n  map_0\n",
                             tpl_.size(), short_);
  }

  fs::path dir_;
  memStore store_;
  std::string tpl_;
  std::string a_, short_, b_, c_;
  // Raw is empty here although the manifest rows have paths, so the comparisons also show that an
  // item does not depend on its tile's path.
  const entry rowA_{-7, "", 0, 0, "A"}, rowB_{12, "", 0, 4294967297, "B"}, rowC_{0, "", 0, 0, "C"};
};

TEST_F(RunTest, GoldenLoose) {
  std::string m = goldenManifest();
  EXPECT_EQ(run({"/worlds/w", "tpl", m}), goldenHead() + "done 3/4\n");
  EXPECT_EQ(store_.openedDir, "/worlds/w");
  expectRecordsWritten();

  // Starts from the untouched player and replaces just the slots that should change, so any other
  // difference in the record fails the comparison.
  nbt::Compound want = player();
  auto& inv = want.get<nbt::List>("Inventory")->items;
  inv[1] = item(rowA_, 0, 1);
  // The second item built, though it is the third row: the short tile was skipped before an item
  // was made for it.
  inv[3] = item(rowB_, 1, 3);
  inv[4] = item(rowC_, 2, 4);
  nbt::Compound got = storedPlayer();
  EXPECT_TRUE(got == want);
  // Spot checks of what the items hold.
  const auto& slot3 = *got.get<nbt::List>("Inventory")->items[3].getIf<nbt::Compound>();
  // The name index is kept as 32 bits: 4294967297 is 2^32 + 1, so 1 remains.
  EXPECT_TRUE(*slot3.get<nbt::Compound>("tag")->find("map_name_index") == nbt::Value(int32_t{1}));
  EXPECT_TRUE(*slot3.get<nbt::Compound>("tag")->find("map_uuid") == nbt::Value(int64_t{12}));
}

TEST_F(RunTest, GoldenBox) {
  std::string m = goldenManifest();
  EXPECT_EQ(run({"/worlds/w", "tpl", m, "--box"}), goldenHead() + "box 1 -> slot 1, maps 3\ndone 3/4\n");
  expectRecordsWritten();

  nbt::List items;
  // Inside the box the items are numbered from 0, apart from the inventory slot that the box
  // itself takes.
  items.items = {item(rowA_, 0, -1), item(rowB_, 1, -1), item(rowC_, 2, -1)};  // Slots 0, 1, 2
  nbt::Compound box = compound({
      {"Name", std::string("minecraft:undyed_shulker_box")},
      {"Count", uint8_t{1}},
      {"Slot", uint8_t{1}},
      {"tag", compound({{"Items", items}, {"display", compound({{"Name", std::string("Map Art x3")}})}})},
  });
  nbt::Compound want = player();
  // One box takes one free slot, so slots 3 and 4 stay as they were.
  want.get<nbt::List>("Inventory")->items[1] = box;
  EXPECT_TRUE(storedPlayer() == want);
}

TEST_F(RunTest, GoldenRecordsOnly) {
  std::string m = goldenManifest();
  EXPECT_EQ(run({"/worlds/w", "tpl", m, "--rec"}), goldenHead() + "done 3/4\n");
  expectRecordsWritten();
  EXPECT_TRUE(storedPlayer() == player());  // re-encoded and stored, nothing placed
}

TEST_F(RunTest, FileTemplate) {
  std::string m = goldenManifest();
  std::string tplPath = file("tpl.dat", tpl_);
  // Without the stored template, the bytes can only come from the file. The output then has two
  // template lines, the first with the bare path and the second with the whole argument, "file:"
  // included.
  store_.kv.erase("tpl");
  EXPECT_EQ(run({"w", "file:" + tplPath, m}),
            platform::Sprintf("template file %s len=%d\ntemplate file:%s len=%d colors=65536\n  map_-7\nbad tile: "
                              "%s\n  map_12\n  map_0\ndone 3/4\n",
                              tplPath, tpl_.size(), tplPath, tpl_.size(), short_));
  expectRecordsWritten();
}

TEST_F(RunTest, FlagsAreExactAndOnlyFourth) {
  std::string m = goldenManifest();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"w", "tpl", m, "--Box"}, {"w", "tpl", m, "x", "--box"}, {"w", "tpl", m, "--rec2"}}) {
    // The run before has filled slots 1, 3 and 4, so the player is put back to make slot 1 free
    // again.
    store_.kv["~local_player"] = encode(player());
    EXPECT_EQ(run(args), goldenHead() + "done 3/4\n") << args.back();
    // Loose placement happened.
    EXPECT_TRUE(storedPlayer().get<nbt::List>("Inventory")->items[1] == nbt::Value(item(rowA_, 0, 1)));
  }
}

TEST_F(RunTest, EmptyManifests) {
  // An absent Inventory comes back as an empty list in every mode.
  store_.kv["~local_player"] = encode(compound({{"PlayerLevel", int32_t{3}}}));
  struct Case {
    std::string json;
    std::string flag;
  } cases[] = {{"[]", ""}, {"null", ""}, {"[]", "--box"}, {"null", "--rec"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"w", "tpl", file("e.json", c.json)};
    if (!c.flag.empty()) args.push_back(c.flag);
    // The template line appears even with no rows, as the template is loaded and checked before
    // the rows are looked at.
    EXPECT_EQ(run(args), platform::Sprintf("template tpl len=%d colors=65536\ndone 0/0\n", tpl_.size())) << c.json;
    EXPECT_TRUE(storedPlayer() == compound({{"PlayerLevel", int32_t{3}}, {"Inventory", nbt::List{}}})) << c.json;
  }
}

// A value that is not an nbt::List is not found as one, so the run starts from an empty list and
// the stored integers are dropped. With no entries to reuse, the item is added as slot 0.
TEST_F(RunTest, InventoryOfAnotherKindIsReplaced) {
  store_.kv["~local_player"] = encode(compound({{"Inventory", nbt::IntList{{1, 2}}}}));
  std::string m = file("m.json", platform::Sprintf(R"([{"mapId": 5, "raw": %q}])", file("t.raw", tileBytes('t'))));
  EXPECT_EQ(run({"w", "tpl", m}), platform::Sprintf("template tpl len=%d colors=65536\n  map_5\ndone 1/1\n", tpl_.size()));
  nbt::List want;
  want.items = {item(entry{5, "", 0, 0, ""}, 0, 0)};
  EXPECT_TRUE(storedPlayer() == compound({{"Inventory", want}}));
}

// Runs that end early: the exact output, whether the world was opened and closed, and
// which keys were stored.
TEST_F(RunTest, FailuresEndTheRun) {
  const std::string tile = file("t.raw", tileBytes('t'));
  const std::string oneRow = file("one.json", platform::Sprintf(R"([{"mapId": 1, "raw": %q}])", tile));
  const std::string missing = (dir_ / "nope.json").string();
  // A name of 40000 bytes decodes (lengths read as unsigned) but cannot be encoded again.
  const std::string bigName =
      testrec::header(10, "") + testrec::header(8, "Name") + testrec::le16(40000) + std::string(40000, 'n') + '\0';
  // `closes` also serves as the expected number of opens. It is 0 for runs that stop at the
  // arguments or the manifest, which are handled before the world is opened, and 1 for the others.
  // A `want` that begins with TPL stands for the template line, whose length is known only at run
  // time.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(memStore&)> setup;
    std::string want;
    int closes;
    std::vector<std::string> puts;
  } cases[] = {
      {"no arguments", {}, nullptr, std::string(kUsage) + "\n", 0, {}},
      {"two arguments", {"w", "tpl"}, nullptr, std::string(kUsage) + "\n", 0, {}},
      {"manifest missing", {"w", "tpl", missing}, nullptr,
       "manifest: open " + missing + ": no such file or directory\n", 0, {}},
      {"manifest is a folder", {"w", "tpl", dir_.string()}, nullptr,
       "manifest: read " + dir_.string() + ": is a directory\n", 0, {}},
      {"manifest not an array", {"w", "tpl", file("o.json", R"({"mapId": 1})")}, nullptr,
       "parse: expected a JSON array of rows or null, found object at offset 1\n", 0, {}},
      {"manifest with a string id", {"w", "tpl", file("s.json", R"([{"mapId": "1"}])")}, nullptr,
       "parse: row 1, key \"mapId\": expected a whole number for mapId, found string at offset 14\n", 0, {}},
      {"template key absent", {"w", "nokey", oneRow}, nullptr, "template missing: <nil>\n", 1, {}},
      {"template key empty", {"w", "tpl", oneRow}, [](memStore& s) { s.kv["tpl"] = ""; },
       "template missing: <nil>\n", 1, {}},
      {"template Get fails", {"w", "tpl", oneRow},
       [](memStore& s) { s.getErr["tpl"] = platform::NewError("leveldb: corrupted block"); },
       "template missing: leveldb: corrupted block\n", 1, {}},
      {"\"file:\" alone is a key", {"w", "file:", oneRow}, nullptr, "template missing: <nil>\n", 1, {}},
      {"template file missing", {"w", "file:" + missing, oneRow}, nullptr,
       "template file: open " + missing + ": no such file or directory\n", 1, {}},
      {"template file is a folder", {"w", "file:" + dir_.string(), oneRow}, nullptr,
       "template file: read " + dir_.string() + ": is a directory\n", 1, {}},
      {"template without colors", {"w", "tpl", oneRow},
       [](memStore& s) { s.kv["tpl"] = testrec::header(10, "") + testrec::header(4, "mapId") + testrec::le64(1) + '\0'; },
       "template fields missing\n", 1, {}},
      {"template colours cut short", {"w", "tpl", oneRow},
       [](memStore& s) {
         // The headers, the id and the array length take 3 + 8 + 8 + 9 + 4 = 32 bytes, so the
         // colors start at offset 32 and need bytes up to 32 + 65536 = 65568. The record ends
         // after 100 of them and one closing byte, which makes 133.
         s.kv["tpl"] = testrec::header(10, "") + testrec::header(4, "mapId") + testrec::le64(1) +
                       testrec::header(7, "colors") + testrec::le32(65536) + std::string(100, '\1') + '\0';
       },
       "template truncated: the colors array of 65536 bytes needs bytes up to offset 65568, the template has 133\n",
       1, {}},
      {"player read fails", {"w", "tpl", oneRow},
       [](memStore& s) { s.getErr["~local_player"] = platform::NewError("io"); }, "TPL\nplayer read failed\n", 1, {}},
      {"player missing", {"w", "tpl", oneRow}, [](memStore& s) { s.kv.erase("~local_player"); },
       "TPL\ndecode player: " + ErrNoLocalPlayer.message() + "\n", 1, {}},
      {"row put refused", {"w", "tpl", oneRow},
       [](memStore& s) { s.putErr["map_1"] = platform::NewError("leveldb: closed"); },
       "TPL\nput: leveldb: closed\ndone 0/1\n", 1, {"~local_player"}},
      {"player put refused", {"w", "tpl", oneRow},
       [](memStore& s) { s.putErr["~local_player"] = platform::NewError("leveldb: closed"); },
       "TPL\n  map_1\nput player: leveldb: closed\n", 1, {"map_1"}},
      {"player cannot be encoded", {"w", "tpl", oneRow},
       [bigName](memStore& s) { s.kv["~local_player"] = bigName; },
       "TPL\n  map_1\nencode player: nbt: string at offset 8 is not valid: string length exceeds maximum length "
       "(len=40000)\n",
       1, {"map_1"}},
  };
  for (auto& c : cases) {
    // Resets everything, counters included, because the setups plant errors and bad records that
    // would otherwise reach the next case.
    store_ = memStore{};
    store_.kv["tpl"] = tpl_;
    store_.kv["~local_player"] = encode(player());
    if (c.setup) c.setup(store_);
    std::string want = c.want;
    if (want.rfind("TPL\n", 0) == 0) {
      // Replaces the three letters and keeps the line break after them.
      want.replace(0, 3, platform::Sprintf("template tpl len=%d colors=65536", tpl_.size()));
    }
    EXPECT_EQ(run(c.args), want) << c.name;
    EXPECT_EQ(store_.opens, c.closes) << c.name;  // opened exactly when it must be closed
    EXPECT_EQ(store_.closes, c.closes) << c.name;
    // Shows how far each run got. Map records written before a player failure stay stored, while a
    // refused map record does not stop the player from being stored.
    EXPECT_EQ(store_.puts, c.puts) << c.name;
  }
}

TEST_F(RunTest, BadTiles) {
  // Five unusable tiles and a good one: a byte too long, empty, a folder, an empty path and a path
  // holding a NUL. The good one comes last, so it is reached only if none of the others ends the
  // run.
  std::string m = file("m.json", platform::Sprintf(R"([
      {"mapId": 1, "raw": %q}, {"mapId": 2, "raw": %q}, {"mapId": 3, "raw": %q},
      {"mapId": 4, "raw": ""}, {"mapId": 5, "raw": "a\u0000b"}, {"mapId": 6, "raw": %q}])",
                                                   file("long.raw", std::string(kTileSize + 1, 'x')),
                                                   file("empty.raw", ""), dir_.string(), file("ok.raw", tileBytes('k'))));
  std::string out = run({"w", "tpl", m});
  // The NUL is passed through %c because a NUL written in the format literal would cut it short
  // there.
  EXPECT_EQ(out, platform::Sprintf("template tpl len=%d colors=65536\nbad tile: %s\nbad tile: %s\nbad tile: %s\n"
                                   "bad tile: \nbad tile: a%cb\n  map_6\ndone 1/6\n",
                                   tpl_.size(), (dir_ / "long.raw").string(), (dir_ / "empty.raw").string(),
                                   dir_.string(), '\0'));
  EXPECT_EQ(store_.puts, (std::vector<std::string>{"map_6", "~local_player"}));
}

// A box holds 27 items, so 28 is the smallest count that needs a second one. Slot 2 is occupied,
// which sends the second box to slot 3.
TEST_F(RunTest, TwentyEightMapsInBoxes) {
  std::string tile = file("t.raw", tileBytes('t'));
  std::string rows = "[";
  // Ids run from -1 to -28, so the item left for the second box can be told by its id, -28.
  for (int i = 0; i < 28; i++) rows += platform::Sprintf("%s{\"mapId\": %d, \"raw\": %q}", i ? "," : "", -i - 1, tile);
  std::string m = file("m.json", rows + "]");
  std::string out = run({"w", "tpl", m, "--box"});
  EXPECT_NE(out.find("box 1 -> slot 1, maps 27\nbox 2 -> slot 3, maps 1\ndone 28/28\n"), std::string::npos) << out;
  nbt::Compound p = storedPlayer();
  const auto& second = *p.get<nbt::List>("Inventory")->items[3].getIf<nbt::Compound>();
  const auto& tag = *second.get<nbt::Compound>("tag");
  EXPECT_EQ(*tag.get<nbt::Compound>("display")->get<nbt::String>("Name"), "Map Art 2/2 (x1)");
  const auto& only = *tag.get<nbt::List>("Items")->items.at(0).getIf<nbt::Compound>();
  EXPECT_EQ(*only.get<uint8_t>("Slot"), 0);  // the 28th item starts a new box
  EXPECT_EQ(*only.get<nbt::Compound>("tag")->get<int64_t>("map_uuid"), -28);
}

// A failed close is reported after whatever the run printed last, on every way out of an
// open world, and only then.
TEST_F(RunTest, CloseWorldFailureIsTheLastLine) {
  const std::string oneRow =
      file("one.json", platform::Sprintf(R"([{"mapId": 1, "raw": %q}])", file("t.raw", tileBytes('t'))));
  const std::string tplLine = platform::Sprintf("template tpl len=%d colors=65536\n", tpl_.size());
  // A `want` ending in "..." is compared only up to the dots and marks the run that never opens a
  // world. Its close error must not appear in the output.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    platform::Error closeErr;
    std::string want;
  } cases[] = {
      {"run done", {"w", "tpl", oneRow}, platform::NewError("close: level.dat: flush file: no space left"),
       tplLine + "  map_1\nclose world: close: level.dat: flush file: no space left\n"},
      {"run ended early", {"w", "absent", oneRow}, platform::NewError("leveldb: closed"),
       "template missing: <nil>\nclose world: leveldb: closed\n"},
      {"close succeeds", {"w", "tpl", oneRow}, {}, tplLine + "  map_1\ndone 1/1\n"},
      {"never opened", {"w", "tpl", file("bad.json", "{")}, platform::NewError("unused"),
       "parse: invalid JSON at offset 1, ..."},
  };
  for (const auto& c : cases) {
    // The store is kept between these runs, so the count has to start again at 0 for each case.
    store_.closes = 0;
    store_.closeErr = c.closeErr;
    std::string got = run(c.args);
    if (c.want.ends_with("...")) {
      EXPECT_EQ(got.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << c.name << ": " << got;
      EXPECT_EQ(store_.closes, 0) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
      EXPECT_EQ(store_.closes, 1) << c.name;
    }
  }
}

// All 36 slots are taken, so the item has nowhere to go and the player comes back unchanged. The
// map record is still written, and "done 1/1" counts records, not placed items.
TEST_F(RunTest, LooseInventoryFullSaysSo) {
  nbt::List full;
  for (int i = 0; i < 36; i++) {
    full.items.push_back(compound({{"Count", uint8_t{1}}, {"Name", std::string("minecraft:stone")}}));
  }
  store_.kv["~local_player"] = encode(compound({{"Inventory", full}}));
  std::string m = file("m.json", platform::Sprintf(R"([{"mapId": 5, "raw": %q}])", file("t.raw", tileBytes('t'))));
  EXPECT_EQ(run({"w", "tpl", m}), platform::Sprintf("template tpl len=%d colors=65536\n  map_5\n"
                                                    "inventory full, maps remaining skipped\ndone 1/1\n",
                                                    tpl_.size()));
  EXPECT_TRUE(storedPlayer() == compound({{"Inventory", full}}));
}

}  // namespace
}  // namespace tilestamp

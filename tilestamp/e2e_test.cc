// End-to-end tests of the tilestamp program: the real binary run on copies of worlds the
// game wrote, its standard output checked line by line, and the world reopened with the
// project's own store to check every map record byte for byte, the player's inventory,
// level.dat and levelname.txt. Also the ways a run ends early on real worlds (an
// encrypted world, a world another process holds, no local player, a missing template or
// tile), and a run of thousands of tiles through rotation, flushes and compaction.
//
// The program under test is the one built beside this test, or the one named by the
// environment variable TILESTAMP_EXE, run through the command in TILESTAMP_EMULATOR when
// that is set: the Windows build runs these same checks as (scripts/test-windows)
//   TILESTAMP_EXE=.../tilestamp.exe TILESTAMP_EMULATOR=wine tilestamp_e2e_test
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "leveldb/db.h"
#include "nbt/nbt.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/testing.h"
#include "world/leveldat/leveldat.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;
using world::leveldat::Data;

const fs::path kWorlds = fs::path(TS_FIXTURES) / "worlds";
constexpr size_t kTile = 65536;

// Map records of the fixture worlds that serve as templates.
constexpr const char* kMinigameTemplate = "map_-8589934435";
constexpr const char* kTriggerTemplate = "map_-274877906929";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file under dir with its bytes, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) s[fs::relative(e.path(), dir).string()] = readAll(e.path());
  return s;
}

// A 128 × 128 RGBA tile of picture number i: a gradient whose hue moves with i.
std::string tile(int i) {
  std::string t(kTile, '\0');
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 128; x++) {
      size_t p = size_t(y * 128 + x) * 4;
      t[p] = char(x * 2 + i * 13);
      t[p + 1] = char(y * 2 + i * 7);
      t[p + 2] = char((x + y) + i * 29);
      t[p + 3] = char(0xFF);
    }
  }
  return t;
}

struct row {
  int64_t id;
  std::string raw;  // tile path
  int tileNo;       // which picture it holds; -1 for a missing tile
  int64_t nameIndex;
  std::string name;
};

struct runResult {
  int status = -1;
  std::string out, err;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kWorlds)) GTEST_SKIP() << "no fixture worlds in " << kWorlds;
    tmp_ = fs::temp_directory_path() / ("tilestamp_e2e_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
  }
  void TearDown() override {
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  // A fresh copy of a fixture world.
  fs::path copyWorld(const std::string& name, const std::string& as = "") {
    fs::path to = tmp_ / (as.empty() ? name : as);
    fs::remove_all(to);
    platform::testing::CopyTree(kWorlds / name, to);
    return to;
  }

  // The tile file of picture i (written once).
  std::string tileFile(int i) {
    fs::path p = tmp_ / "tiles" / (std::to_string(i) + ".raw");
    if (!fs::exists(p)) {
      fs::create_directories(p.parent_path());
      EXPECT_FALSE(platform::WriteFile(p.string(), tile(i), 0644));
    }
    return p.string();
  }

  // n rows with ids first, first+1, ...; the rows listed in missing name a tile that does
  // not exist. Tiles cycle through `pictures` pictures.
  std::vector<row> rows(int n, int64_t first, std::vector<int> missing = {}, int pictures = 1 << 30) {
    std::vector<row> out;
    for (int i = 0; i < n; i++) {
      row r{first + i, "", i % pictures, i, "Tile " + std::to_string(i)};
      if (std::find(missing.begin(), missing.end(), i) != missing.end()) {
        r.raw = (tmp_ / "tiles" / "missing.raw").string();
        r.tileNo = -1;
      } else {
        r.raw = tileFile(r.tileNo);
      }
      out.push_back(r);
    }
    return out;
  }

  std::string manifest(const std::vector<row>& rs) {
    std::string j = "[";
    for (size_t i = 0; i < rs.size(); i++) {
      j += platform::Sprintf("%s{\"mapId\": %d, \"raw\": %q, \"slot\": %d, \"nameIndex\": %d, \"name\": %q}",
                             i ? ",\n" : "", rs[i].id, rs[i].raw, i, rs[i].nameIndex, rs[i].name);
    }
    fs::path p = tmp_ / "manifest.json";
    EXPECT_FALSE(platform::WriteFile(p.string(), j + "]", 0644));
    return p.string();
  }

  // Runs the real binary with args, capturing its standard output and error.
  runResult run(const std::vector<std::string>& args) {
    fs::path outPath = tmp_ / "stdout", errPath = tmp_ / "stderr";
    runResult r;
    r.status = platform::testing::ExitStatusInChild([&] {
      int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 126;
      const char* exe = std::getenv("TILESTAMP_EXE");
      const char* emulator = std::getenv("TILESTAMP_EMULATOR");
      std::vector<char*> argv;
      if (emulator && *emulator) argv.push_back(const_cast<char*>(emulator));
      argv.push_back(const_cast<char*>(exe && *exe ? exe : TILESTAMP_BIN));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      return 127;
    });
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    return r;
  }

  fs::path tmp_;
};

// What a world holds, read with the project's own store opened read-only.
struct storeView {
  std::unique_ptr<leveldb::DB> db;

  explicit storeView(const fs::path& world) {
    leveldb::opt::Options o;
    o.ReadOnly = true;
    auto [d, err] = leveldb::OpenFile((world / "db").string(), &o);
    EXPECT_FALSE(err) << err.message();
    db = std::move(d);
  }
  ~storeView() {
    if (db) {
      EXPECT_FALSE(db->Close());
    }
  }
  // The value of key; "" with present = false when absent.
  std::string get(std::string_view key, bool* present = nullptr) {
    std::string v;
    platform::Error err = db->Get(key, nullptr, &v);
    if (present) *present = !err;
    if (err && !err.Is(leveldb::errors::ErrNotFound)) ADD_FAILURE() << key << ": " << err.message();
    return v;
  }
};

nbt::Compound decode(const std::string& bytes) {
  nbt::Compound c;
  platform::Error err = nbt::UnmarshalEncoding(bytes, c, nbt::littleEndian);
  EXPECT_FALSE(err) << err.message();
  return c;
}

std::string encode(const nbt::Compound& c) {
  auto [bytes, err] = nbt::MarshalEncoding(c, nbt::littleEndian);
  EXPECT_FALSE(err) << err.message();
  return bytes;
}

// The settings of a world's level.dat, read over the defaults as the world layer reads them.
Data settings(const fs::path& world) {
  auto [ld, err] = world::leveldat::ReadFile((world / "level.dat").string());
  EXPECT_FALSE(err) << err.message();
  Data d;
  d.FillDefault();
  EXPECT_FALSE(ld.Unmarshal(d));
  return d;
}

// The filled-map item a row becomes, at slot.
nbt::Compound mapItem(const row& r, int slot) {
  nbt::Compound display;
  display.set("Name", r.name);
  nbt::Compound tag;
  tag.set("map_uuid", r.id);
  tag.set("map_name_index", int32_t(r.nameIndex));
  tag.set("map_is_init", uint8_t{1});
  tag.set("display", display);
  nbt::Compound item;
  item.set("Name", std::string("minecraft:filled_map"));
  item.set("Count", uint8_t{1});
  item.set("Slot", uint8_t(slot));
  item.set("tag", tag);
  return item;
}

// The free slots of an inventory, in order: entries that are not compounds, lack a Name
// or have the empty String as Name; slots past the end of the list are free too.
std::vector<int> freeSlots(const nbt::List& inv) {
  std::vector<int> out;
  for (int i = 0; i < 36; i++) {
    if (size_t(i) >= inv.items.size()) {
      out.push_back(i);
      continue;
    }
    const auto* c = inv.items[size_t(i)].getIf<nbt::Compound>();
    const nbt::Value* name = c ? c->find("Name") : nullptr;
    const auto* s = name ? name->getIf<nbt::String>() : nullptr;
    if (!c || !name || (s && s->empty())) out.push_back(i);
  }
  return out;
}

// The world before a run: what the checks compare against.
struct before {
  std::string tpl;  // the template record
  nbt::Compound player;
  Data ldat;
  std::string levelName;
  int64_t startedAt = 0;
};

before readBefore(const fs::path& world, const std::string& tplKey) {
  before b;
  storeView s(world);
  b.tpl = s.get(tplKey);
  if (std::string p = s.get("~local_player"); !p.empty()) b.player = decode(p);
  b.ldat = settings(world);
  b.levelName = readAll(world / "levelname.txt");
  b.startedAt = platform::UnixNow();
  return b;
}

// Checks the map records of the stored rows: each is the template with its mapId, its
// colours and (when it has one) its locked flag changed, and nothing else, byte for byte.
void expectRecords(storeView& s, const before& b, const std::vector<row>& rs) {
  nbt::Compound tpl = decode(b.tpl);
  ASSERT_EQ(encode(tpl), b.tpl) << "the template does not re-encode to its own bytes";
  for (const row& r : rs) {
    bool present = false;
    std::string got = s.get("map_" + std::to_string(r.id), &present);
    if (r.tileNo < 0) {
      EXPECT_FALSE(present) << r.id;
      continue;
    }
    nbt::Compound want = tpl;
    want.set("mapId", r.id);
    std::string t = tile(r.tileNo);
    want.set("colors", nbt::ByteArray(std::vector<uint8_t>(t.begin(), t.end())));
    if (want.find("mapLocked")) want.set("mapLocked", uint8_t{1});
    EXPECT_EQ(got, encode(want)) << "map_" << r.id;
  }
}

// Checks level.dat (header version 10, LastPlayed refreshed, every other setting as before)
// and levelname.txt.
void expectSettings(const fs::path& world, const before& b) {
  auto [ld, err] = world::leveldat::ReadFile((world / "level.dat").string());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ld.Ver(), 10);
  Data after = settings(world);
  EXPECT_GE(after.LastPlayed, b.startedAt);
  EXPECT_LE(after.LastPlayed, platform::UnixNow());
  Data want = b.ldat;
  want.LastPlayed = after.LastPlayed;
  EXPECT_TRUE(after == want);
  EXPECT_EQ(readAll(world / "levelname.txt"), b.ldat.LevelName);
  EXPECT_FALSE(fs::exists(world / "level.dat.tmp"));
}

std::string templateLine(const std::string& shown, const before& b) {
  return platform::Sprintf("template %s len=%d colors=65536\n", shown, b.tpl.size());
}

std::string rowLines(const std::vector<row>& rs) {
  std::string out;
  for (const row& r : rs) out += r.tileNo < 0 ? "bad tile: " + r.raw + "\n" : "  map_" + std::to_string(r.id) + "\n";
  return out;
}

TEST_F(EndToEnd, LooseOnMinigame) {
  fs::path w = copyWorld("minigame");
  before b = readBefore(w, kMinigameTemplate);
  ASSERT_EQ(b.levelName, b.ldat.LevelName);
  auto rs = rows(4, 1001, {2});
  runResult r = run({w.string(), kMinigameTemplate, manifest(rs)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, templateLine(kMinigameTemplate, b) + rowLines(rs) + "done 3/4\n");

  storeView s(w);
  expectRecords(s, b, rs);
  // The three items sit in the first three free slots; everything else is as it was.
  nbt::Compound want = b.player;
  auto& inv = want.get<nbt::List>("Inventory")->items;
  std::vector<int> free = freeSlots(*want.get<nbt::List>("Inventory"));
  ASSERT_GE(free.size(), 3u);
  int placed = 0;
  for (const row& rw : rs) {
    if (rw.tileNo < 0) continue;
    inv[size_t(free[size_t(placed)])] = mapItem(rw, free[size_t(placed)]);
    placed++;
  }
  EXPECT_TRUE(decode(s.get("~local_player")) == want);
  expectSettings(w, b);
}

TEST_F(EndToEnd, BoxesOnTrigger) {
  fs::path w = copyWorld("trigger");
  before b = readBefore(w, kTriggerTemplate);
  auto rs = rows(30, -5000);
  std::vector<int> free = freeSlots(*b.player.get<nbt::List>("Inventory"));
  ASSERT_GE(free.size(), 2u);
  runResult r = run({w.string(), kTriggerTemplate, manifest(rs), "--box"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, templateLine(kTriggerTemplate, b) + rowLines(rs) +
                       platform::Sprintf("box 1 -> slot %d, maps 27\nbox 2 -> slot %d, maps 3\ndone 30/30\n", free[0],
                                         free[1]));

  storeView s(w);
  expectRecords(s, b, rs);
  nbt::Compound want = b.player;
  auto& inv = want.get<nbt::List>("Inventory")->items;
  const char* titles[] = {"Map Art 1/2 (x27)", "Map Art 2/2 (x3)"};
  for (int box = 0; box < 2; box++) {
    nbt::List items;
    for (int i = box * 27; i < std::min(30, box * 27 + 27); i++) items.items.push_back(mapItem(rs[size_t(i)], i % 27));
    nbt::Compound display;
    display.set("Name", std::string(titles[box]));
    nbt::Compound tag;
    tag.set("Items", items);
    tag.set("display", display);
    nbt::Compound shulker;
    shulker.set("Name", std::string("minecraft:undyed_shulker_box"));
    shulker.set("Count", uint8_t{1});
    shulker.set("Slot", uint8_t(free[size_t(box)]));
    shulker.set("tag", tag);
    inv[size_t(free[size_t(box)])] = shulker;
  }
  EXPECT_TRUE(decode(s.get("~local_player")) == want);
  expectSettings(w, b);
}

// Box mode on a world in a folder whose name has letters outside ASCII and a space, as a
// world under a user folder such as "C:\Users\Zoë" has.
TEST_F(EndToEnd, BoxesOnMinigame) {
  fs::path w = copyWorld("minigame", "Zo\xC3\xAB w\xC3\xB6rld \xE4\xB8\x96\xE7\x95\x8C");
  before b = readBefore(w, kMinigameTemplate);
  std::vector<int> free = freeSlots(*b.player.get<nbt::List>("Inventory"));
  ASSERT_GE(free.size(), 2u);
  auto rs = rows(29, 3000, {5});
  runResult r = run({w.string(), kMinigameTemplate, manifest(rs), "--box"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, templateLine(kMinigameTemplate, b) + rowLines(rs) +
                       platform::Sprintf("box 1 -> slot %d, maps 27\nbox 2 -> slot %d, maps 1\ndone 28/29\n", free[0],
                                         free[1]));

  storeView s(w);
  expectRecords(s, b, rs);
  std::vector<row> stored;
  for (const row& rw : rs)
    if (rw.tileNo >= 0) stored.push_back(rw);
  nbt::Compound want = b.player;
  auto& inv = want.get<nbt::List>("Inventory")->items;
  const char* titles[] = {"Map Art 1/2 (x27)", "Map Art 2/2 (x1)"};
  for (int box = 0; box < 2; box++) {
    nbt::List items;
    for (int i = box * 27; i < std::min(int(stored.size()), box * 27 + 27); i++) {
      items.items.push_back(mapItem(stored[size_t(i)], i % 27));
    }
    nbt::Compound display;
    display.set("Name", std::string(titles[box]));
    nbt::Compound tag;
    tag.set("Items", items);
    tag.set("display", display);
    nbt::Compound shulker;
    shulker.set("Name", std::string("minecraft:undyed_shulker_box"));
    shulker.set("Count", uint8_t{1});
    shulker.set("Slot", uint8_t(free[size_t(box)]));
    shulker.set("tag", tag);
    ASSERT_LT(size_t(free[size_t(box)]), inv.size());
    inv[size_t(free[size_t(box)])] = shulker;
  }
  EXPECT_TRUE(decode(s.get("~local_player")) == want);
  expectSettings(w, b);
}

TEST_F(EndToEnd, RecordsOnlyOnMinigame) {
  fs::path w = copyWorld("minigame");
  before b = readBefore(w, kMinigameTemplate);
  auto rs = rows(2, 77);
  runResult r = run({w.string(), kMinigameTemplate, manifest(rs), "--rec"});
  EXPECT_EQ(r.out, templateLine(kMinigameTemplate, b) + rowLines(rs) + "done 2/2\n");
  storeView s(w);
  expectRecords(s, b, rs);
  EXPECT_TRUE(decode(s.get("~local_player")) == b.player);  // stored again, nothing placed
  expectSettings(w, b);
}

TEST_F(EndToEnd, FileTemplateOnTrigger) {
  fs::path w = copyWorld("trigger");
  before b = readBefore(w, kTriggerTemplate);
  fs::path tplFile = tmp_ / "template.nbt";
  ASSERT_FALSE(platform::WriteFile(tplFile.string(), b.tpl, 0644));
  auto rs = rows(2, 9);
  runResult r = run({w.string(), "file:" + tplFile.string(), manifest(rs)});
  EXPECT_EQ(r.out, platform::Sprintf("template file %s len=%d\n", tplFile.string(), b.tpl.size()) +
                       templateLine("file:" + tplFile.string(), b) + rowLines(rs) + "done 2/2\n");
  storeView s(w);
  expectRecords(s, b, rs);
  expectSettings(w, b);
}

// Runs that end with one line and exit status 0 on real worlds, and what they leave.
TEST_F(EndToEnd, RunsThatEndEarly) {
  auto rs = rows(2, 500);
  const std::string m = manifest(rs);
  enum leaves { untouched, settingsOnly };
  struct Case {
    const char* name;
    std::string world;  // fixture to copy
    std::function<void(const fs::path&)> setup;
    std::string tplKey;
    std::string want;  // the whole output; TPL stands for the template line; ... ends a prefix
    leaves what;
  } cases[] = {
      {"encrypted world", "encrypted", nullptr, "map_1",
       "open: open db: the world is encrypted (as worlds downloaded from the Marketplace or a Realm are), so it "
       "cannot be read\n",
       untouched},
      {"template key missing", "minigame", nullptr, "map_424242", "template missing: <nil>\n", settingsOnly},
      {"no local player", "minigame",
       [](const fs::path& w) {
         auto [wd, err] = world::Config{}.Open(w.string(), "");
         ASSERT_FALSE(err) << err.message();
         ASSERT_FALSE(wd->LevelDB->Delete("~local_player"));
         ASSERT_FALSE(wd->CloseWorld());
       },
       kMinigameTemplate,
       "TPL\ndecode player: the world has no local player (no ~local_player record, as in a world a server ran): "
       "open it once in single player in the game, then run again\n",
       settingsOnly},
      {"world is a file", "", nullptr, kMinigameTemplate, "open: open db: leveldb: ...", untouched},
      {"damaged level.dat", "minigame",
       [](const fs::path& w) { fs::resize_file(w / "level.dat", 5); }, kMinigameTemplate,
       "open: open db: read level.dat: level.dat: read header: unexpected EOF\n", untouched},
      {"db is a file", "minigame",
       [](const fs::path& w) {
         fs::remove_all(w / "db");
         ASSERT_FALSE(platform::WriteFile((w / "db").string(), "", 0644));
       },
       kMinigameTemplate, "open: open db: leveldb: ...", untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path w;
    if (c.world.empty()) {
      w = tmp_ / "file-world";
      ASSERT_FALSE(platform::WriteFile(w.string(), "not a folder", 0644));
    } else {
      w = copyWorld(c.world, "early");
      if (c.setup) c.setup(w);
    }
    auto old = fs::is_directory(w) ? snapshot(w) : std::map<std::string, std::string>{};
    std::string want = c.want;
    if (want.starts_with("TPL\n")) want.replace(0, 4, templateLine(c.tplKey, readBefore(w, c.tplKey)));
    runResult r = run({w.string(), c.tplKey, m});
    EXPECT_EQ(r.status, 0);
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_EQ(r.out.rfind(want, 0), 0u) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    } else {
      EXPECT_EQ(r.out, want);
    }
    if (!fs::is_directory(w)) continue;
    // No record written. A world that failed to open keeps every file as it was (the
    // store may add its LOCK and write its LOG); one that was opened and closed has new
    // settings files and may have rewritten the store's bookkeeping (a new manifest and
    // journal), never its tables.
    auto now = snapshot(w);
    for (const auto& [name, bytes] : old) {
      if (name == "db/LOG" || name == "db/LOG.old") continue;
      if (c.what == settingsOnly && (name == "level.dat" || name == "levelname.txt")) continue;
      if (c.what == settingsOnly && name.starts_with("db/") && !name.ends_with(".ldb")) continue;
      EXPECT_TRUE(now.count(name) && now[name] == bytes) << name << " changed";
    }
    if (c.what == untouched) {
      for (const auto& [name, bytes] : now) {
        EXPECT_TRUE(old.count(name) || name == "db/LOCK" || name == "db/LOG") << "new file " << name;
      }
    }
    if (c.what == settingsOnly) {
      storeView s(w);
      for (const row& rw : rs) EXPECT_EQ(s.get("map_" + std::to_string(rw.id)), "") << rw.id;
    }
  }
}

// A world whose store another process holds open: one "open:" line, nothing changed.
TEST_F(EndToEnd, WorldHeldByAnotherProcess) {
  fs::path w = copyWorld("minigame");
  auto [held, err] = world::Config{}.Open(w.string(), "");
  ASSERT_FALSE(err) << err.message();
  auto old = snapshot(w);
  runResult r = run({w.string(), kMinigameTemplate, manifest(rows(1, 1))});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("open: open db: leveldb: ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_TRUE(snapshot(w) == old);
  ASSERT_FALSE(held->CloseWorld());
}

// Thousands of tiles: the store rotates its memory table and journal many times, flushes
// level-0 tables and compacts them while the run writes; every record reads back. Under
// the sanitizers a smaller run (still several rotations and a compaction) keeps the suite
// quick.
TEST_F(EndToEnd, ThousandsOfTiles) {
  const int n = kSanitized ? 600 : 3000;
  fs::path w = copyWorld("minigame");
  before b = readBefore(w, kMinigameTemplate);
  auto rs = rows(n, 100000, {}, 16);
  runResult r = run({w.string(), kMinigameTemplate, manifest(rs), "--box"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<int> free = freeSlots(*b.player.get<nbt::List>("Inventory"));
  std::string boxes;
  const int total = (n + 26) / 27;
  for (int i = 0; i < int(free.size()) && i < total; i++) {
    boxes += platform::Sprintf("box %d -> slot %d, maps 27\n", i + 1, free[size_t(i)]);
  }
  if (int(free.size()) < total) boxes += "inventory full, boxes remaining skipped\n";
  EXPECT_EQ(r.out, templateLine(kMinigameTemplate, b) + rowLines(rs) + boxes + platform::Sprintf("done %d/%d\n", n, n));

  // The store did rotate and compact: tables were written and level 0 was merged down.
  std::string log = readAll(w / "db" / "LOG");
  EXPECT_NE(log.find("memdb@flush"), std::string::npos);
  EXPECT_NE(log.find("table@compaction"), std::string::npos);

  storeView s(w);
  expectRecords(s, b, rs);
  expectSettings(w, b);
}

}  // namespace

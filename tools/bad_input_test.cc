// Bad input given to the real programs (tilestamp, tilestamp-tiles, tilestamp-inspect, and
// storedump for an encrypted store) in one table: missing, unreadable and folder-shaped
// manifests, tiles, templates and pictures; a manifest of 100,000 rows; paths and names
// that are not UTF-8, very long or relative; duplicate and extreme map ids; every
// malformed shape of a template; a world folder or db that is a file, a read-only world,
// an encrypted world and a world with no local player. Each case gives its one line and
// the documented exit status (tilestamp always 0, on standard output; the companions 1,
// on standard error), and leaves the world either exactly as it was or consistent
// (verify passes). A full disk, on a small tmpfs, has a test of its own.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "leveldb/db.h"
#include "nbt/nbt.h"
#include "platform/endian.h"
#include "platform/format.h"
#include "tilestamp/run.h"
#include "tilestamp/template.h"
#include "tools/sample_world.h"
#include "tools/tools_testing.h"
#include "world/world.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The program paths come from macros set by the build. Cases hold a pointer to one of these four
// strings, and the test compares that pointer with &kTilestamp to decide which output rules hold,
// so a case must point here and not at a copy.
const std::string kTilestamp = TILESTAMP_BIN;
const std::string kTiles = TILES_BIN;
const std::string kInspect = INSPECT_BIN;
const std::string kStoredump = STOREDUMP_BIN;

// Whether permission bits stop this process: false for root, who reads and writes files
// whatever their bits say.
bool permissionsBind(const fs::path& scratch) {
  fs::path probe = scratch / "probe";
  std::ofstream(probe) << "x";
  fs::permissions(probe, fs::perms::none);
  // The answer comes from trying the open, which also covers a process that passes the bits by
  // capability without being root.
  bool readable = std::ifstream(probe).is_open();
  fs::permissions(probe, fs::perms::owner_all);
  fs::remove(probe);
  return !readable;
}

// The manifest row of map id for the tile file raw.
std::string row(int64_t id, const std::string& raw, const std::string& name = "map") {
  // The key and value pairs in braces become a JSON object, and -1 keeps it on one line. By
  // default dump throws on text that is not UTF-8; replace writes U+FFFD instead, so cases that
  // need the raw bytes in the manifest build their JSON by hand.
  return nlohmann::json({{"mapId", id}, {"raw", raw}, {"slot", 0}, {"nameIndex", 0}, {"name", name}})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What a case works on: a fresh copy of the sample world and a folder for its files.
struct env {
  fs::path dir;       // the case's folder
  std::string world;  // dir/world, a copy of the sample world

  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Writes bytes to the file name in dir and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    fs::create_directories((dir / name).parent_path());
    EXPECT_FALSE(platform::WriteFile(path(name), bytes, 0644));
    return path(name);
  }
  // A good tile of the sample picture, as the file name.
  std::string tile(const std::string& name, int col = 0) const { return file(name, SampleTile(col, 0)); }
  // The manifest m.json of the given rows.
  std::string manifest(const std::vector<std::string>& rows) const {
    std::string j = "[";
    for (size_t i = 0; i < rows.size(); i++) j += (i ? ",\n" : "") + rows[i];
    return file("m.json", j + "]");
  }
  // A template file made of NBT built by hand: the root compound's header, then body.
  std::string tpl(const std::string& body) const { return file("tpl.nbt", body); }
};

// Little-endian NBT pieces for malformed templates.
std::string header(uint8_t tag, std::string_view name) {
  std::string h(3, '\0');
  h[0] = char(tag);
  platform::PutLE16(h.data() + 1, uint16_t(name.size()));
  return h + std::string(name);
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  platform::PutLE32(s.data(), v);
  return s;
}
std::string le64(uint64_t v) {
  std::string s(8, '\0');
  platform::PutLE64(s.data(), v);
  return s;
}

// What a case leaves in the world folder.
enum leaves {
  unchanged,  // every file as it was, byte for byte
  verifies,   // changed, and tilestamp-inspect verify passes
  noWorld,    // the world path is no folder
};

// One row of the table. It is filled by position, so a case with a check must spell out both flags
// before it. The setup runs after the world is copied and before it is snapshotted, which makes
// the damage it does part of the state that the result is judged against. It may also change
// e.world, and the later steps follow.
struct badCase {
  const char* name;
  const std::string* bin;
  // Prepares the case's files and returns the program's arguments.
  std::function<std::vector<std::string>(env&)> setup;
  int status;
  // The failure's line: in standard output for tilestamp, as the one line of standard
  // error for the companions. A "..." in it stands for any text.
  std::string line;
  leaves after;
  bool needsPermissions = false;  // skipped where permission bits do not bind
  bool fromDir = false;           // run in the case's folder (relative paths)
  // Further checks of the world after the run.
  std::function<void(const env&, const std::string& out)> check = nullptr;
};

// Whether got is want, where a "..." in want stands for any text.
bool matches(const std::string& got, const std::string& want) {
  size_t dots = want.find("...");
  if (dots == std::string::npos) return got == want;
  const std::string head = want.substr(0, dots), tail = want.substr(dots + 3);
  // The length test keeps head and tail from sharing characters: for ab...ba, the text aba starts
  // with ab and ends with ba, but has 3 characters where 4 are needed. Only the first run of dots
  // is a wildcard; a second one would be compared as text.
  return got.size() >= head.size() + tail.size() && got.starts_with(head) && got.ends_with(tail);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    // The last line counts with or without its newline, and a final newline adds no empty entry.
    // Blank lines in between are kept, so an extra one in a companion's error output breaks the
    // count of one.
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

// The record stored under key, read with the store opened read-only; nullopt when absent.
std::optional<std::string> record(const std::string& world, const std::string& key) {
  leveldb::opt::Options o;
  o.ReadOnly = true;
  auto [db, err] = leveldb::OpenFile(world + "/db", &o);
  EXPECT_FALSE(err) << err.message();
  if (err) return std::nullopt;
  std::string v;
  // The error is kept until the store is closed, so that the lock on the folder is released on
  // both outcomes. Any Get error ends as nullopt, not just a missing key.
  platform::Error gerr = db->Get(key, nullptr, &v);
  EXPECT_FALSE(db->Close());
  if (gerr) return std::nullopt;
  return v;
}

// The record tilestamp writes for tile col of the sample picture under map id.
std::string expectedRecord(int64_t id, int col) {
  // The expected bytes come from locateTemplate and patchRecord themselves, so a match shows that
  // the right tile went under the right id and reached the store whole. What patchRecord writes is
  // tested on its own in template_test.cc.
  auto [raw, err] = SampleTemplateRecord();
  EXPECT_FALSE(err);
  auto [t, terr] = tilestamp::locateTemplate(raw);
  EXPECT_FALSE(terr);
  return tilestamp::patchRecord(t, SampleTile(col, 0), id);
}

const std::string kEncrypted =
    "open: open db: the world is encrypted (as worlds downloaded from the Marketplace or a Realm are), so it cannot "
    "be read";

// The setups and checks run after this function has returned, so they capture by value; a
// reference to a local such as tpl or ts would dangle by then.
std::vector<badCase> cases() {
  const std::string tpl(kSampleTemplateKey);
  const std::string templateLine = platform::Sprintf("template %s len=%d colors=65536", tpl, [] {
    auto [raw, err] = SampleTemplateRecord();
    return raw.size();
  }());
  // Puts the world path first. It is read when the setup runs, so a setup that renames the world
  // must set e.world before calling this.
  auto ts = [](const env& e, std::vector<std::string> rest) {
    rest.insert(rest.begin(), e.world);
    return rest;
  };
  // References and not copies: &T has to be the address of kTilestamp, both to outlive this
  // function and to satisfy the pointer comparison in the test.
  const std::string& T = kTilestamp;
  const std::string& TL = kTiles;
  const std::string& I = kInspect;
  // Makes a store look encrypted: kEncryptedMagic goes in front of a file and the old bytes
  // follow, XORed so that they no longer read as store data. LOCK and files whose names start with
  // LOG are left alone. Rewriting files under their own names adds no entries for the directory
  // walk to meet.
  auto encrypt = [](const env& e) {
    for (const auto& f : fs::directory_iterator(e.world + "/db")) {
      if (!f.is_regular_file() || f.path().filename() == "LOCK" || f.path().filename().string().starts_with("LOG")) {
        continue;
      }
      auto [bytes, err] = platform::ReadFile(f.path().string());
      std::string scrambled(world::kEncryptedMagic);
      for (char c : bytes) scrambled += char(c ^ 0x5c);
      EXPECT_FALSE(platform::WriteFile(f.path().string(), scrambled, 0644));
    }
  };
  // ASSERT needs a void function and leaves just this lambda, so after a failure here the setup
  // still goes on and the program runs. The world is closed at the end because an open store holds
  // its lock.
  auto dropPlayer = [](const env& e) {
    auto [w, err] = world::Config{}.Open(e.world, "");
    ASSERT_FALSE(err) << err.message();
    ASSERT_FALSE(w->LevelDB->Delete("~local_player"));
    ASSERT_FALSE(w->CloseWorld());
  };
  // Builds a check that the record for id holds tile col. An absent record is nullopt, which is
  // unequal to any string, so it fails too. The item name of 100,000 bytes uses it as well: there
  // the player is not encoded, yet the map record is expected in the store.
  auto stored = [](int64_t id, int col) {
    return [id, col](const env& e, const std::string&) {
      EXPECT_EQ(record(e.world, tilestamp::mapKey(id)), expectedRecord(id, col)) << tilestamp::mapKey(id);
    };
  };
  std::vector<badCase> v = {
      // ---- tilestamp: manifests ----
      {"manifest missing", &T, [=](env& e) { return ts(e, {tpl, e.path("none.json")}); }, 0,
       "manifest: ...", unchanged},
      {"manifest unreadable", &T,
       [=](env& e) {
         std::string m = e.manifest({row(5, e.tile("t.raw"))});
         fs::permissions(m, fs::perms::none);
         return ts(e, {tpl, m});
       },
       0, "manifest: ...", unchanged, true},
      {"manifest is a folder", &T,
       [=](env& e) {
         fs::create_directories(e.dir / "m.json");
         return ts(e, {tpl, e.path("m.json")});
       },
       0, "manifest: ...", unchanged},
      {"manifest of 100,000 rows, one in 20,000 with a tile", &T,
       [=](env& e) {
         std::string good = e.tile("t.raw");
         std::vector<std::string> rows;
         // i % 20000 is 0 for 0, 20000, 40000, 60000 and 80000, so five rows, with ids from 1000
         // to 81000, have a tile and the last line reads 5/100000. The other rows name one file
         // that is not created.
         for (int i = 0; i < 100000; i++) rows.push_back(row(1000 + i, i % 20000 == 0 ? good : e.path("none.raw")));
         return ts(e, {tpl, e.manifest(rows), "--rec"});
       },
       0, "done 5/100000", verifies,
       false, false,
       [=](const env& e, const std::string& out) {
         // The total leaves room for one line a row and two more, the done line being one of
         // these.
         EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 100002);
         for (int64_t id : {1000, 21000, 81000}) EXPECT_EQ(record(e.world, tilestamp::mapKey(id)), expectedRecord(id, 0));
         EXPECT_EQ(record(e.world, "map_1001"), std::nullopt);
       }},
      // ---- tilestamp: tiles ----
      {"tile missing", &T, [=](env& e) { return ts(e, {tpl, e.manifest({row(5, e.path("none.raw"))})}); }, 0,
       "bad tile: ...", verifies},
      {"tile unreadable", &T,
       [=](env& e) {
         std::string t = e.tile("t.raw");
         fs::permissions(t, fs::perms::none);
         return ts(e, {tpl, e.manifest({row(5, t)})});
       },
       0, "bad tile: ...", verifies, true},
      {"tile is a folder", &T,
       [=](env& e) {
         fs::create_directories(e.dir / "t.raw");
         return ts(e, {tpl, e.manifest({row(5, e.path("t.raw"))})});
       },
       0, "bad tile: ...", verifies},
      {"tile path with a name longer than a file system allows", &T,
       [=](env& e) { return ts(e, {tpl, e.manifest({row(5, e.path(std::string(300, 'n') + ".raw"))})}); }, 0,
       "bad tile: ...", verifies},
      {"tile path of 10,000 bytes", &T,
       [=](env& e) {
         // The path for an empty name ends in a slash, so each round adds a whole component of 7
         // bytes. No single name is too long here, unlike in the case before; the total is, at
         // 10,000 to 10,006 bytes before the file name.
         std::string p = e.path("");
         while (p.size() < 10000) p += "deeper/";
         return ts(e, {tpl, e.manifest({row(5, p + "t.raw")})});
       },
       0, "bad tile: ...", verifies},
      {"tile path that is not UTF-8 (read as U+FFFD)", &T,
       [=](env& e) {
         // The file exists under a name with the byte FF, but the program reads that byte as
         // U+FFFD, EF BF BD in UTF-8, and so looks for another name, which the expected line
         // shows. The manifest is written by hand because row would make the replacement itself.
         e.tile("t\xff.raw");
         return ts(e, {tpl, e.file("m.json", "[{\"mapId\": 5, \"raw\": \"" + e.path("t\xff.raw") + "\"}]")});
       },
       0, "bad tile: ...\xEF\xBF\xBD.raw", verifies},
      // ---- tilestamp: names, paths and ids ----
      {"relative world, manifest and tile paths", &T,
       [=](env& e) {
         // The program runs in e.dir, so the three relative paths start there. The manifest lies
         // in the same folder, so this case does not tell the working folder from the manifest's
         // folder as the base of tile paths.
         e.tile("tiles/t.raw", 1);
         e.file("m.json", "[" + row(5, "tiles/t.raw") + "]");
         return std::vector<std::string>{"world", tpl, "m.json"};
       },
       0, "done 1/1", verifies, false, true, stored(5, 1)},
      {"world folder whose name is not UTF-8", &T,
       [=](env& e) {
         std::string w = e.path("w\xff\xfe");
         fs::rename(e.world, w);
         // Set before ts reads it; the snapshot, the check and verify then use the new name too.
         e.world = w;
         return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw", 2))})});
       },
       0, "done 1/1", verifies, false, false, stored(5, 2)},
      {"world path of 5,000 bytes", &T,
       [=](env& e) {
         // The long path is handed over as the world, without ts, and e.world keeps naming the
         // sample copy. The comparison afterwards is thus about a world the program was not given.
         std::string p = e.path("");
         while (p.size() < 5000) p += "deeper/";
         return std::vector<std::string>{p, tpl, e.manifest({row(5, e.tile("t.raw"))})};
       },
       0, "open: open db: ...", unchanged},
      {"item name of 100,000 bytes", &T,
       [=](env& e) { return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw", 3), std::string(100000, 'x'))})}); }, 0,
       "encode player: ...", verifies, false, false, stored(5, 3)},
      {"name that is not UTF-8", &T,
       [=](env& e) {
         return ts(e, {tpl, e.file("m.json", "[{\"mapId\": 5, \"raw\": \"" + e.tile("t.raw") + "\", \"name\": \"\xff\xfe\"}]")});
       },
       0, "done 1/1", verifies},
      {"duplicate map ids: the last row wins", &T,
       [=](env& e) { return ts(e, {tpl, e.manifest({row(7, e.tile("a.raw", 1)), row(7, e.tile("b.raw", 4))})}); }, 0,
       "done 2/2", verifies, false, false,
       [](const env& e, const std::string& out) {
         // Both rows print their line although they share a key. The tiles come from columns 1 and
         // 4, so the stored record tells which row wrote last.
         EXPECT_NE(out.find("  map_7\n  map_7\n"), std::string::npos) << out;
         EXPECT_EQ(record(e.world, "map_7"), expectedRecord(7, 4));
       }},
      {"extreme map ids", &T,
       [=](env& e) {
         return ts(e, {tpl, e.manifest({row(INT64_MIN, e.tile("a.raw", 1)), row(INT64_MAX, e.tile("b.raw", 2))})});
       },
       0, "done 2/2", verifies, false, false,
       [](const env& e, const std::string& out) {
         EXPECT_NE(out.find("  map_-9223372036854775808\n  map_9223372036854775807\n"), std::string::npos) << out;
         // The keys are spelled out and not taken from mapKey, since a wrong format shared by the
         // program and the test would go unseen.
         EXPECT_EQ(record(e.world, "map_-9223372036854775808"), expectedRecord(INT64_MIN, 1));
         EXPECT_EQ(record(e.world, "map_9223372036854775807"), expectedRecord(INT64_MAX, 2));
       }},
      // ---- tilestamp: templates ----
      {"template file missing", &T,
       [=](env& e) { return ts(e, {"file:" + e.path("none.nbt"), e.manifest({row(5, e.tile("t.raw"))})}); }, 0,
       "template file: ...", verifies},
      {"template file unreadable", &T,
       [=](env& e) {
         std::string t = e.tpl("x");
         fs::permissions(t, fs::perms::none);
         return ts(e, {"file:" + t, e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, "template file: ...", verifies, true},
      {"template file is a folder", &T,
       [=](env& e) {
         fs::create_directories(e.dir / "tpl.nbt");
         return ts(e, {"file:" + e.path("tpl.nbt"), e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, "template file: ...", verifies},
      {"template key absent", &T, [=](env& e) { return ts(e, {"map_424242", e.manifest({row(5, e.tile("t.raw"))})}); },
       0, "template missing: <nil>", verifies},
  };
  // Every malformed shape of a template file: the run ends at its line, no record written.
  const std::string mapId = header(4, "mapId") + le64(1);
  // A missing field is reported before any size is checked, so each truncated shape holds both
  // headers and puts the cut field last. For the cut mapId, the root takes 3 bytes, the colors
  // header 9 and its count 4, so the name starts at 19 and needs 19 + 13 = 32 bytes where there
  // are 27. The dots take in these offsets; template_test.cc checks exact ones.
  const struct {
    const char* name;
    std::string bytes;
    std::string line;
  } shapes[] = {
      {"empty", "", "template fields missing"},
      {"not NBT", "\x01\x02junk", "template fields missing"},
      {"no mapId", header(10, "") + header(7, "colors") + le32(4) + "abcd" + '\0', "template fields missing"},
      {"mapId an Int", header(10, "") + header(3, "mapId") + le32(1) + header(7, "colors") + le32(0) + '\0',
       "template fields missing"},
      {"colors an IntArray", header(10, "") + mapId + header(11, "colors") + le32(0) + '\0', "template fields missing"},
      {"no colors", header(10, "") + mapId + '\0', "template fields missing"},
      {"mapId cut short", header(10, "") + header(7, "colors") + le32(0) + header(4, "mapId") + "abc",
       "template truncated: the mapId payload needs bytes up to offset ..."},
      {"colors count cut short", header(10, "") + mapId + header(7, "colors") + "\x01\x02",
       "template truncated: the colors count needs bytes up to offset ..."},
      {"colors array cut short", header(10, "") + mapId + header(7, "colors") + le32(65536) + std::string(100, 'c'),
       "template truncated: the colors array of 65536 bytes needs bytes up to offset ..."},
      {"colors count of 4 GiB", header(10, "") + mapId + header(7, "colors") + le32(0xFFFFFFFF) + "c",
       "template truncated: the colors array of 4294967295 bytes needs bytes up to offset ..."},
  };
  for (const auto& s : shapes) {
    // The setup keeps its own copy, because shapes is gone when it runs.
    std::string bytes = s.bytes;
    v.push_back({s.name, &T,
                 [bytes, ts](env& e) { return ts(e, {"file:" + e.tpl(bytes), e.manifest({row(5, e.tile("t.raw"))})}); },
                 0, s.line, verifies, false, false,
                 [](const env& e, const std::string&) { EXPECT_EQ(record(e.world, "map_5"), std::nullopt); }});
  }
  std::vector<badCase> worlds = {
      // ---- tilestamp: worlds ----
      {"world folder is a file", &T,
       [=](env& e) {
         // The folder has to go before a file can take its name. With no folder there is nothing
         // to snapshot, so the test remembers the file's text and compares that.
         fs::remove_all(e.world);
         e.file("world", "not a folder");
         return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, "open: open db: ...", noWorld},
      {"db is a file", &T,
       [=](env& e) {
         fs::remove_all(e.world + "/db");
         e.file("world/db", "");
         return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, "open: open db: leveldb: ...", unchanged},
      {"read-only world folder", &T,
       [=](env& e) {
         // Only write bits are taken, so the walk and the snapshot can still read. The walk does
         // not list its own root, which is why the world folder is done separately after it.
         for (const auto& f : fs::recursive_directory_iterator(e.world)) {
           fs::permissions(f.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                           fs::perm_options::remove);
         }
         fs::permissions(e.world, fs::perms::owner_write, fs::perm_options::remove);
         return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, "open: open db: leveldb: ...", unchanged, true},
      {"encrypted world", &T,
       [=](env& e) {
         encrypt(e);
         return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, kEncrypted, unchanged},
      {"world with no local player", &T,
       [=](env& e) {
         dropPlayer(e);
         return ts(e, {tpl, e.manifest({row(5, e.tile("t.raw"))})});
       },
       0, "decode player: " + tilestamp::ErrNoLocalPlayer.message(), verifies, false, false,
       [](const env& e, const std::string&) { EXPECT_EQ(record(e.world, "map_5"), std::nullopt); }},
      // ---- tilestamp-tiles ----
      {"tiles: picture missing", &TL,
       [=](env& e) { return std::vector<std::string>{e.path("none.png"), e.path("out"), "--grid", "1x1"}; }, 1,
       "tilestamp-tiles: ...", unchanged},
      {"tiles: picture is a folder", &TL,
       [=](env& e) {
         fs::create_directories(e.dir / "p.png");
         return std::vector<std::string>{e.path("p.png"), e.path("out"), "--grid", "1x1"};
       },
       1, "tilestamp-tiles: ...", unchanged},
      {"tiles: picture unreadable", &TL,
       [=](env& e) {
         std::string p = e.file("p.png", testing::Encode(testing::Pattern(8, 8), testing::Format::Png));
         fs::permissions(p, fs::perms::none);
         return std::vector<std::string>{p, e.path("out"), "--grid", "1x1"};
       },
       1, "tilestamp-tiles: ...", unchanged, true},
      {"tiles: output folder is a file", &TL,
       [=](env& e) {
         std::string p = e.file("p.png", testing::Encode(testing::Pattern(8, 8), testing::Format::Png));
         return std::vector<std::string>{p, e.file("out", "x"), "--grid", "1x1"};
       },
       1, "tilestamp-tiles: ...", unchanged},
      {"tiles: world folder is a file", &TL,
       [=](env& e) {
         fs::remove_all(e.world);
         e.file("world", "x");
         std::string p = e.file("p.png", testing::Encode(testing::Pattern(8, 8), testing::Format::Png));
         // The picture is good, so the failure has to come from the world. What the program may
         // have left in out is not checked, here or in the next two cases.
         return std::vector<std::string>{p, e.path("out"), "--grid", "1x1", "--world", e.world};
       },
       1, "tilestamp-tiles: world ...", noWorld},
      {"tiles: db is a file", &TL,
       [=](env& e) {
         fs::remove_all(e.world + "/db");
         e.file("world/db", "");
         std::string p = e.file("p.png", testing::Encode(testing::Pattern(8, 8), testing::Format::Png));
         return std::vector<std::string>{p, e.path("out"), "--grid", "1x1", "--world", e.world};
       },
       1, "tilestamp-tiles: world ...", unchanged},
      {"tiles: encrypted world", &TL,
       [=](env& e) {
         encrypt(e);
         std::string p = e.file("p.png", testing::Encode(testing::Pattern(8, 8), testing::Format::Png));
         return std::vector<std::string>{p, e.path("out"), "--grid", "1x1", "--world", e.world};
       },
       1, "tilestamp-tiles: world ...: " + world::ErrEncrypted.message(), unchanged},
      // ---- storedump ----
      {"storedump: encrypted store", &kStoredump,
       [=](env& e) {
         encrypt(e);
         return std::vector<std::string>{e.world + "/db"};
       },
       1, "storedump: open store ...: " + world::ErrEncrypted.message(), unchanged},
      // ---- tilestamp-inspect ----
      {"inspect: world missing", &I, [=](env& e) { return std::vector<std::string>{e.path("none"), "summary"}; }, 1,
       "tilestamp-inspect: world ...", unchanged},
      {"inspect: world folder is a file", &I,
       [=](env& e) {
         fs::remove_all(e.world);
         e.file("world", "x");
         return std::vector<std::string>{e.world, "verify"};
       },
       1, "tilestamp-inspect: world ...", noWorld},
      {"inspect: db is a file", &I,
       [=](env& e) {
         fs::remove_all(e.world + "/db");
         e.file("world/db", "");
         return std::vector<std::string>{e.world, "verify"};
       },
       1, "tilestamp-inspect: world ...", unchanged},
      {"inspect: encrypted world", &I,
       [=](env& e) {
         encrypt(e);
         return std::vector<std::string>{e.world, "summary"};
       },
       1, "tilestamp-inspect: world ...: " + world::ErrEncrypted.message(), unchanged},
      {"inspect: encrypted world, verify", &I,
       [=](env& e) {
         encrypt(e);
         return std::vector<std::string>{e.world, "verify"};
       },
       1, "tilestamp-inspect: world ...: " + world::ErrEncrypted.message(), unchanged},
      {"inspect: inventory of a world with no local player", &I,
       [=](env& e) {
         // The expected state is a world that passes verify, so having no player is an error for
         // this command but not for that one.
         dropPlayer(e);
         return std::vector<std::string>{e.world, "inventory"};
       },
       1, "tilestamp-inspect: " + tilestamp::ErrNoLocalPlayer.message(), verifies},
      {"inspect: export-maps by a missing manifest", &I,
       [=](env& e) { return std::vector<std::string>{e.world, "export-maps", e.path("out"), "--manifest", e.path("none.json")}; },
       1, "tilestamp-inspect: manifest: ...", unchanged},
      {"inspect: export-maps by a manifest that is a folder", &I,
       [=](env& e) {
         fs::create_directories(e.dir / "m.json");
         return std::vector<std::string>{e.world, "export-maps", e.path("out"), "--manifest", e.path("m.json")};
       },
       1, "tilestamp-inspect: manifest: ...", unchanged},
      {"inspect: export-maps by a manifest of 100,000 rows", &I,
       [=](env& e) {
         std::vector<std::string> rows;
         // No t.raw is created, yet the expected line speaks of the number of rows and not of a
         // file.
         for (int i = 0; i < 100000; i++) rows.push_back(row(i, "t.raw"));
         return std::vector<std::string>{e.world, "export-maps", e.path("out"), "--manifest", e.manifest(rows)};
       },
       1, "tilestamp-inspect: manifest ...: 100000 rows, more than 972", unchanged},
      {"inspect: export-map of the lowest id, absent", &I,
       [=](env& e) { return std::vector<std::string>{e.world, "export-map", "-9223372036854775808", e.path("m.png")}; },
       1, "tilestamp-inspect: ...", unchanged},
      {"inspect: verify of a read-only world", &I,
       [=](env& e) {
         for (const auto& f : fs::recursive_directory_iterator(e.world)) {
           fs::permissions(f.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                           fs::perm_options::remove);
         }
         fs::permissions(e.world, fs::perms::owner_write, fs::perm_options::remove);
         // This is the one companion case that succeeds, so its empty line is not compared: the
         // test looks at the exit status and at the world.
         return std::vector<std::string>{e.world, "verify"};
       },
       0, "", unchanged, true},
  };
  v.insert(v.end(), worlds.begin(), worlds.end());
  return v;
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built once per test and then only copied, so the damage one case does cannot reach the next.
    pristine_ = dir_ / "pristine";
    ASSERT_FALSE(MakeSampleWorld(pristine_));
  }

  // tilestamp-inspect verify of world: its exit status, and its output for messages.
  std::pair<int, std::string> verify(const std::string& world, const fs::path& scratch) {
    testing::ProgramRun r = testing::RunProgram(kInspect, {world, "verify"}, scratch);
    return {r.status, r.out + r.err};
  }

  TempDir dir_{"bad_input"};
  std::string pristine_;
};

TEST_F(BadInput, EachGivesItsLineAndStatusAndKeepsTheWorld) {
  const bool permissions = permissionsBind(dir_.path);
  int n = 0;
  for (badCase& c : cases()) {
    // Adds the case name to the failures below. The folder numbers would not do, as they count the
    // cases run and shift when some are skipped.
    SCOPED_TRACE(c.name);
    if (c.needsPermissions && !permissions) {
      std::cout << "skipped \"" << c.name << "\": permission bits do not stop this process (it runs as root)\n";
      // GTEST_SKIP would end the whole table here, so the case is passed over by hand and named in
      // the output.
      continue;
    }
    env e{dir_.path / ("case" + std::to_string(n++)), ""};
    fs::create_directories(e.dir);
    e.world = e.path("world");
    testing::CopyTree(pristine_, e.world);
    std::vector<std::string> args = c.setup(e);
    // Taken after setup, so the damage done there counts as the starting state. When the path is
    // no folder the map stays empty, and the text of a file in its place is kept below instead.
    auto before = fs::is_directory(e.world) ? testing::Snapshot(e.world) : std::map<std::string, std::string>{};
    std::string fileWorld = fs::is_regular_file(e.world) ? platform::ReadFile(e.world).value : "";
    fs::create_directories(e.dir / "run");
    testing::ProgramRun r = testing::RunProgram(*c.bin, args, e.dir / "run", c.fromDir ? e.dir.string() : "");
    // Give back every permission taken, so that the checks below and the clean-up can read.
    for (const auto& f : fs::recursive_directory_iterator(e.dir)) {
      // Bits are added and not replaced. The cases take no read or search permission from a
      // folder, so this walk can still enter them.
      fs::permissions(f.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.bin == &kTilestamp) {
      EXPECT_EQ(r.err, "");
      std::vector<std::string> out = lines(r.out);
      bool found = false;
      for (const std::string& l : out) found = found || matches(l, c.line);
      EXPECT_TRUE(found) << "no line " << c.line << " in:\n" << r.out.substr(0, 2000);
      // A failure that ends the run is its last line.
      if (!c.line.starts_with("bad tile:") && !out.empty()) {
        // A bad tile does not end the run, so other lines may follow its own and those cases are
        // left out. The done lines are held to the last place too.
        EXPECT_TRUE(matches(out.back(), c.line)) << out.back();
      }
    } else if (c.status != 0) {
      EXPECT_EQ(r.out, "");
      std::vector<std::string> err = lines(r.err);
      // This guards err[0]. A failure leaves the whole test, so the cases after it are not run.
      ASSERT_EQ(err.size(), 1u) << r.err;
      EXPECT_TRUE(matches(err[0], c.line)) << err[0];
    }
    // The cases that have a check expect a world that verifies, so opening the store here does not
    // touch a snapshot comparison. A case without one holds an empty function, which tests false.
    if (c.check) c.check(e, r.out);
    switch (c.after) {
      case unchanged:
        // An empty snapshot leaves nothing to compare; a case whose world path is a file belongs
        // under noWorld.
        if (before.empty()) break;
        EXPECT_TRUE(testing::Snapshot(e.world) == before) << "the world changed";
        break;
      case verifies: {
        auto [status, out] = verify(e.world, e.dir / "run");
        EXPECT_EQ(status, 0) << out;
        break;
      }
      case noWorld:
        EXPECT_EQ(platform::ReadFile(e.world).value, fileWorld) << "the file in the world's place changed";
        break;
    }
  }
}

// A disk that fills up during a run: a tmpfs just larger than the world. Every row either
// prints its map line or a "put:" line, the run ends with one line and no hang, every
// printed map line's record reads back, and the world still verifies. Needs the right to
// mount (root with CAP_SYS_ADMIN); skipped with a message otherwise.
TEST_F(BadInput, FullDisk) {
  fs::path mnt = dir_.path / "small";
  fs::create_directories(mnt);
  int64_t worldBytes = 0;
  for (const auto& f : fs::recursive_directory_iterator(pristine_)) {
    if (f.is_regular_file()) worldBytes += int64_t(f.file_size());
  }
  // Room for the world and about 12 of the 30 records (65 KiB each).
  std::string opts = "size=" + std::to_string(worldBytes + 800 * 1024);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): the full disk is not tried";
  }
  // The guard also covers the early return of an ASSERT below. MNT_DETACH takes the mount away
  // even if something still uses it, and as a local the guard goes before the fixture's dir_,
  // whose folder is then free of the mount.
  struct unmount {
    fs::path p;
    ~unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } um{mnt};
  std::string w = (mnt / "world").string();
  testing::CopyTree(pristine_, w);
  // The manifest, the tiles and the run folder lie outside the small disk, so its spare room is
  // left for what is written into the world.
  env e{dir_.path / "full", w};
  fs::create_directories(e.dir / "run");
  std::vector<std::string> rows;
  // Ids 100 to 129 take columns 0 to 5 in turn. Their colours alone come to 30 * 65536 = 1,966,080
  // bytes, against 819,200 spare.
  for (int i = 0; i < 30; i++) rows.push_back(row(100 + i, e.tile("t" + std::to_string(i) + ".raw", i % 6)));
  testing::ProgramRun r =
      testing::RunProgram(kTilestamp, {w, std::string(kSampleTemplateKey), e.manifest(rows)}, e.dir / "run");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = lines(r.out);
  ASSERT_FALSE(out.empty());
  std::vector<int64_t> printed;
  int puts = 0;
  for (const std::string& l : out) {
    // The six characters of the prefix are dropped and stoll reads up to the first character that
    // is no digit, so text after the id does no harm.
    if (l.starts_with("  map_")) printed.push_back(std::stoll(l.substr(6)));
    if (l.starts_with("put: ")) puts++;
  }
  // Without a failed put the rest would pass on a disk that never ran out, so this guards the test
  // itself.
  EXPECT_GT(puts, 0) << "the disk never filled:\n" << r.out;
  // Each row has to end as one or the other: 11 map lines would call for 19 put lines.
  EXPECT_EQ(printed.size() + puts, rows.size()) << r.out;
  for (int64_t id : printed) {
    // The column is worked out backwards from the id: 107 gives 7 % 6 = 1, as when the rows were
    // made. A printed line whose record was lost fails here.
    EXPECT_EQ(record(w, tilestamp::mapKey(id)), expectedRecord(id, int(id - 100) % 6)) << id;
  }
  // The small disk is still mounted and nothing has been cleared from it, so verify has to work in
  // whatever room the run left.
  auto [status, vout] = verify(w, e.dir / "run");
  EXPECT_EQ(status, 0) << vout;
}

}  // namespace
}  // namespace tools

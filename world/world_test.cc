#include "world/world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "nbt/nbt.h"
#include "platform/clock.h"
#include "platform/endian.h"
#include "platform/file.h"

namespace world {
namespace {

namespace fs = std::filesystem;

class WorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("world_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // level.dat with the given header version and payload compound.
  void writeLevelDat(int32_t version, const nbt::Compound& c) {
    auto [payload, err] = nbt::MarshalEncoding(c, nbt::littleEndian);
    ASSERT_FALSE(err);
    std::string h(8, '\0');
    platform::PutLE32(h.data(), uint32_t(version));
    platform::PutLE32(h.data() + 4, uint32_t(payload.size()));
    ASSERT_FALSE(platform::WriteFile(path("level.dat"), h + payload, 0644));
  }

  // The settings compound of the level.dat now in the folder.
  nbt::Compound readLevelDat() {
    auto [ld, err] = leveldat::ReadFile(path("level.dat"));
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(ld.Ver(), 10);
    nbt::Compound c;
    EXPECT_FALSE(nbt::UnmarshalEncoding(ld.data, c, nbt::littleEndian));
    return c;
  }

  std::string read(const std::string& name) {
    auto [s, err] = platform::ReadFile(path(name));
    EXPECT_FALSE(err) << name << ": " << err.message();
    return s;
  }

  // True when nobody holds the store's folder lock.
  bool storeReleased() {
    auto [lock, err] = platform::LockFile(path("db/LOCK"), false);
    return !err;
  }

  fs::path dir_;
};

TEST_F(WorldTest, NewFolderOpensWithDefaultsAndClosesWithLevelDat) {
  int64_t before = platform::UnixNow();
  Config conf;
  auto [w, err] = conf.Open(dir_.string(), "");
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(fs::is_directory(dir_ / "db"));
  EXPECT_EQ(w->dir, dir_.string());
  EXPECT_EQ(w->ldat.LevelName, "World");
  EXPECT_EQ(w->ldat.Difficulty, 2);
  EXPECT_GE(w->ldat.RandomSeed, before);
  EXPECT_EQ(w->conf.LDBOptions->BlockSize, kBlockSize);
  EXPECT_EQ(conf.LDBOptions, nullptr);  // an empty Config stays empty
  EXPECT_EQ(w->conf.Log.attrs(), (std::vector<platform::LogAttr>{{"provider", "mcdb"}}));

  ASSERT_FALSE(w->LevelDB->Put("map_1", "record"));
  auto [absent, gerr] = w->LevelDB->Get("map_2");
  EXPECT_FALSE(gerr);
  EXPECT_EQ(absent, "");
  ASSERT_FALSE(w->CloseWorld());
  int64_t after = platform::UnixNow();
  EXPECT_TRUE(storeReleased());

  nbt::Compound c = readLevelDat();
  EXPECT_EQ(c.size(), 120u);
  const int64_t played = *c.get<int64_t>("LastPlayed");
  EXPECT_GE(played, before);
  EXPECT_LE(played, after);
  EXPECT_EQ(read("levelname.txt"), "World");
  EXPECT_FALSE(fs::exists(dir_ / "level.dat.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "levelname.txt.tmp"));

  // Reopened: the record and the time of the close are there.
  auto [again, aerr] = Config{}.Open(dir_.string(), "");
  ASSERT_FALSE(aerr) << aerr.message();
  EXPECT_EQ(again->ldat.LastPlayed, played);
  EXPECT_EQ(again->LevelDB->Get("map_1").value, "record");
  ASSERT_FALSE(again->CloseWorld());
}

TEST_F(WorldTest, OptionsAndLoggerOfTheCaller) {
  auto opts = std::make_shared<leveldb::opt::Options>();
  Config conf;
  conf.LDBOptions = opts;
  auto [w, err] = conf.Open(dir_.string(), "");
  ASSERT_FALSE(err);
  EXPECT_EQ(opts->BlockSize, kBlockSize);  // the caller's record is completed
  EXPECT_EQ(w->conf.LDBOptions, opts);
  ASSERT_FALSE(w->CloseWorld());

  opts->BlockSize = 4096;  // a size the caller chose is kept
  auto [w2, err2] = conf.Open(dir_.string(), "");
  ASSERT_FALSE(err2);
  EXPECT_EQ(opts->BlockSize, 4096);
  ASSERT_FALSE(w2->CloseWorld());
}

// Everything the world logs carries provider=mcdb, and the encryption key appears in no
// log record and in no file of the world folder.
TEST_F(WorldTest, KeyIsNeverLoggedOrWritten) {
  struct memSink : platform::LogSink {
    std::vector<std::pair<std::string, std::vector<platform::LogAttr>>> records;
    bool Enabled(platform::LogLevel) const override { return true; }
    void Emit(platform::LogLevel, std::string_view msg, const std::vector<platform::LogAttr>& attrs) override {
      records.emplace_back(std::string(msg), attrs);
    }
  };
  auto sink = std::make_shared<memSink>();
  const std::string key = "K3y-0f-16-bytes!";
  Config conf;
  conf.Log = platform::Logger(sink).With("run", "test");
  auto [w, err] = conf.Open(dir_.string(), key);
  ASSERT_FALSE(err) << err.message();
  ASSERT_FALSE(w->LevelDB->Put("map_1", std::string(3000, 'v')));
  ASSERT_FALSE(w->CloseWorld());

  ASSERT_FALSE(sink->records.empty());
  for (const auto& [msg, attrs] : sink->records) {
    EXPECT_EQ(msg.find(key), std::string::npos) << msg;
    ASSERT_GE(attrs.size(), 2u) << msg;
    EXPECT_EQ(attrs[1], (platform::LogAttr{"provider", "mcdb"})) << msg;
    for (const auto& a : attrs) EXPECT_EQ(a.value.find(key), std::string::npos) << msg;
  }
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    if (!e.is_regular_file()) continue;
    auto [bytes, rerr] = platform::ReadFile(e.path().string());
    ASSERT_FALSE(rerr);
    EXPECT_EQ(bytes.find(key), std::string::npos) << e.path();
  }
}

TEST_F(WorldTest, OpenFailures) {
  nbt::Compound named;
  named.set("LevelName", std::string("Castle"));
  nbt::Compound badField;
  badField.set("Difficulty", std::string("hard"));
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string key;
    std::string want;  // the whole text, or its start when it ends in "..."
  } cases[] = {
      {"level.dat version 11", [&] { writeLevelDat(11, named); }, "",
       "open db: level.dat version 11 is unsupported"},
      {"version checked before the key", [&] { writeLevelDat(11, named); }, "short",
       "open db: level.dat version 11 is unsupported"},
      {"cut header", [&] { ASSERT_FALSE(platform::WriteFile(path("level.dat"), "\x0a\x00", 0644)); }, "",
       "open db: read level.dat: level.dat: read header: unexpected EOF"},
      {"cut payload", [&] { ASSERT_FALSE(platform::WriteFile(path("level.dat"), std::string("\x0a\0\0\0\x10\0\0\0abc", 11), 0644)); }, "",
       "open db: read level.dat: level.dat: read data: unexpected EOF"},
      {"level.dat is a folder", [&] { fs::create_directory(dir_ / "level.dat"); }, "",
       "open db: read level.dat: level.dat: read header: read " + path("level.dat") + ": is a directory"},
      {"payload is no compound", [&] { ASSERT_FALSE(platform::WriteFile(path("level.dat"), std::string("\x0a\0\0\0\x01\0\0\0\x00", 9), 0644)); }, "",
       "open db: unmarshal level.dat: level.dat: decode nbt: ..."},
      {"field of the wrong kind", [&] { writeLevelDat(10, badField); }, "",
       "open db: unmarshal level.dat: unmarshal level.dat: 1 field failed: 'Difficulty': cannot convert string \"hard\" to int32"},
      {"key of 15 bytes", [&] { writeLevelDat(10, named); }, std::string(15, 'k'),
       "Open: The length of given key must be 16"},
      {"key of 17 bytes", nullptr, std::string(17, 'k'), "Open: The length of given key must be 16"},
      {"db is a file", [&] { ASSERT_FALSE(platform::WriteFile(path("db"), "", 0644)); }, "", "open db: leveldb: ..."},
      {"damaged store", [&] {
         fs::create_directory(dir_ / "db");
         ASSERT_FALSE(platform::WriteFile(path("db/CURRENT"), "\x93\x1f binary bytes\n", 0644));
       }, "", "open db: leveldb: ..."},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.setup) c.setup();
    auto [w, err] = Config{}.Open(dir_.string(), c.key);
    EXPECT_EQ(w, nullptr) << c.name;
    if (w) {
      ASSERT_FALSE(w->CloseWorld());
    }
    std::string want = c.want;
    if (want.ends_with("...")) {
      want.resize(want.size() - 3);
      EXPECT_EQ(err.message().rfind(want, 0), 0u) << c.name << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(), want) << c.name;
    }
    if (fs::is_directory(dir_ / "db")) {
      EXPECT_TRUE(storeReleased()) << c.name;
    }
  }

  // A world folder that is a file.
  std::string file = path("file");
  ASSERT_FALSE(platform::WriteFile(file, "", 0644));
  auto [w, err] = Config{}.Open(file, "");
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(err.message().rfind("open db: leveldb: ", 0), 0u) << err.message();
}

TEST_F(WorldTest, OlderAndNewerHeaderVersionsAtOrBelowTen) {
  nbt::Compound named;
  named.set("LevelName", std::string("Castle"));
  for (int32_t v : {10, 9, 0, -1}) {
    writeLevelDat(v, named);
    auto [w, err] = Config{}.Open(dir_.string(), "");
    ASSERT_FALSE(err) << v << ": " << err.message();
    EXPECT_EQ(w->ldat.LevelName, "Castle");
    ASSERT_FALSE(w->CloseWorld());
  }
}

TEST_F(WorldTest, SecondOpenerIsRefused) {
  auto [w, err] = Config{}.Open(dir_.string(), "");
  ASSERT_FALSE(err);
  auto [w2, err2] = Config{}.Open(dir_.string(), "");
  EXPECT_EQ(w2, nullptr);
  EXPECT_EQ(err2.message().rfind("open db: leveldb: ", 0), 0u) << err2.message();
  ASSERT_FALSE(w->CloseWorld());
  auto [w3, err3] = Config{}.Open(dir_.string(), "");
  ASSERT_FALSE(err3) << err3.message();
  ASSERT_FALSE(w3->CloseWorld());
}

// Fields a file lacks are written back with the game's defaults; fields it has keep their
// values, zero ones included; entries that match no field come back after the fields.
TEST_F(WorldTest, SettingsComeBackAsTheGameReadsThem) {
  nbt::Compound c;
  c.set("LevelName", std::string("Old world"));
  c.set("Difficulty", int32_t{0});
  c.set("pvp", uint8_t{0});
  c.set("eduSharedResource", std::string("cloud"));
  writeLevelDat(8, c);
  auto [w, err] = Config{}.Open(dir_.string(), "");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(w->ldat.PlayersSleepingPercentage, 100);
  EXPECT_TRUE(w->ldat.ProjectilesCanBreakBlocks);
  EXPECT_EQ(w->ldat.Difficulty, 0);
  EXPECT_FALSE(w->ldat.PVP);
  ASSERT_FALSE(w->CloseWorld());

  nbt::Compound back = readLevelDat();
  EXPECT_EQ(back.size(), 121u);
  EXPECT_TRUE(*back.find("playerssleepingpercentage") == nbt::Value(int32_t{100}));
  EXPECT_TRUE(*back.find("projectilescanbreakblocks") == nbt::Value(uint8_t{1}));
  EXPECT_TRUE(*back.find("baseGameVersion") == nbt::Value(std::string("*")));
  EXPECT_TRUE(*back.find("Difficulty") == nbt::Value(int32_t{0}));
  EXPECT_TRUE(*back.find("pvp") == nbt::Value(uint8_t{0}));
  EXPECT_EQ(back.entries().back().first, "eduSharedResource");
  EXPECT_EQ(read("levelname.txt"), "Old world");
}

// A failed write of level.dat or levelname.txt is returned, the store is closed anyway,
// the records written before are durable, and the file that failed keeps its content.
TEST_F(WorldTest, CloseWorldReportsFailuresAndAlwaysClosesTheStore) {
  struct Case {
    const char* name;
    std::string blocked;  // a temporary name made impossible to remove
    std::string want;     // start of the error text
    std::string levelName;
  } cases[] = {
      {"level.dat", "level.dat.tmp", "close: level.dat: open file: remove " + path("level.dat.tmp") + ": ", "World"},
      {"levelname.txt", "levelname.txt.tmp", "close: write levelname.txt: remove " + path("levelname.txt.tmp") + ": ",
       "World"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto [w, err] = Config{}.Open(dir_.string(), "");
    ASSERT_FALSE(err);
    ASSERT_FALSE(w->UpdateLevelDat());
    const std::string levelDat = read("level.dat");
    ASSERT_FALSE(platform::WriteFile(path("levelname.txt"), "before", 0644));
    ASSERT_FALSE(w->LevelDB->Put("map_9", "kept"));
    fs::create_directories(dir_ / c.blocked / "x");
    platform::Error cerr = w->CloseWorld();
    EXPECT_EQ(cerr.message().rfind(c.want, 0), 0u) << c.name << ": " << cerr.message();
    EXPECT_TRUE(storeReleased()) << c.name;
    EXPECT_TRUE(w->LevelDB->Get("map_9").err.Is(leveldb::errors::ErrClosed)) << c.name;
    if (c.blocked == "level.dat.tmp") {
      EXPECT_EQ(read("level.dat"), levelDat) << c.name;
      EXPECT_EQ(read("levelname.txt"), "before") << c.name;  // not reached
    } else {
      EXPECT_NE(read("level.dat"), levelDat) << c.name;  // LastPlayed written
      EXPECT_EQ(read("levelname.txt"), "before") << c.name;
    }
    fs::remove_all(dir_ / c.blocked);
    auto [again, aerr] = Config{}.Open(dir_.string(), "");
    ASSERT_FALSE(aerr) << c.name << ": " << aerr.message();
    EXPECT_EQ(again->LevelDB->Get("map_9").value, "kept") << c.name;
    ASSERT_FALSE(again->CloseWorld());
  }
}

TEST_F(WorldTest, LevelNameIsWrittenAsItsBytes) {
  auto [w, err] = Config{}.Open(dir_.string(), "");
  ASSERT_FALSE(err);
  w->ldat.LevelName = "Ch\xC3\xA2teau \"7\"";
  ASSERT_FALSE(w->CloseWorld());
  EXPECT_EQ(read("levelname.txt"), "Ch\xC3\xA2teau \"7\"");
  EXPECT_EQ(*readLevelDat().get<nbt::String>("LevelName"), "Ch\xC3\xA2teau \"7\"");
}

// A store whose files begin with the encryption mark is refused as encrypted before the
// store's open touches the folder; a store that merely starts like it is left to the
// store, which reports its own damage.
TEST_F(WorldTest, EncryptedStoreIsRefusedUntouched) {
  const std::string mark(kEncryptedMagic);
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // in db
    bool encrypted;
  } cases[] = {
      {"CURRENT encrypted", {{"CURRENT", mark + "uy}{\x7f}fe"}, {"MANIFEST-000001", mark + "x"}}, true},
      {"no CURRENT, manifest encrypted", {{"MANIFEST-001408", mark + "rest"}}, true},
      {"three of the four bytes", {{"CURRENT", mark.substr(0, 3) + "MANIFEST-000001\n"}}, false},
      {"plain CURRENT, encrypted manifest", {{"CURRENT", "MANIFEST-000001\n"}, {"MANIFEST-000001", mark}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "db");
    for (const auto& [name, bytes] : c.files) ASSERT_FALSE(platform::WriteFile(path("db/" + name), bytes, 0644));
    EXPECT_EQ(StoreEncrypted(path("db")), c.encrypted);
    auto [w, err] = Config{}.Open(dir_.string(), "");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Is(ErrEncrypted), c.encrypted) << err.message();
    if (!c.encrypted) continue;
    EXPECT_EQ(err.message(), "open db: " + ErrEncrypted.message());
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "db")) {
      n++;
      EXPECT_TRUE(c.files.count(e.path().filename().string())) << "new file " << e.path();
    }
    EXPECT_EQ(n, c.files.size());
  }
}

}  // namespace
}  // namespace world

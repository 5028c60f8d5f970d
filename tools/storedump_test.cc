// Tests of storedump: the line format, the listing of a store written here, and the
// program itself on copies of game-written worlds — the listing against a model built
// from the raw tables and journal, the folder left as it was, and the exit statuses.
#include "tools/storedump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "leveldb/batch.h"
#include "leveldb/db.h"
#include "leveldb/icomparer.h"
#include "leveldb/journal/journal.h"
#include "leveldb/key.h"
#include "leveldb/storage/storage.h"
#include "leveldb/table/reader.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/testing.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temp folder, removed with everything in it when the test ends,
// whether it passed or not.
struct tempDir {
  fs::path path;
  explicit tempDir(const std::string& name)
      : path(fs::temp_directory_path() / ("ts_storedump_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~tempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);  // best effort: a leftover folder fails nothing
  }
};

// Copies the tree at from to to, every copy writable by its owner (the fixtures are
// read-only, and the copies must take a LOCK and be removable).
void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (auto& e : fs::recursive_directory_iterator(from)) {
    fs::path target = to / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(e.path(), target);
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

// What a folder looks like from outside: every entry's relative path with its kind, size
// and modification time.
struct entryState {
  bool dir = false;
  uintmax_t size = 0;
  fs::file_time_type mtime;
  bool operator==(const entryState&) const = default;
};
using folderState = std::map<std::string, entryState>;

folderState stateOf(const fs::path& dir) {
  folderState s;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    entryState st;
    st.dir = e.is_directory();
    st.size = st.dir ? 0 : e.file_size();
    st.mtime = e.last_write_time();
    s[fs::relative(e.path(), dir).string()] = st;
  }
  return s;
}

// Expects after to equal before, apart from an empty LOCK that may have appeared.
void expectUnchanged(const folderState& before, folderState after) {
  if (!before.count("LOCK") && after.count("LOCK")) {
    EXPECT_FALSE(after["LOCK"].dir);
    EXPECT_EQ(after["LOCK"].size, 0u) << "LOCK has content";
    after.erase("LOCK");
  }
  for (auto& [name, st] : after) {
    auto it = before.find(name);
    if (it == before.end()) {
      ADD_FAILURE() << "new entry " << name << " (" << st.size << " bytes)";
    } else if (!(it->second == st)) {
      ADD_FAILURE() << name << " changed: size " << it->second.size << " -> " << st.size
                    << (it->second.mtime != st.mtime ? ", modification time changed" : "");
    }
  }
  for (auto& [name, st] : before) {
    if (!after.count(name)) ADD_FAILURE() << name << " disappeared";
  }
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The outcome of one run of the storedump program.
struct runResult {
  int status = -1;
  std::string out, err;
};

runResult runStoredump(const std::vector<std::string>& args, const fs::path& scratch) {
  fs::path outPath = scratch / "stdout", errPath = scratch / "stderr";
  runResult r;
  r.status = platform::testing::ExitStatusInChild([&] {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 126;
    std::vector<char*> argv{const_cast<char*>(STOREDUMP_BIN)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(STOREDUMP_BIN, argv.data());
    return 127;
  });
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

TEST(StoreDump, LineFormat) {
  const std::string zeros(32, '\0'), ones(32, '\xff');
  std::string ascending;
  for (int i = 0; i < 32; i++) ascending.push_back(char(i));
  struct {
    std::string key, value, line;
  } cases[] = {
      {"map_1", "123456789", "6d61705f31\t9\te3069283"},
      {std::string("\x00\xff\x10", 3), "", "00ff10\t0\t00000000"},
      {"", zeros, "\t32\t8a9136aa"},
      {"~local_player", ones, "7e6c6f63616c5f706c61796572\t32\t62a8ab43"},
      {"k", ascending, "6b\t32\t46dd794e"},
  };
  for (auto& c : cases) EXPECT_EQ(DumpLine(c.key, c.value), c.line);
}

// A store written here: overwritten keys show their newest value, deleted keys are gone,
// keys with any bytes come out in byte order, and listing leaves the folder alone.
TEST(StoreDump, ListsLiveKeysInOrder) {
  tempDir tmp("small");
  fs::path dir = tmp.path / "db";
  {
    auto [db, err] = leveldb::OpenFile(dir.string(), nullptr);
    ASSERT_FALSE(err) << err.message();
    struct {
      bool del;
      std::string key, value;
    } writes[] = {
        {false, "map_1", "stale"},
        {false, "z", std::string(32, '\0')},
        {false, std::string("\x00\xff", 2), ""},
        {false, "gone", "soon deleted"},
        {false, "map_1", "123456789"},
        {true, "gone", ""},
        {true, "never written", ""},
    };
    for (auto& w : writes) {
      platform::Error werr = w.del ? db->Delete(w.key, nullptr) : db->Put(w.key, w.value, nullptr);
      ASSERT_FALSE(werr) << werr.message();
    }
    ASSERT_FALSE(db->Close());
  }
  folderState before = stateOf(dir);
  std::ostringstream out;
  platform::Error err = DumpStore(dir.string(), out);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out.str(),
            "00ff\t0\t00000000\n"
            "6d61705f31\t9\te3069283\n"
            "7a\t32\t8a9136aa\n");
  expectUnchanged(before, stateOf(dir));
}

// The live keys of a game-written store, read without the engine: the newest entry of
// every user key across all tables in the folder (each table read on its own), then the
// journals' records applied in order. The newest journal value of `~local_player` is kept
// apart. Valid for folders whose every table is live, as in the fixture worlds.
struct storeModel {
  std::map<std::string, std::string> live;
  std::string journalLocalPlayer;
  bool journalHasLocalPlayer = false;
};

struct failDropper : leveldb::journal::Dropper {
  void Drop(const platform::Error& err) override { ADD_FAILURE() << "journal damage: " << err.message(); }
};

void buildModel(const fs::path& dir, storeModel* m) {
  using namespace leveldb;
  struct newest {
    uint64_t seq;
    keyType kt;
    std::string value;
  };
  std::map<std::string, newest> all;
  auto note = [&](std::string_view ukey, uint64_t seq, keyType kt, std::string_view value) {
    auto [it, fresh] = all.try_emplace(std::string(ukey), newest{seq, kt, std::string(value)});
    if (!fresh && seq > it->second.seq) it->second = newest{seq, kt, std::string(value)};
  };

  auto [st, err] = storage::OpenFile(dir.string(), true);
  ASSERT_FALSE(err) << err.message();
  auto o = std::make_shared<opt::Options>();
  o->Comparer = std::make_shared<iComparer>(comparer::DefaultComparer());
  auto [tables, terr] = st->List(storage::FileTypeTable);
  ASSERT_FALSE(terr) << terr.message();
  for (auto fd : tables) {
    auto [f, oerr] = st->Open(fd);
    ASSERT_FALSE(oerr) << oerr.message();
    auto [r, rerr] = table::NewReader(std::move(f), int64_t(fs::file_size(dir / fd.String())), fd, {},
                                      util::NewBufferPool(16384 + 5), o);
    ASSERT_FALSE(rerr) << rerr.message();
    auto it = r->NewIterator(nullptr, nullptr);
    for (bool ok = it->First(); ok; ok = it->Next()) {
      parsedInternalKey p = parseInternalKey(it->Key());
      ASSERT_FALSE(p.err) << p.err.message();
      note(p.ukey, p.seq, p.kt, it->Value());
    }
    ASSERT_FALSE(it->Error()) << fd.String() << ": " << it->Error().message();
    it->Release();
    r->Release();
  }

  auto [journals, jerr] = st->List(storage::FileTypeJournal);
  ASSERT_FALSE(jerr) << jerr.message();
  std::sort(journals.begin(), journals.end(), [](auto& a, auto& b) { return a.Num < b.Num; });
  failDropper dropper;
  for (auto fd : journals) {
    auto [f, oerr] = st->Open(fd);
    ASSERT_FALSE(oerr) << oerr.message();
    journal::Reader jr(f.get(), &dropper, false, true);
    for (;;) {
      auto [rec, nerr] = jr.Next();
      if (nerr.Is(platform::ErrEOF)) break;
      ASSERT_FALSE(nerr) << nerr.message();
      std::string data;
      uint8_t buf[4096];
      for (;;) {
        auto [n, rerr] = rec.Read(buf, sizeof buf);
        data.append(reinterpret_cast<char*>(buf), n);
        if (rerr.Is(platform::ErrEOF)) break;
        ASSERT_FALSE(rerr) << rerr.message();
      }
      batchHeader h = decodeBatchHeader(data);
      ASSERT_FALSE(h.err) << h.err.message();
      std::string_view records = std::string_view(data).substr(batchHeaderSize);
      platform::Error derr = decodeBatch(records, [&](size_t i, const batchIndex& bi) {
        note(bi.k(records), h.seq + i, bi.keyType, bi.v(records));
        if (bi.k(records) == "~local_player" && bi.keyType == keyTypeValue) {
          m->journalLocalPlayer = std::string(bi.v(records));
          m->journalHasLocalPlayer = true;
        }
        return platform::Error();
      });
      ASSERT_FALSE(derr) << derr.message();
    }
    ASSERT_FALSE(f->Close());
  }
  ASSERT_FALSE(st->Close());
  for (auto& [k, e] : all) {
    if (e.kt == keyTypeValue) m->live.emplace(k, std::move(e.value));
  }
}

fs::path fixtureWorlds() { return fs::path(TS_FIXTURES) / "worlds"; }

const std::string kLocalPlayerHex = "7e6c6f63616c5f706c61796572";

TEST(StoreDump, GameWorlds) {
  struct {
    std::string world;
    size_t liveKeys;        // 0: not known beforehand; the model decides
    size_t localPlayerLen;  // 0: likewise
  } cases[] = {
      {"minigame", 10649, 25077},
      {"trigger", 0, 0},
  };
  if (!fs::exists(fixtureWorlds() / "minigame") || !fs::exists(fixtureWorlds() / "trigger")) {
    GTEST_SKIP() << "fixture worlds not found under " << fixtureWorlds() << "; skipping the game-world listings";
  }
  tempDir scratch("worlds");
  const fs::path& tmp = scratch.path;
  for (auto& c : cases) {
    SCOPED_TRACE(c.world);
    fs::path dumped = tmp / c.world / "db", modelled = tmp / c.world / "model";
    fs::create_directories(dumped.parent_path());
    copyTree(fixtureWorlds() / c.world / "db", dumped);
    copyTree(fixtureWorlds() / c.world / "db", modelled);
    storeModel m;
    ASSERT_NO_FATAL_FAILURE(buildModel(modelled, &m));
    if (c.liveKeys) {
      EXPECT_EQ(m.live.size(), c.liveKeys) << "the model disagrees with the world's known key count";
    }
    ASSERT_TRUE(m.journalHasLocalPlayer) << "the journal has no ~local_player";
    if (c.localPlayerLen) {
      EXPECT_EQ(m.journalLocalPlayer.size(), c.localPlayerLen);
    }

    folderState before = stateOf(dumped);
    runResult r = runStoredump({dumped.string()}, tmp);
    expectUnchanged(before, stateOf(dumped));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> lines = splitLines(r.out);
    EXPECT_EQ(lines.size(), m.live.size());
    std::string prevKey;
    const std::string* localPlayer = nullptr;
    for (size_t i = 0; i < lines.size(); i++) {
      std::string key = lines[i].substr(0, lines[i].find('\t'));
      // Hex of bytes keeps their order, and a key's hex prefixes its extensions' hex.
      if (i > 0) {
        ASSERT_LT(prevKey, key) << "line " << i + 1;
      }
      prevKey = key;
      if (key == kLocalPlayerHex) localPlayer = &lines[i];
    }
    ASSERT_NE(localPlayer, nullptr) << "no ~local_player line";
    EXPECT_EQ(*localPlayer, DumpLine("~local_player", m.journalLocalPlayer));

    std::vector<std::string> want;
    for (auto& [k, v] : m.live) want.push_back(DumpLine(k, v));
    EXPECT_TRUE(lines == want) << "the listing differs from the model";
  }
}

// Folders that hold no readable store: one line on standard error, nothing on standard
// output, exit status 1, and the folder as it was.
TEST(StoreDump, UnreadableStores) {
  tempDir scratch("unreadable");
  const fs::path& tmp = scratch.path;
  struct {
    std::string name;
    fs::path source;  // copied to the folder listed; empty: the folder does not exist
  } cases[] = {
      {"missing", {}},
      {"encrypted", fixtureWorlds() / "encrypted" / "db"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tmp / c.name;
    if (!c.source.empty()) {
      if (!fs::exists(c.source)) {
        std::cout << "fixture " << c.source << " not found; skipping the " << c.name << " case\n";
        continue;
      }
      copyTree(c.source, dir);
    }
    folderState before = c.source.empty() ? folderState{} : stateOf(dir);
    runResult r = runStoredump({dir.string()}, tmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("storedump: ", 0), 0u) << r.err;
    if (c.source.empty()) {
      EXPECT_FALSE(fs::exists(dir)) << "listing created the folder";
    } else {
      expectUnchanged(before, stateOf(dir));
    }
  }
}

TEST(StoreDump, Usage) {
  tempDir scratch("usage");
  const fs::path& tmp = scratch.path;
  for (auto& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}}) {
    runResult r = runStoredump(args, tmp);
    EXPECT_EQ(r.status, 2) << args.size() << " arguments";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: storedump <store-folder>\n");
  }
}

}  // namespace
}  // namespace tools

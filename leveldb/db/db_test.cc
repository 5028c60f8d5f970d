// Tests of the store engine: open and reopen, journal replay, lookups, deletes, rotation
// and flushes, read-only mode, closing, and game-written stores.
#include "leveldb/db/db_impl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "leveldb/db/store_testing.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;
using testing::get;
using testing::tempDir;

// Names only, without the path and without descending into subfolders. The set is a copy, so a
// listing taken earlier stays as it was when the folder changes and the two can be compared.
std::set<std::string> files(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}


// Holds the store and the open's error together so that a test can unpack both with one structured
// binding. It owns the store: letting it go out of scope destroys the DB.
struct openDB {
  std::unique_ptr<DB> db;
  platform::Error err;
};

// The options come by value, so a test may leave them out and still have an object whose address
// can be passed on.
openDB open(const fs::path& dir, opt::Options o = {}) {
  auto [db, err] = OpenFile(dir.string(), &o);
  return {std::move(db), err};
}

TEST(DB, NewStoreOpenCloseReopen) {
  fs::path dir = tempDir("db_new");
  {
    auto [db, err] = open(dir);
    ASSERT_FALSE(err) << err.message();
    auto f = files(dir);
    EXPECT_TRUE(f.count("CURRENT"));
    EXPECT_TRUE(f.count("LOCK"));
    int manifests = 0, journals = 0;
    // Each comparison adds 0 or 1. With start position 0, rfind matches only a prefix, so a name
    // with MANIFEST- further in is not counted.
    for (auto& n : f) {
      manifests += n.rfind("MANIFEST-", 0) == 0;
      // The length test must come first: for a name of three characters, such as LOG, size() - 4
      // would wrap round and substr would throw.
      journals += n.size() > 4 && n.substr(n.size() - 4) == ".log";
    }
    EXPECT_EQ(manifests, 1);
    EXPECT_EQ(journals, 1);
    ASSERT_FALSE(db->Put("a", "1", nullptr));
    ASSERT_FALSE(db->Put("b", "2", nullptr));
    ASSERT_FALSE(db->Delete("a", nullptr));
    EXPECT_EQ(get(*db, "a"), "<none>");
    EXPECT_EQ(get(*db, "b"), "2");
    ASSERT_FALSE(db->Close());
    EXPECT_EQ(db->Close(), errors::ErrClosed);
    EXPECT_EQ(db->Put("c", "3", nullptr), errors::ErrClosed);
    EXPECT_EQ(get(*db, "b"), "<error: leveldb: closed>");
  }
  // Taken after the close, so the MANIFEST- name in it is the one the first run left behind.
  auto before = files(dir);
  {
    auto [db, err] = open(dir);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(get(*db, "a"), "<none>");
    EXPECT_EQ(get(*db, "b"), "2");
    // Listed while the store is still open: the old manifest has to be gone by the end of the
    // open, not only after the next close.
    auto after = files(dir);
    std::string oldManifest;
    for (auto& n : before) {
      if (n.rfind("MANIFEST-", 0) == 0) oldManifest = n;
    }
    EXPECT_FALSE(after.count(oldManifest)) << "the old manifest is removed";
    ASSERT_FALSE(db->Close());
  }
  fs::remove_all(dir);
}

// The order matters: the missing-store check needs a folder with no store, and the plain open in
// the middle creates the one that the last check must refuse.
TEST(DB, OpenOptions) {
  fs::path dir = tempDir("db_opts");
  opt::Options missing;
  missing.ErrorIfMissing = true;
  auto [db, err] = open(dir, missing);
  EXPECT_TRUE(platform::IsNotExist(err)) << err.message();
  // A refused open must not leave a half-made store, which a later open would take for a real one.
  EXPECT_FALSE(fs::exists(dir / "CURRENT"));
  {
    auto [db2, err2] = open(dir);
    ASSERT_FALSE(err2);
    ASSERT_FALSE(db2->Close());
  }
  opt::Options exist;
  exist.ErrorIfExist = true;
  auto [db3, err3] = open(dir, exist);
  EXPECT_EQ(err3.message(), "file already exists");
  fs::remove_all(dir);
}

TEST(DB, ReplayAndSequence) {
  fs::path dir = tempDir("db_replay");
  // Kept outside the block because the store it is read from is gone by the time the replayed
  // counter is compared with it.
  uint64_t seqBefore;
  {
    auto [db, err] = open(dir);
    ASSERT_FALSE(err);
    for (int i = 0; i < 100; i++) ASSERT_FALSE(db->Put(platform::Sprintf("k%03d", i), std::to_string(i), nullptr));
    seqBefore = engine(*db).seq.load();
    EXPECT_EQ(seqBefore, 100u);
    // Dropped without Close: the destructor closes it.
  }
  {
    auto [db, err] = open(dir);
    ASSERT_FALSE(err) << err.message();
    // A replayed batch moves the counter one past its last number.
    EXPECT_EQ(engine(*db).seq.load(), seqBefore + 1);
    for (int i = 0; i < 100; i++) EXPECT_EQ(get(*db, platform::Sprintf("k%03d", i)), std::to_string(i));
    // Replayed into a level-0 table.
    EXPECT_EQ(engine(*db).s->tLen(0), 1);
    ASSERT_FALSE(db->Put("k000", "new", nullptr));
    // The replay leaves 101 and this single put takes one more number: 100 + 2 = 102.
    EXPECT_EQ(engine(*db).seq.load(), seqBefore + 2);
    EXPECT_EQ(get(*db, "k000"), "new");
    ASSERT_FALSE(db->Close());
  }
  fs::remove_all(dir);
}

TEST(DB, RotationsAndFlushesOfMapRecords) {
  fs::path dir = tempDir("db_rotate");
  opt::Options o;
  o.BlockSize = 16384;
  o.WriteL0PauseTrigger = 1000;  // table compaction is not part of this test
  o.WriteL0SlowdownTrigger = 1000;
  o.CompactionL0Trigger = 1000;
  // 2000 values of 65600 bytes make 131,200,000 bytes, or about 31 fillings of a 4 MiB table. The
  // bound of 20 below leaves room for a last table that is still in memory.
  std::string value(65600, 'x');
  {
    auto [db, err] = open(dir, o);
    ASSERT_FALSE(err);
    for (int i = 0; i < 2000; i++) {
      // Stamps i into eight places spread over the value. Each byte keeps the low 8 bits of i >>
      // j, so i = 300 gives 44 at offset 0 and 2 at offset 56000. Shifts 0 to 7 cover bits 0 to
      // 14, enough for i below 2000, so no two records share a value and a mixed-up lookup is
      // caught.
      for (int j = 0; j < 8; j++) value[j * 8000] = char(i >> j);
      ASSERT_FALSE(db->Put(platform::Sprintf("map_%d", -i), value, nullptr)) << i;
    }
    EXPECT_GE(engine(*db).s->tLen(0), 20);  // 131 MB through 4 MiB tables
    for (int i = 0; i < 2000; i += 37) {
      for (int j = 0; j < 8; j++) value[j * 8000] = char(i >> j);
      ASSERT_EQ(get(*db, platform::Sprintf("map_%d", -i)), value) << i;
    }
    ASSERT_FALSE(db->Close());
  }
  {
    auto [db, err] = open(dir, o);
    ASSERT_FALSE(err) << err.message();
    size_t n = 0;
    auto it = db->NewIterator(nullptr, nullptr);
    for (bool ok = it->First(); ok; ok = it->Next()) n++;
    // The loop ends the same way at the last key and on a read failure; only this check tells them
    // apart, so it comes before the count is trusted.
    ASSERT_FALSE(it->Error());
    it->Release();
    EXPECT_EQ(n, 2000u);
    for (int i = 1; i < 2000; i += 101) {
      for (int j = 0; j < 8; j++) value[j * 8000] = char(i >> j);
      ASSERT_EQ(get(*db, platform::Sprintf("map_%d", -i)), value) << i;
    }
    ASSERT_FALSE(db->Close());
  }
  fs::remove_all(dir);
}

TEST(DB, ReadOnlyChangesNothing) {
  fs::path dir = tempDir("db_ro");
  {
    auto [db, err] = open(dir);
    ASSERT_FALSE(err);
    ASSERT_FALSE(db->Put("k", "journal only", nullptr));
    ASSERT_FALSE(db->Close());
  }
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> before;
  // Size and write time of every entry, LOG and LOCK included if present, so even one line
  // appended by the read-only open would make the maps differ.
  for (auto& e : fs::directory_iterator(dir)) before[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
  {
    opt::Options o;
    o.ReadOnly = true;
    auto [db, err] = open(dir, o);
    ASSERT_FALSE(err) << err.message();
    // The record was never flushed to a table by a rotation, so a read-only open has to replay the
    // journal to find it, without writing the result out.
    EXPECT_EQ(get(*db, "k"), "journal only");
    EXPECT_EQ(db->Put("x", "y", nullptr), ErrReadOnly);
    EXPECT_FALSE(db->Close());
  }
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> after;
  for (auto& e : fs::directory_iterator(dir)) after[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
  EXPECT_EQ(before, after);
  fs::remove_all(dir);
}

// With level 0 at the slowdown trigger every write waits a millisecond once; the delays
// are counted and reported.
TEST(DB, WriteDelayIsLogged) {
  fs::path dir = tempDir("db_delay");
  opt::Options o;
  o.WriteBuffer = 16 << 10;
  o.WriteL0SlowdownTrigger = 1;
  o.WriteL0PauseTrigger = 1000;
  {
    auto [db, err] = open(dir, o);
    ASSERT_FALSE(err);
    // The flush runs beside the writer, so the number of puts needed is not fixed. The loop stops
    // at the first level-0 table, and the bound inside keeps a flush that never arrives from
    // looping forever.
    for (int i = 0; engine(*db).s->tLen(0) < 1; i++) {
      ASSERT_FALSE(db->Put(platform::Sprintf("k%05d", i), std::string(1000, 'v'), nullptr));
      ASSERT_LT(i, 10000);
    }
    // Level 0 is now at the trigger of 1, so flush() sleeps once for each of these puts and adds
    // one to writeDelayN. A put that did not wait would log the total and reset it to 0.
    for (int i = 0; i < 5; i++) ASSERT_FALSE(db->Put("after", "v", nullptr));
    EXPECT_GE(engine(*db).writeDelayN, 5);
    // Each delayed write slept a millisecond, and the timing covers the sleep (sleep_for
    // never returns early on the steady clock).
    EXPECT_GE(engine(*db).writeDelay, std::chrono::milliseconds(engine(*db).writeDelayN));
    ASSERT_FALSE(db->Close());
  }
  std::string log;
  {
    std::ifstream in(dir / "LOG");
    log.assign(std::istreambuf_iterator<char>(in), {});
  }  // closed before the folder is removed (Windows refuses to remove an open file)
  EXPECT_NE(log.find("db@write was delayed N·"), std::string::npos) << log;
  fs::remove_all(dir);
}

TEST(DB, IteratorShowsLiveKeysAtASnapshot) {
  fs::path dir = tempDir("db_iter");
  auto [db, err] = open(dir);
  ASSERT_FALSE(err);
  std::map<std::string, std::string> model;
  // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; i++) {
    // 3000 operations over 500 keys overwrite and delete the same keys again and again. A delete
    // may hit a key that is absent, and must still succeed.
    std::string k = platform::Sprintf("k%04d", rng() % 500);
    if (rng() % 4 == 0) {
      ASSERT_FALSE(db->Delete(k, nullptr));
      model.erase(k);
    } else {
      // The step number makes each value unique, so an older version showing through differs from
      // the model.
      std::string v = std::to_string(i);
      ASSERT_FALSE(db->Put(k, v, nullptr));
      model[k] = v;
    }
  }
  auto it = db->NewIterator(nullptr, nullptr);
  // Written after the iterator was made and left out of the model: if the iterator showed it, the
  // comparison below would fail.
  ASSERT_FALSE(db->Put("k0000", "after the snapshot", nullptr));
  std::map<std::string, std::string> seen;
  for (bool ok = it->First(); ok; ok = it->Next()) seen[std::string(it->Key())] = std::string(it->Value());
  ASSERT_FALSE(it->Error());
  it->Release();
  EXPECT_EQ(seen, model);
  // The range is half-open: k0100 belongs to it and k0200 does not. Zero padding makes byte order
  // agree with number order.
  iterator::Range rg{"k0100", "k0200"};
  auto sl = db->NewIterator(&rg, nullptr);
  for (bool ok = sl->First(); ok; ok = sl->Next()) {
    EXPECT_GE(sl->Key(), "k0100");
    EXPECT_LT(sl->Key(), "k0200");
  }
  sl->Release();
  ASSERT_FALSE(db->Close());
  fs::remove_all(dir);
}

TEST(DB, GameWrittenStores) {
  fs::path worlds = fs::path(TS_FIXTURES) / "worlds";
  if (!fs::exists(worlds / "minigame") || !fs::exists(worlds / "trigger")) {
    GTEST_SKIP() << "fixture worlds not found under " << worlds << "; skipping the game store test";
  }
  struct {
    std::string world;
    // Zero means that the length is not checked for that world; the key itself must still exist.
    size_t playerLen;  // the newest ~local_player, only in the journal
  } cases[] = {{"minigame", 25077}, {"trigger", 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.world);
    fs::path dir = tempDir("db_fixture");
    fs::create_directories(dir);
    for (auto& e : fs::directory_iterator(worlds / c.world / "db")) {
      if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    }
    // A copy takes over the permissions of its source, so read-only fixtures would give files the
    // store cannot write to.
    for (auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    std::map<std::string, std::string> all;
    {
      opt::Options o;
      o.BlockSize = 16384;
      auto [db, err] = open(dir, o);
      ASSERT_FALSE(err) << err.message();
      auto it = db->NewIterator(nullptr, nullptr);
      for (bool ok = it->First(); ok; ok = it->Next()) all[std::string(it->Key())] = std::string(it->Value());
      ASSERT_FALSE(it->Error());
      it->Release();
      EXPECT_GT(all.size(), 100u);
      ASSERT_TRUE(all.count("~local_player"));
      if (c.playerLen) {
        EXPECT_EQ(all["~local_player"].size(), c.playerLen);
      }
      // Compares two read paths: each pair the iterator gave must also come back from a point
      // lookup.
      for (auto& [k, v] : all) ASSERT_EQ(get(*db, k), v) << k;
      ASSERT_FALSE(db->Put("map_-1", "new map", nullptr));
      ASSERT_FALSE(db->Put("~local_player", "new player", nullptr));
      ASSERT_FALSE(db->Close());
    }
    {
      auto [db, err] = open(dir);
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(get(*db, "map_-1"), "new map");
      EXPECT_EQ(get(*db, "~local_player"), "new player");
      // The map still holds the values from before the two puts. The player record is skipped
      // because it was overwritten; map_-1 is not, so a fixture world must not already contain
      // that key.
      for (auto& [k, v] : all) {
        if (k != "~local_player") {
          ASSERT_EQ(get(*db, k), v) << k;
        }
      }
      ASSERT_FALSE(db->Close());
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace leveldb

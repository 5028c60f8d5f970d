// Table compaction beside writers and readers: writers held at the level-0 pause trigger
// are released by compaction, and readers holding snapshots keep seeing one consistent
// state while compactions rewrite the tables under them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "leveldb/db/db_impl.h"
#include "leveldb/db/store_testing.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;
using testing::tempDir;

struct dirGuard {
  fs::path dir;
  ~dirGuard() { fs::remove_all(dir); }
};

std::unique_ptr<DB> openStore(const fs::path& dir, const opt::Options& o) {
  auto [db, err] = OpenFile(dir.string(), &o);
  if (err) ADD_FAILURE() << "open: " << err.message();
  return std::move(db);
}

std::map<std::string, std::string> scan(DB& db) {
  std::map<std::string, std::string> out;
  auto it = db.NewIterator(nullptr, nullptr);
  for (bool ok = it->First(); ok; ok = it->Next()) out[std::string(it->Key())] = std::string(it->Value());
  EXPECT_FALSE(it->Error()) << it->Error().message();
  it->Release();
  return out;
}

TEST(CompactionConcurrency, WritersPausedAtLevelZeroResume) {
  dirGuard g{tempDir("compc_pause")};
  opt::Options o;  // default triggers: writers stop at 12 level-0 tables
  o.WriteBuffer = 32 << 10;
  o.NoSync = true;
  auto db = openStore(g.dir, o);
  ASSERT_TRUE(db);
  std::mt19937 rng(7);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 2000; i++) {  // about sixty memory tables
    std::string k = platform::Sprintf("key%04d", rng() % 1000);
    std::string v = platform::Sprintf("%d:", i) + std::string(1000, char('a' + i % 26));
    ASSERT_FALSE(db->Put(k, v, nullptr)) << i;
    model[k] = v;
  }
  EXPECT_LT(engine(*db).s->tLen(0), 12);
  EXPECT_EQ(scan(*db), model);
  ASSERT_FALSE(db->Close());
}

// The writer rewrites every key in key order once per round, the round number in each
// value. A snapshot taken at any moment therefore shows a prefix of the keys at round r + 1
// and the rest at round r, whatever compactions did to the tables meanwhile.
TEST(CompactionConcurrency, SnapshotsStayConsistentWhileTablesAreRewritten) {
  dirGuard g{tempDir("compc_snap")};
  opt::Options o;
  o.WriteBuffer = 8 << 10;
  o.CompactionTableSize = 4 << 10;
  o.CompactionTotalSize = 1 << 10;
  o.BlockSize = 1024;
  o.NoSync = true;
  auto db = openStore(g.dir, o);
  ASSERT_TRUE(db);
  constexpr int kKeys = 200, kRounds = 25;
  // Incompressible tails, so that the live data outgrows level 1.
  std::mt19937 rng(11);
  std::vector<std::string> pads(kKeys);
  for (auto& p : pads) {
    p.assign(81, ':');
    for (size_t i = 1; i < p.size(); i++) p[i] = char('!' + rng() % 90);
  }
  for (int k = 0; k < kKeys; k++) ASSERT_FALSE(db->Put(platform::Sprintf("k%04d", k), "0" + pads[k], nullptr));

  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto seen = scan(*db);
      if (seen.size() != size_t(kKeys)) {
        ADD_FAILURE() << "a snapshot shows " << seen.size() << " keys";
        return;
      }
      int first = -1, boundary = 0;
      for (auto& [k, v] : seen) {
        int r = std::stoi(v);
        if (first < 0) first = r;
        if (r == first - 1 && boundary == 0) boundary = 1;
        if (!((boundary == 0 && r == first) || (boundary == 1 && r == first - 1))) {
          ADD_FAILURE() << "inconsistent snapshot at " << k << ": round " << r << " after " << first;
          return;
        }
      }
      checked++;
    }
  });
  for (int r = 1; r <= kRounds; r++) {
    for (int k = 0; k < kKeys; k++) {
      ASSERT_FALSE(db->Put(platform::Sprintf("k%04d", k), std::to_string(r) + pads[k], nullptr));
    }
  }
  done = true;
  reader.join();
  EXPECT_GT(checked.load(), 0);
  auto last = scan(*db);
  for (auto& [k, v] : last) EXPECT_EQ(std::stoi(v), kRounds) << k;
  auto v = engine(*db).s->version();
  EXPECT_GE(v->levels.size(), 3u) << "compactions ran below level 1";
  v.release();
  ASSERT_FALSE(db->Close());
}

}  // namespace
}  // namespace leveldb

// A world's store cut off by a power loss at every storage call while map records are
// stamped into it: each disk the cut could leave is written out as a world folder, and
// `verify` finds it whole, with every map record that was acknowledged and synced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "leveldb/db.h"
#include "leveldb/storage/crash_storage.h"
#include "platform/format.h"
#include "tilestamp/template.h"
#include "tools/sample_world.h"
#include "tools/verify.h"
#include "world/world.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using leveldb::storage::CrashStorage;

constexpr int kMaps = 25;  // the last one synced
constexpr int kShards = 4;
constexpr int64_t kFirstId = 5000;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PowerCut : public ::testing::TestWithParam<int> {};

TEST_P(PowerCut, EveryDiskAStampingRunCanLeaveVerifies) {
  fs::path base = fs::temp_directory_path() / platform::Sprintf("ts_power_cut_%d_%d", ::getpid(), GetParam());
  fs::remove_all(base);
  ASSERT_FALSE(MakeSampleWorld((base / "sample").string()));
  CrashStorage::Image start;
  for (auto& e : fs::directory_iterator(base / "sample" / "db")) {
    auto name = e.path().filename().string();
    if (name != "LOCK" && name != "LOG" && e.is_regular_file()) start[name] = readFile(e.path());
  }
  auto [raw, terr] = SampleTemplateRecord();
  ASSERT_FALSE(terr) << terr.message();
  auto [tmpl, lerr] = tilestamp::locateTemplate(raw);
  ASSERT_FALSE(lerr) << lerr.message();

  leveldb::opt::Options o;
  o.BlockSize = world::kBlockSize;
  o.WriteBuffer = 256 << 10;  // rotations and flushes every few maps
  // Stamps the maps, every fifth put synced; returns how many were acknowledged and the
  // last one acknowledged with a sync.
  auto stamp = [&](const std::shared_ptr<CrashStorage>& st, int* lastSynced) {
    *lastSynced = -1;
    auto [db, err] = leveldb::Open(st, &o);
    if (err) return;
    for (int i = 0; i < kMaps; i++) {
      leveldb::opt::WriteOptions wo;
      wo.Sync = i % 5 == 4;
      std::string rec = tilestamp::patchRecord(tmpl, SampleTile(i % kSampleColumns, i / kSampleColumns % kSampleRows),
                                               kFirstId + i);
      if (db->Put(tilestamp::mapKey(kFirstId + i), rec, &wo)) continue;
      if (wo.Sync) *lastSynced = i;
    }
    db->Close().Ignore();  // a failed close is one of the cuts under test
  };
  int64_t total = 0;
  {
    auto st = std::make_shared<CrashStorage>(start);
    int last = 0;
    stamp(st, &last);
    total = st->Ops();
    ASSERT_EQ(last, kMaps - 1);
  }
  ASSERT_GT(total, 60);
  // The count varies a little from run to run (background tasks): past the end of this
  // run, the cut never comes.
  for (int64_t n = GetParam(); n < total + 20; n += kShards) {
    SCOPED_TRACE(platform::Sprintf("power cut at operation %d of %d", n, total));
    auto st = std::make_shared<CrashStorage>(start);
    st->Plan({.at = n, .mode = CrashStorage::kCrash, .seed = uint64_t(n)});
    int lastSynced = -1;
    stamp(st, &lastSynced);
    if (!st->Hit()) continue;
    // The disk after the restart, as a world folder.
    fs::path w = base / platform::Sprintf("cut%d", n);
    fs::create_directories(w / "db");
    fs::copy_file(base / "sample" / "level.dat", w / "level.dat");
    fs::copy_file(base / "sample" / "levelname.txt", w / "levelname.txt");
    for (auto& [name, data] : st->Crashed()) {
      fs::create_directories((w / "db" / name).parent_path());
      std::ofstream(w / "db" / name, std::ios::binary) << data;
    }
    std::ostringstream out;
    auto [problems, verr] = VerifyWorld(w.string(), out);
    ASSERT_FALSE(verr) << verr.message();
    if (problems != 0) {
      std::string files;
      for (auto& [name, data] : st->Crashed()) files += platform::Sprintf("  %s %d bytes\n", name, data.size());
      for (auto& [name, data] : start) files += platform::Sprintf("  (before) %s %d bytes\n", name, data.size());
      FAIL() << out.str() << "the disk:\n" << files << "the log:\n" << st->LogText();
    }
    {
      auto [wd, oerr] = world::Config{}.Open(w.string(), "");
      ASSERT_FALSE(oerr) << oerr.message();
      for (int i = 0; i <= lastSynced; i++) {
        auto [v, gerr] = wd->LevelDB->Get(tilestamp::mapKey(kFirstId + i));
        ASSERT_FALSE(gerr) << "map " << i << ": " << gerr.message();
        ASSERT_EQ(v.size(), raw.size()) << "map " << i << " was acknowledged with a sync and is not whole";
      }
      ASSERT_FALSE(wd->LevelDB->Close());
    }
    fs::remove_all(w);
  }
  fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCut, ::testing::Range(0, kShards));

}  // namespace
}  // namespace tools

// The store against a power cut and a failing disk at every point of a workload: opening,
// puts with and without Sync, rotations, flushes, a table compaction, closing and opening
// again. After a power cut the store opens and holds everything acknowledged with Sync and
// a prefix of the rest; after any failure it reopens, once the fault is gone, with every
// acknowledged write. No case may hang: each runs under a watchdog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "leveldb/db.h"
#include "leveldb/storage/crash_storage.h"
#include "leveldb/db/store_testing.h"
#include "platform/format.h"

namespace leveldb {
namespace {

using storage::CrashStorage;

constexpr int kFirst = 300;  // puts before the close
constexpr int kAll = 350;    // and after the reopen
constexpr int kShards = 4;
constexpr int kWatchdogSeconds = 20;

std::string key(int i) { return platform::Sprintf("k%04d", i); }
std::string val(int i) { return std::string(100 + i % 50, char('a' + i % 26)) + std::to_string(i); }
bool synced(int i) { return i % 10 == 9; }

opt::Options options(bool backoff = false) {
  opt::Options o;
  o.WriteBuffer = 8 << 10;  // a rotation every ~60 puts
  o.BlockSize = 1024;
  o.DisableCompactionBackoff = !backoff;
  // Writers wait for the table compaction once level 0 holds 5 tables, so the workload
  // always runs one to its end.
  o.WriteL0SlowdownTrigger = 5;
  o.WriteL0PauseTrigger = 5;
  return o;
}

// What the workload's puts came back with.
struct outcome {
  std::vector<bool> acked = std::vector<bool>(kAll);
  int lastSynced = -1;  // the highest put with Sync that was acknowledged
};

void putRange(DB& db, int from, int to, outcome* out) {
  for (int i = from; i < to; i++) {
    opt::WriteOptions wo;
    wo.Sync = synced(i);
    if (db.Put(key(i), val(i), &wo)) continue;
    out->acked[size_t(i)] = true;
    if (wo.Sync) out->lastSynced = i;
  }
}

// Open, puts, close, open, puts, close; any step may fail, and the rest goes on where it
// can.
outcome workload(const std::shared_ptr<storage::Storage>& st, bool backoff = false) {
  outcome out;
  opt::Options o = options(backoff);
  for (auto [from, to] : {std::pair{0, kFirst}, std::pair{kFirst, kAll}}) {
    auto [db, err] = Open(st, &o);
    if (err) continue;
    putRange(*db, from, to, &out);
    db->Close().Ignore();  // a failure here is among the faults under test
  }
  return out;
}

// Reads every key back: the values are right where present, every acknowledged write (or,
// with prefixOnly, every one up to the last synced) is present, and present keys form a
// prefix of the put order when asked. Returns the number present, or -1 after a failure.
int check(DB& db, const outcome& out, bool prefix, const std::string& where) {
  int present = 0;
  bool gap = false;
  for (int i = 0; i < kAll; i++) {
    std::string v;
    auto err = db.Get(key(i), nullptr, &v);
    if (err && !err.Is(errors::ErrNotFound)) {
      ADD_FAILURE() << where << ": get " << key(i) << ": " << err.message();
      return -1;
    }
    bool has = !err;
    if (has && v != val(i)) {
      ADD_FAILURE() << where << ": " << key(i) << " holds a wrong value";
      return -1;
    }
    bool must = prefix ? i <= out.lastSynced : bool(out.acked[size_t(i)]);
    if (must && !has) {
      ADD_FAILURE() << where << ": acknowledged " << key(i) << (prefix ? " (synced)" : "") << " is lost";
      return -1;
    }
    if (prefix && has && gap) {
      ADD_FAILURE() << where << ": " << key(i) << " survived although an earlier put was lost";
      return -1;
    }
    gap = gap || !has;
    present += has;
  }
  return present;
}

// Opens, checks, closes, twice over: a fault that bites one open later shows on the second.
void reopenAndCheck(const std::shared_ptr<storage::Storage>& st, const outcome& out, bool prefix,
                    const std::string& where) {
  opt::Options o = options();
  int first = -2;
  for (int round = 0; round < 2; round++) {
    auto [db, err] = Open(st, &o);
    if (err) {
      ADD_FAILURE() << where << ": open " << round + 1 << ": " << err.message();
      return;
    }
    int n = check(*db, out, prefix, where + platform::Sprintf(", open %d", round + 1));
    if (auto cerr = db->Close()) ADD_FAILURE() << where << ": close: " << cerr.message();
    if (n < 0) return;
    if (round == 0) first = n;
    if (round == 1 && n != first) ADD_FAILURE() << where << ": the second open sees " << n << " records, the first " << first;
  }
}

// How many storage operations the workload makes when nothing fails.
int64_t workloadOps() {
  auto st = std::make_shared<CrashStorage>();
  workload(st);
  return st->Ops();
}

class PowerCut : public ::testing::TestWithParam<int> {};

TEST_P(PowerCut, EveryPointKeepsWhatWasSynced) {
  const int64_t total = workloadOps();
  ASSERT_GT(total, 500) << "the workload is smaller than intended";
  int64_t crashes = 0;
  for (int64_t n = GetParam(); n < total + 20; n += kShards) {
    std::string where = platform::Sprintf("power cut at operation %d of about %d", n, total);
    bool hit = false;
    testing::withinSeconds(kWatchdogSeconds, where, [&] {
      auto st = std::make_shared<CrashStorage>();
      st->Plan({.at = n, .mode = CrashStorage::kCrash, .seed = uint64_t(n)});
      outcome out = workload(st);
      hit = st->Hit();
      if (!hit) return;
      reopenAndCheck(std::make_shared<CrashStorage>(st->Crashed()), out, true, where);
    });
    if (::testing::Test::HasFailure()) return;
    crashes += hit;
  }
  EXPECT_GT(crashes, total / kShards / 2);
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCut, ::testing::Range(0, kShards));

struct faultCase {
  CrashStorage::Mode mode;
  int shard;
};

class FailedOperation : public ::testing::TestWithParam<faultCase> {};

TEST_P(FailedOperation, EveryPointReopensWithEveryAcknowledgedWrite) {
  const auto [mode, shard] = GetParam();
  const int64_t total = workloadOps();
  for (int64_t n = shard; n < total + 20; n += kShards) {
    std::string where = platform::Sprintf("%s failure at operation %d of about %d",
                                          mode == CrashStorage::kOnce ? "one-off" : "staying", n, total);
    testing::withinSeconds(kWatchdogSeconds, where, [&] {
      auto st = std::make_shared<CrashStorage>();
      st->Plan({.at = n, .mode = mode, .seed = uint64_t(n)});
      outcome out = workload(st);
      st->Plan({});  // the fault is gone
      reopenAndCheck(st, out, false, where);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

std::vector<faultCase> faultCases() {
  std::vector<faultCase> v;
  for (auto m : {CrashStorage::kOnce, CrashStorage::kStaying}) {
    for (int s = 0; s < kShards; s++) v.push_back({m, s});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Shards, FailedOperation, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<faultCase>& i) {
                           return std::string(i.param.mode == CrashStorage::kOnce ? "Once" : "Staying") +
                                  std::to_string(i.param.shard);
                         });

// The same with the compaction back-off the tool runs with, for every step that touches
// the manifest: a failed commit backs off while holding the commit lock, and nothing that
// waits meanwhile (the flush's pause of the table compaction, writers) may wait for good.
TEST(FailedManifestStep, WithBackOffNothingHangs) {
  int64_t total = 0;
  {
    auto st = std::make_shared<CrashStorage>();
    st->Plan({.types = storage::FileTypeManifest});
    workload(st, true);
    total = st->Matched();
  }
  ASSERT_GT(total, 20) << "the workload touches the manifest less than intended";
  for (int64_t n = 0; n < total; n++) {
    std::string where = platform::Sprintf("failure at manifest step %d of about %d", n, total);
    testing::withinSeconds(kWatchdogSeconds, where, [&] {
      auto st = std::make_shared<CrashStorage>();
      st->Plan({.at = n, .mode = CrashStorage::kOnce, .seed = uint64_t(n), .types = storage::FileTypeManifest});
      outcome out = workload(st, true);
      st->Plan({});
      reopenAndCheck(st, out, false, where);
    });
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace leveldb

// Memory table benchmarks: filling a 4 MiB table with random 16-byte internal keys and
// 100-byte values, and point lookups (Find with a probe key) on the full table.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "leveldb/icomparer.h"
#include "leveldb/key.h"
#include "leveldb/memdb/memdb.h"

namespace {

constexpr int64_t kTableBytes = 4 << 20;
constexpr size_t kValueBytes = 100;

std::shared_ptr<leveldb::iComparer> icmp() {
  return std::make_shared<leveldb::iComparer>(leveldb::comparer::DefaultComparer());
}

// Enough random internal keys (8-byte user key + 8-byte trailer) to fill the table.
const std::vector<std::string>& keys() {
  static const std::vector<std::string> ks = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> v;
    size_t n = kTableBytes / (16 + kValueBytes) + 1;
    for (size_t i = 0; i < n; i++) {
      uint64_t u = rng();
      std::string ukey(reinterpret_cast<const char*>(&u), 8);
      v.emplace_back(leveldb::makeInternalKey({}, ukey, i + 1, leveldb::keyTypeValue).bytes());
    }
    return v;
  }();
  return ks;
}

// Fills one table per iteration until it has no room for another entry.
void BM_MemdbPutUntilFull(benchmark::State& state) {
  const auto& ks = keys();
  const std::string value(kValueBytes, 'v');
  leveldb::memdb::DB db(icmp(), kTableBytes);
  int64_t puts = 0, entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db.Reset();
    state.ResumeTiming();
    size_t i = 0;
    while (db.Free() >= static_cast<int64_t>(16 + kValueBytes)) {
      db.Put(ks[i++], value).Ignore();
    }
    puts += static_cast<int64_t>(i);
    entries = db.Len();
  }
  state.SetItemsProcessed(puts);
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_MemdbPutUntilFull)->Unit(benchmark::kMillisecond);

// Find with a lookup probe (the user key at the newest sequence) on the full table.
void BM_MemdbFindFull(benchmark::State& state) {
  const auto& ks = keys();
  const std::string value(kValueBytes, 'v');
  leveldb::memdb::DB db(icmp(), kTableBytes);
  size_t n = 0;
  while (db.Free() >= static_cast<int64_t>(16 + kValueBytes)) db.Put(ks[n++], value).Ignore();
  std::vector<std::string> probes;
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; i++) {
    auto u = leveldb::ikeyUkey(ks[rng() % n]);
    probes.emplace_back(leveldb::makeInternalKey({}, u, leveldb::maxSequence, leveldb::keyTypeSeek).bytes());
  }
  size_t i = 0;
  for (auto _ : state) {
    auto r = db.Find(probes[i++ & 4095]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["entries"] = static_cast<double>(db.Len());
}
BENCHMARK(BM_MemdbFindFull);

}  // namespace

BENCHMARK_MAIN();

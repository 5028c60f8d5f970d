// Benchmarks of the level searches that flushes and compactions run: getOverlaps over a
// sorted level of 10,000 tables (a narrow range that meets one or two tables, and a wide
// one that meets about 1,000), and over level-0 lists whose tables chain into each other,
// so that every widening restarts the walk (the worst case of the overlapped mode).
//
// Goals: a narrow range in the 10,000-table level costs under 1 µs (two binary searches);
// a wide one is dominated by copying the ~1,000 shared descriptors of the answer; a chained
// level 0 of 12 tables (the write-pause trigger) stays under 10 µs.
#include "leveldb/session/tables.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "leveldb/icomparer.h"
#include "leveldb/key.h"
#include "platform/format.h"

namespace {

using namespace leveldb;

constexpr int kSortedTables = 10000;
constexpr int kKeysPerTable = 100;  // user keys are numbered; table i holds [100i, 100i + 99]

std::shared_ptr<iComparer> icmp() {
  static const auto c = std::make_shared<iComparer>(comparer::DefaultComparer());
  return c;
}

std::string ukey(int64_t n) { return platform::Sprintf("user-key-%010d", n); }

std::shared_ptr<tFile> table(int64_t num, int64_t lo, int64_t hi) {
  return newTableFile({storage::FileTypeTable, num}, 2 << 20, makeInternalKey({}, ukey(lo), 1000, keyTypeValue),
                      makeInternalKey({}, ukey(hi), 1, keyTypeValue));
}

const tFiles& sortedLevel() {
  static const tFiles level = [] {
    tFiles l;
    for (int i = 0; i < kSortedTables; i++)
      l.push_back(table(i + 1, int64_t(i) * kKeysPerTable, int64_t(i) * kKeysPerTable + kKeysPerTable - 1));
    return l;
  }();
  return level;
}

// Random ranges [lo, lo + width) over the level's key space, made before timing.
std::vector<std::pair<std::string, std::string>> ranges(int64_t width) {
  std::mt19937_64 rng(7);
  std::vector<std::pair<std::string, std::string>> out;
  const int64_t space = int64_t(kSortedTables) * kKeysPerTable - width;
  for (int i = 0; i < 1024; i++) {
    int64_t lo = int64_t(rng() % uint64_t(space));
    out.emplace_back(ukey(lo), ukey(lo + width - 1));
  }
  return out;
}

void runSorted(benchmark::State& state, int64_t width) {
  const tFiles& level = sortedLevel();
  const auto rs = ranges(width);
  const iComparer& c = *icmp();
  tFiles dst;
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto& [lo, hi] = rs[i++ & 1023];
    dst = level.getOverlaps(std::move(dst), c, lo, hi, false);
    found += dst.size();
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["tables"] = double(found) / double(state.iterations());
}

// A range inside one table or across the boundary of two.
void BM_GetOverlapsSortedNarrow(benchmark::State& state) { runSorted(state, 50); }
BENCHMARK(BM_GetOverlapsSortedNarrow);

// A range across about 1,000 tables.
void BM_GetOverlapsSortedWide(benchmark::State& state) { runSorted(state, 1000 * kKeysPerTable); }
BENCHMARK(BM_GetOverlapsSortedWide);

// Level 0 of n tables, newest first, each overlapping the next: [10i, 10i + 15]. A
// one-key query at the newest table's first key widens through the whole chain, one
// restart per table.
void BM_GetOverlapsLevel0Chain(benchmark::State& state) {
  const int n = int(state.range(0));
  tFiles level;
  for (int i = n - 1; i >= 0; i--) level.push_back(table(i + 1, int64_t(i) * 10, int64_t(i) * 10 + 15));
  const std::string probe = ukey(int64_t(n - 1) * 10);
  const iComparer& c = *icmp();
  tFiles dst;
  for (auto _ : state) {
    dst = level.getOverlaps(std::move(dst), c, probe, probe, true);
    benchmark::DoNotOptimize(dst.data());
  }
  if (dst.size() != size_t(n)) state.SkipWithError("the chain was not followed");
}
BENCHMARK(BM_GetOverlapsLevel0Chain)->Arg(4)->Arg(12)->Arg(100);

// Level 0 of n disjoint tables: one pass, no restart.
void BM_GetOverlapsLevel0Disjoint(benchmark::State& state) {
  const int n = int(state.range(0));
  tFiles level;
  for (int i = n - 1; i >= 0; i--) level.push_back(table(i + 1, int64_t(i) * 10, int64_t(i) * 10 + 5));
  const std::string probe = ukey(int64_t(n / 2) * 10);
  const iComparer& c = *icmp();
  tFiles dst;
  for (auto _ : state) {
    dst = level.getOverlaps(std::move(dst), c, probe, probe, true);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_GetOverlapsLevel0Disjoint)->Arg(12)->Arg(100);

}  // namespace

BENCHMARK_MAIN();

// Benchmark of a point lookup through a version: 7 levels, 1,000 tables, warm caches.
// Goal: under 10 µs per lookup, most of it the table reads.
//
// Every level spans the whole key space: level L holds the keys k with k % 7 == L, so a
// key of the deepest level is looked for in one table of every level first (level 0's four
// tables split the space between them, as flushes of sequential keys leave them).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/bloom_filter.h"
#include "leveldb/key.h"
#include "leveldb/session/session.h"
#include "leveldb/session/session_record.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"
#include "platform/format.h"

namespace {

namespace fs = std::filesystem;
using namespace leveldb;

constexpr int kLevels = 7;
constexpr int kTablesPerLevel[kLevels] = {4, 10, 40, 96, 150, 300, 400};  // 1,000 in all
constexpr int64_t kKeySpace = 7 * 100000;

std::string ukey(int64_t k) { return platform::Sprintf("key%012d", k); }

struct store {
  fs::path dir;
  std::shared_ptr<storage::Storage> st;
  std::unique_ptr<session> s;
  versionRef v;

  explicit store(bool filtered) {
    dir = fs::temp_directory_path() /
          ("ts_bench_version_" + std::to_string(::getpid()) + (filtered ? "_filtered" : ""));
    fs::remove_all(dir);
    auto [stor, err] = storage::OpenFile(dir.string(), false);
    st = stor;
    opt::Options o;
    o.OpenFilesCacheCapacity = 2000;   // every table stays open
    o.BlockCacheCapacity = 256 << 20;  // every block stays cached
    o.BlockSize = 16384;
    if (filtered) o.Filter = std::make_shared<bench::bloomFilter>(10);
    auto [sess, serr] = newSession(st, &o);
    s = std::move(sess);
    if (s->create()) std::abort();
    sessionRecord rec;
    for (int level = 0; level < kLevels; level++) {
      int n = kTablesPerLevel[level];
      int64_t span = kKeySpace / n;
      for (int i = 0; i < n; i++) {
        auto [w, cerr] = s->tops->create();
        int64_t from = span * i, to = i + 1 == n ? kKeySpace : span * (i + 1);
        for (int64_t k = from; k < to; k++) {
          if (k % kLevels != level) continue;
          auto ik = makeInternalKey({}, ukey(k), uint64_t(kLevels - level), keyTypeValue);
          if (w->append(ik.bytes(), std::string(100, char('a' + k % 26)))) std::abort();
        }
        auto [t, ferr] = w->finish();
        if (ferr) std::abort();
        rec.addTable(level, t->fd.Num, t->size, t->imin, t->imax);
      }
    }
    if (s->commit(&rec, false)) std::abort();
    v = s->version();
  }
  ~store() {
    v.release();
    s->close().Ignore();
    s->release();
    st->Close().Ignore();
    fs::remove_all(dir);
  }
};

// state.range(0) distinct probes, looked up in turn: 4,096 spread the lookups over most of
// the blocks (memory latency counts, as in a store whose cache is warm but far larger than
// the processor's caches); 16 keep everything the lookups touch in the processor's caches,
// which leaves the work of the code itself.
//
// state.range(1) = 1: the tables carry a Bloom filter of 10 bits per key (bench/bloom_filter.h,
// an option a user may set; the store has none of its own), which rules out the six
// tables that do not hold the key without reading their data blocks.
void BM_VersionGetDeepest(benchmark::State& state) {
  const bool filtered = state.range(1) != 0;
  static store plain(false);
  static store withFilter(true);
  store& st = filtered ? withFilter : plain;
  const size_t nProbes = size_t(state.range(0));
  std::string val;
  bool cs;
  // Warm: every key once.
  for (int64_t k = kLevels - 1; k < kKeySpace; k += kLevels) {
    auto ik = makeInternalKey({}, ukey(k), maxSequence, keyTypeSeek);
    if (st.v->get(ik.bytes(), nullptr, &val, &cs)) std::abort();
  }
  // The probes are made before timing: building key texts is not the store's work.
  std::vector<std::string> probes;
  uint64_t x = 1;
  for (size_t i = 0; i < nProbes; i++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    int64_t k = int64_t((x >> 33) % (kKeySpace / kLevels)) * kLevels + (kLevels - 1);
    probes.emplace_back(makeInternalKey({}, ukey(k), maxSequence, keyTypeSeek).bytes());
  }
  size_t i = 0;
  for (auto _ : state) {
    if (st.v->get(probes[i++ % nProbes], nullptr, &val, &cs)) state.SkipWithError("get");
    benchmark::DoNotOptimize(val.data());
  }
  state.counters["tables"] = 1000;
}
BENCHMARK(BM_VersionGetDeepest)->Args({4096, 0})->Args({16, 0})->Args({4096, 1})->Args({16, 1});

}  // namespace

BENCHMARK_MAIN();

// Table compaction under the tool's own workload and under sustained random overwrites:
// time, CPU, write amplification, the shape of the levels, and the time writers waited.
//
// Workloads, each written into a fresh store that is opened, written and closed:
//   BM_MapBatch/<n>/<shuffled>  n map records of about 65.6 KB (dithered map-art,
//          bench/map_record.h) under keys `map_<id>`, as the tool writes a batch of tiles:
//          BlockSize 16384, every other option at its default. The manifest's ids are
//          1000000 + row: in increasing order (shuffled = 0, keys arrive in key order) or in
//          a fixed random order (shuffled = 1). The time includes Open and Close.
//   BM_Overwrite/<writes>  random overwrites of 16-byte random keys with 100-byte random
//          values, drawn uniformly from a working set of 200,000 keys (about 23 MB, more
//          than five times the 4 MiB write buffer); default options.
//   BM_DeflateOnce/<n>  the values of BM_MapBatch/<n> compressed once with
//          platform::Deflater (level 5, as tables use) in 16 KiB pieces: the floor of what
//          writing them costs in compression alone.
//
// Counters:
//   WA         bytes written to table files / bytes put (keys and values); table bytes are
//              counted by a storage wrapper that sees every byte written to a table file
//              (memory-table flushes, compaction outputs, outputs a close reverted);
//   WA_flush   the part written by memory-table flushes (level-0 tables);
//   WA_L<n>    the part written by compactions into level n;
//   rewrite    table bytes / flushed bytes: how often each flushed byte was written in all
//              (1 = never rewritten by a compaction);
//   moves      tables moved down a level without being rewritten;
//   L<n>       tables per level just before Close;
//   paused_s   time writers spent held back (the sum of the engine's "db@write was
//              delayed" lines: slow-down steps and waits at the level-0 pause trigger);
//   MB/s       bytes put per second of wall time.
// CPU time is the whole process's (the compaction tasks run on threads of their own).
//
// The folders live under $TS_BENCH_STORE_DIR when it is set, else on /dev/shm when it
// exists (the disk is out of the picture), else in the temp folder.
// Run: build/<tree>/bench/bench_compaction [--benchmark_filter=MapBatch].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/map_record.h"
#include "leveldb/db/db_impl.h"
#include "leveldb/storage/storage.h"
#include "leveldb/session/version.h"
#include "platform/compress.h"
#include "platform/format.h"

namespace {

namespace fs = std::filesystem;
namespace storage = leveldb::storage;

// ---- a storage that counts table bytes ----

// Forwards everything to the folder's storage; counts the bytes written to each table
// file and keeps the log lines that say who wrote which table.
class countingStorage final : public storage::Storage {
 public:
  explicit countingStorage(std::shared_ptr<storage::Storage> base) : base_(std::move(base)) {}

  struct tally {
    int64_t flushBytes = 0;
    std::map<int, int64_t> compactionBytes;  // by the level written
    int64_t otherBytes = 0;                  // tables no log line claimed (none expected)
    int64_t moves = 0;
    double pausedSeconds = 0;
  };

  tally count() {
    std::lock_guard lk(mu_);
    tally t;
    std::map<int64_t, int> flushed, compacted;  // table number -> level
    for (auto& line : lines_) {
      int level = 0;
      long long num = 0;
      if (std::sscanf(line.c_str(), "memdb@flush created L%d@%lld", &level, &num) == 2) flushed[num] = level;
      if (std::sscanf(line.c_str(), "table@build created L%d@%lld", &level, &num) == 2) compacted[num] = level;
      if (line.rfind("table@move ", 0) == 0) t.moves++;
      if (auto at = line.find("db@write was delayed "); at == 0) t.pausedSeconds += parseSeconds(line);
    }
    for (auto& [num, bytes] : bytes_) {
      if (flushed.count(num)) {
        t.flushBytes += bytes;
      } else if (auto c = compacted.find(num); c != compacted.end()) {
        t.compactionBytes[c->second] += bytes;
      } else {
        t.otherBytes += bytes;
      }
    }
    return t;
  }

  platform::Result<std::unique_ptr<storage::Locker>> Lock() override { return base_->Lock(); }
  void Log(std::string_view text) override {
    if (text.rfind("memdb@flush created", 0) == 0 || text.rfind("table@build created", 0) == 0 ||
        text.rfind("table@move ", 0) == 0 || text.rfind("db@write was delayed ", 0) == 0) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(text);
    }
    base_->Log(text);
  }
  platform::Error SetMeta(storage::FileDesc fd) override { return base_->SetMeta(fd); }
  platform::Result<storage::FileDesc> GetMeta() override { return base_->GetMeta(); }
  platform::Result<std::vector<storage::FileDesc>> List(storage::FileType mask) override { return base_->List(mask); }
  platform::Result<std::unique_ptr<storage::Reader>> Open(storage::FileDesc fd) override { return base_->Open(fd); }
  platform::Result<std::unique_ptr<storage::Writer>> Create(storage::FileDesc fd) override {
    auto [w, err] = base_->Create(fd);
    if (err || fd.Type != storage::FileTypeTable) return {std::move(w), err};
    return {std::make_unique<writer>(this, fd.Num, std::move(w)), {}};
  }
  platform::Error Remove(storage::FileDesc fd) override { return base_->Remove(fd); }
  platform::Error SyncDir() override { return base_->SyncDir(); }
  platform::Error Close() override { return base_->Close(); }

 private:
  class writer final : public storage::Writer {
   public:
    writer(countingStorage* s, int64_t num, std::unique_ptr<storage::Writer> w) : s_(s), num_(num), w_(std::move(w)) {}
    platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
      auto r = w_->Write(buf, n);
      std::lock_guard lk(s_->mu_);
      s_->bytes_[num_] += int64_t(r.value);
      return r;
    }
    platform::Error Sync() override { return w_->Sync(); }
    platform::Error Close() override { return w_->Close(); }

   private:
    countingStorage* s_;
    int64_t num_;
    std::unique_ptr<storage::Writer> w_;
  };

  // The T· duration of a log line in seconds: "0s", "250µs", "1.5ms", "1m30.5s", "2h0m0s".
  static double parseSeconds(const std::string& line) {
    auto at = line.find("T\xC2\xB7");
    if (at == std::string::npos) return 0;
    const char* p = line.c_str() + at + 3;
    double total = 0;
    while (*p) {
      char* end = nullptr;
      double v = std::strtod(p, &end);
      if (end == p) break;
      p = end;
      if (std::strncmp(p, "ns", 2) == 0) {
        total += v * 1e-9, p += 2;
      } else if (std::strncmp(p, "\xC2\xB5s", 3) == 0) {
        total += v * 1e-6, p += 3;
      } else if (std::strncmp(p, "ms", 2) == 0) {
        total += v * 1e-3, p += 2;
      } else if (*p == 's') {
        total += v, p++;
      } else if (*p == 'm') {
        total += v * 60, p++;
      } else if (*p == 'h') {
        total += v * 3600, p++;
      } else {
        break;
      }
    }
    return total;
  }

  std::shared_ptr<storage::Storage> base_;
  std::mutex mu_;
  std::map<int64_t, int64_t> bytes_;
  std::vector<std::string> lines_;
};

// ---- folders and data ----

const fs::path& benchRoot() {
  static const fs::path root = [] {
    const char* chosen = std::getenv("TS_BENCH_STORE_DIR");
    fs::path base = chosen && *chosen              ? fs::path(chosen)
                    : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                   : fs::temp_directory_path();
    fs::path p = base / ("ts_bench_compaction_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return root;
}

constexpr int64_t kFirstId = 1000000;
constexpr int kMaxRecords = 5000;

// The map record of row i (tile i of the picture, id kFirstId + i), made once.
const std::vector<std::string>& mapRecords() {
  static const std::vector<std::string> recs = [] {
    std::vector<std::string> out;
    out.reserve(kMaxRecords);
    for (int i = 0; i < kMaxRecords; i++) out.push_back(bench::MapRecordLike(kFirstId + i, i));
    return out;
  }();
  return recs;
}

// One store run: opens a fresh store over a counting storage, lets put() write into it,
// notes the levels and closes it; reports the counters.
template <class F>
void runStore(benchmark::State& state, const leveldb::opt::Options& o, int64_t bytesPut, F put) {
  fs::path dir = benchRoot() / "store";
  countingStorage::tally t;
  std::vector<int> perLevel;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    auto [base, serr] = storage::OpenFile(dir.string(), false);
    if (serr) {
      state.SkipWithError(serr.message().c_str());
      return;
    }
    auto cs = std::make_shared<countingStorage>(base);
    state.ResumeTiming();

    auto [db, err] = leveldb::Open(cs, &o);
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    if (auto perr = put(*db)) {
      state.SkipWithError(perr.message().c_str());
      return;
    }
    {
      auto v = engine(*db).s->version();
      perLevel.clear();
      for (auto& level : v->levels) perLevel.push_back(int(level->size()));
      v.release();
    }
    if (auto cerr = db->Close()) {
      state.SkipWithError(cerr.message().c_str());
      return;
    }

    state.PauseTiming();
    t = cs->count();
    cs->Close().Ignore();  // the figures are taken; a close error changes none of them
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  const double in = double(bytesPut);
  int64_t compacted = 0;
  for (auto& [level, bytes] : t.compactionBytes) {
    compacted += bytes;
    state.counters[platform::Sprintf("WA_L%d", level)] = double(bytes) / in;
  }
  state.counters["WA"] = double(t.flushBytes + compacted + t.otherBytes) / in;
  state.counters["WA_flush"] = double(t.flushBytes) / in;
  if (t.flushBytes) state.counters["rewrite"] = double(t.flushBytes + compacted + t.otherBytes) / double(t.flushBytes);
  if (t.otherBytes) state.counters["WA_unclaimed"] = double(t.otherBytes) / in;
  state.counters["moves"] = double(t.moves);
  state.counters["paused_s"] = t.pausedSeconds;
  for (size_t level = 0; level < perLevel.size(); level++) {
    state.counters[platform::Sprintf("L%d", level)] = perLevel[level];
  }
  state.counters["MB/s"] = benchmark::Counter(in / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- the benchmarks ----

void BM_MapBatch(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool shuffled = state.range(1) != 0;
  const auto& recs = mapRecords();
  std::vector<int> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) rows[size_t(i)] = i;
  if (shuffled) std::shuffle(rows.begin(), rows.end(), std::mt19937(7));
  std::vector<std::string> keys;
  int64_t bytes = 0;
  for (int r : rows) {
    keys.push_back(platform::Sprintf("map_%d", kFirstId + r));
    bytes += int64_t(keys.back().size() + recs[size_t(r)].size());
  }
  leveldb::opt::Options o;
  o.BlockSize = 16384;
  runStore(state, o, bytes, [&](leveldb::DB& db) -> platform::Error {
    for (size_t i = 0; i < rows.size(); i++) {
      if (auto err = db.Put(keys[i], recs[size_t(rows[i])], nullptr)) return err;
    }
    return {};
  });
}
BENCHMARK(BM_MapBatch)
    ->ArgNames({"n", "shuffled"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_Overwrite(benchmark::State& state) {
  const int64_t writes = state.range(0);
  constexpr int kKeys = 200000;
  std::mt19937_64 rng(11);
  auto randomBytes = [&](size_t len) {
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    return s;
  };
  std::vector<std::string> keys(kKeys);
  for (auto& k : keys) k = randomBytes(16);
  std::vector<uint32_t> pick(static_cast<size_t>(writes));
  for (auto& p : pick) p = uint32_t(rng() % kKeys);
  std::vector<std::string> values(4096);  // cycled: every put still writes 100 fresh-looking bytes
  for (auto& v : values) v = randomBytes(100);
  leveldb::opt::Options o;
  runStore(state, o, writes * (16 + 100), [&](leveldb::DB& db) -> platform::Error {
    for (int64_t i = 0; i < writes; i++) {
      if (auto err = db.Put(keys[pick[size_t(i)]], values[size_t(i) % values.size()], nullptr)) return err;
    }
    return {};
  });
  state.counters["ops/s"] =
      benchmark::Counter(double(writes) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Overwrite)
    ->ArgNames({"writes"})
    ->Arg(1000000)
    ->Arg(3000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_DeflateOnce(benchmark::State& state) {
  const int n = int(state.range(0));
  const auto& recs = mapRecords();
  constexpr size_t kPiece = 16384;
  platform::Deflater d(5);
  std::vector<uint8_t> out(d.Bound(kPiece));
  int64_t in = 0, compressed = 0;
  for (auto _ : state) {
    in = compressed = 0;
    for (int i = 0; i < n; i++) {
      const auto* p = reinterpret_cast<const uint8_t*>(recs[size_t(i)].data());
      size_t len = recs[size_t(i)].size();
      for (size_t at = 0; at < len; at += kPiece) {
        size_t m = std::min(kPiece, len - at);
        auto [c, err] = d.Compress(p + at, m, out.data(), out.size());
        if (err) {
          state.SkipWithError(err.message().c_str());
          return;
        }
        in += int64_t(m);
        compressed += int64_t(c);
      }
    }
  }
  state.counters["ratio"] = double(compressed) / double(in);
  state.counters["MB/s"] =
      benchmark::Counter(double(in) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeflateOnce)->ArgNames({"n"})->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The store against SQLite and LMDB on the same machine, keys and values, in one run.
//
// Two workloads, each written into a new store, closed, reopened and read back:
//   maps   2,000 map records of about 65.6 KB (dithered map-art, bench/map_record.h) under
//          keys `map_<id>`, read back in random order. Ours as the world opens it (16 KiB
//          blocks), once with DEFLATE (the default) and once without compression.
//   small  200,000 random 16-byte keys with random 100-byte values (fixed seed), then
//          200,000 lookups of those keys in random order.
// The peers: SQLite in WAL mode with synchronous=NORMAL and a (k BLOB PRIMARY KEY, v BLOB)
// WITHOUT ROWID table, all puts in one transaction; LMDB with all puts in one write
// transaction and lookups in one read transaction. Every store's lookups copy the value
// into a std::string, as ours does.
//
// Goals: maps, uncompressed: writing at least as fast as the faster peer, reading within
// 1.5x of the faster peer; maps, DEFLATE: at most a quarter of the smaller peer's bytes on
// disk. small: writing at least as fast as LMDB, lookups faster than SQLite's.
//
// Beside the store as the world opens it, "tuned" runs show what a user gets from two
// options the store leaves to its users: a Bloom filter of 10 bits per key
// (bench/bloom_filter.h; the store has no filter policy of its own, so without one every
// level-0 table a key may lie in is read) and a 64 MiB block cache instead of the default
// 8 MiB. The summary names them wherever they are used.
//
// Every iteration writes a fresh store; the summary at the end takes each phase's best
// iteration and states our ratio to each peer (time ours / time theirs: below 1 is
// faster). Beside wall time it shows the process's CPU time per phase (the store's
// background tasks included), which other tenants of a shared machine do not inflate. The
// read phase starts right after the reopen: compactions left over from writing run during
// it, as they would in the tool. The folders live under $TS_BENCH_STORE_DIR when it is set, else on /dev/shm when
// it exists (the disk is out of the picture), else in the temp folder; the output says
// which. Run: scripts/bench BM_Store, or build/<tree>/bench/bench_store
// [--benchmark_filter=Maps].
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bloom_filter.h"
#include "bench/map_record.h"
#include "leveldb/db.h"
#include "platform/format.h"

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

double secondsSince(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

// CPU seconds of the whole process (every thread, the store's background tasks included):
// on a shared machine wall time also counts the other tenants, this does not.
double processCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// ---- data ----

struct kv {
  std::string key, value;
};

struct workload {
  const char* name;
  std::vector<kv> entries;
  std::vector<size_t> readOrder;  // a permutation of the entries
  int64_t bytes = 0;              // keys and values
  int64_t valueBytes = 0;

  void count() {
    for (auto& e : entries) bytes += int64_t(e.key.size() + e.value.size()), valueBytes += int64_t(e.value.size());
  }
};

std::vector<size_t> shuffled(size_t n, uint64_t seed) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
  return order;
}

const workload& maps() {
  static const workload w = [] {
    workload w{"maps", {}, {}};
    // Map ids as the game makes them: large negative numbers in no particular order.
    std::mt19937_64 rng(2024);
    std::set<int64_t> seen;
    for (int i = 0; w.entries.size() < 2000; i++) {
      int64_t id = -int64_t(rng() % (int64_t{1} << 36)) - 1;
      if (!seen.insert(id).second) continue;
      w.entries.push_back({platform::Sprintf("map_%d", id), bench::MapRecordLike(id, int(w.entries.size()))});
    }
    w.count();
    w.readOrder = shuffled(w.entries.size(), 7);
    return w;
  }();
  return w;
}

const workload& small() {
  static const workload w = [] {
    workload w{"small", {}, {}};
    std::mt19937_64 rng(42);
    auto randomBytes = [&](size_t n) {
      std::string s(n, '\0');
      for (size_t i = 0; i < n; i += 8) {
        uint64_t r = rng();
        for (size_t j = 0; j < 8 && i + j < n; j++) s[i + j] = char(r >> (8 * j));
      }
      return s;
    };
    std::set<std::string> seen;
    while (w.entries.size() < 200000) {
      std::string k = randomBytes(16);
      if (!seen.insert(k).second) continue;
      w.entries.push_back({std::move(k), randomBytes(100)});
    }
    w.count();
    w.readOrder = shuffled(w.entries.size(), 8);
    return w;
  }();
  return w;
}

// ---- folders ----

const fs::path& benchRoot() {
  static const fs::path root = [] {
    // TS_BENCH_STORE_DIR puts the stores elsewhere, for figures that include a real disk.
    const char* chosen = std::getenv("TS_BENCH_STORE_DIR");
    fs::path base = chosen && *chosen ? fs::path(chosen)
                    : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                   : fs::temp_directory_path();
    fs::path p = base / ("ts_bench_store_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// TS_BENCH_KEEP=1 keeps every store folder (and their LOG files) for a look afterwards.
bool keepFolders() {
  const char* keep = std::getenv("TS_BENCH_KEEP");
  return keep && *keep && std::string_view(keep) != "0";
}

int64_t folderBytes(const fs::path& dir) {
  int64_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) n += int64_t(e.file_size());
  }
  return n;
}

// ---- the stores behind one interface ----

// One store kind. write makes a new store in dir, puts every entry and closes it; open,
// get and close read it back. Failures come back as text (empty: success).
class store {
 public:
  virtual ~store() = default;
  virtual std::string write(const fs::path& dir, const std::vector<kv>& entries) = 0;
  virtual std::string open(const fs::path& dir) = 0;
  virtual std::string get(const std::string& key, std::string* value) = 0;
  virtual void close() = 0;
};

// The options of the tuned runs, as the summary prints them.
constexpr const char* kTunedOptions = "Filter = Bloom 10 bits/key, BlockCacheCapacity = 64 MiB";

class ours : public store {
 public:
  ours(leveldb::opt::Compression c, bool tuned) {
    o_.BlockSize = 16384, o_.Compression = c;
    if (tuned) {
      o_.Filter = std::make_shared<bench::bloomFilter>(10);
      o_.BlockCacheCapacity = int64_t{64} << 20;
    }
  }

  std::string write(const fs::path& dir, const std::vector<kv>& entries) override {
    leveldb::opt::Options o = o_;
    o.ErrorIfExist = true;
    auto [db, err] = leveldb::OpenFile(dir.string(), &o);
    if (err) return "open: " + err.message();
    for (auto& e : entries) {
      if (platform::Error perr = db->Put(e.key, e.value, nullptr)) return "put: " + perr.message();
    }
    if (platform::Error cerr = db->Close()) return "close: " + cerr.message();
    return {};
  }
  std::string open(const fs::path& dir) override {
    auto [db, err] = leveldb::OpenFile(dir.string(), &o_);
    if (err) return "reopen: " + err.message();
    db_ = std::move(db);
    return {};
  }
  std::string get(const std::string& key, std::string* value) override {
    if (platform::Error err = db_->Get(key, nullptr, value)) return "get: " + err.message();
    return {};
  }
  void close() override {
    if (db_) db_->Close().Ignore();  // a failed close of a store only read changes no figure
    db_.reset();
  }

 private:
  leveldb::opt::Options o_;
  std::unique_ptr<leveldb::DB> db_;
};

class sqlite : public store {
 public:
  ~sqlite() override { close(); }

  std::string write(const fs::path& dir, const std::vector<kv>& entries) override {
    fs::create_directories(dir);
    if (auto e = openDb(dir); !e.empty()) return e;
    if (auto e = exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID; BEGIN;");
        !e.empty()) {
      return e;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO kv(k, v) VALUES(?, ?)", -1, &st, nullptr) != SQLITE_OK) return fail("prepare");
    for (auto& e : entries) {
      sqlite3_bind_blob(st, 1, e.key.data(), int(e.key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(st, 2, e.value.data(), int(e.value.size()), SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_DONE) {
        sqlite3_finalize(st);
        return fail("insert");
      }
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (auto e = exec("COMMIT;"); !e.empty()) return e;
    if (sqlite3_close(db_) != SQLITE_OK) return fail("close");
    db_ = nullptr;
    return {};
  }
  std::string open(const fs::path& dir) override {
    if (auto e = openDb(dir); !e.empty()) return e;
    if (auto e = exec("PRAGMA synchronous=NORMAL;"); !e.empty()) return e;
    if (sqlite3_prepare_v2(db_, "SELECT v FROM kv WHERE k = ?", -1, &get_, nullptr) != SQLITE_OK) return fail("prepare");
    return {};
  }
  std::string get(const std::string& key, std::string* value) override {
    sqlite3_bind_blob(get_, 1, key.data(), int(key.size()), SQLITE_STATIC);
    if (sqlite3_step(get_) != SQLITE_ROW) {
      sqlite3_reset(get_);
      return fail("select");
    }
    const void* p = sqlite3_column_blob(get_, 0);
    value->assign(static_cast<const char*>(p), size_t(sqlite3_column_bytes(get_, 0)));
    sqlite3_reset(get_);
    return {};
  }
  void close() override {
    if (get_) sqlite3_finalize(get_);
    get_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  std::string openDb(const fs::path& dir) {
    if (sqlite3_open((dir / "kv.sqlite").c_str(), &db_) != SQLITE_OK) return fail("open");
    return {};
  }
  std::string exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string e = std::string("sqlite: ") + sql + ": " + (msg ? msg : "?");
      sqlite3_free(msg);
      return e;
    }
    return {};
  }
  std::string fail(const char* what) { return std::string("sqlite ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : "?"); }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
};

class lmdb : public store {
 public:
  ~lmdb() override { close(); }

  std::string write(const fs::path& dir, const std::vector<kv>& entries) override {
    fs::create_directories(dir);
    if (auto e = openEnv(dir, 0); !e.empty()) return e;
    MDB_txn* txn = nullptr;
    if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn)) return fail("txn_begin", rc);
    if (int rc = mdb_dbi_open(txn, nullptr, 0, &dbi_)) return fail("dbi_open", rc);
    for (auto& e : entries) {
      MDB_val k{e.key.size(), const_cast<char*>(e.key.data())};
      MDB_val v{e.value.size(), const_cast<char*>(e.value.data())};
      if (int rc = mdb_put(txn, dbi_, &k, &v, 0)) {
        mdb_txn_abort(txn);
        return fail("put", rc);
      }
    }
    if (int rc = mdb_txn_commit(txn)) return fail("commit", rc);
    close();
    return {};
  }
  std::string open(const fs::path& dir) override {
    if (auto e = openEnv(dir, MDB_RDONLY); !e.empty()) return e;
    if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_)) return fail("txn_begin", rc);
    if (int rc = mdb_dbi_open(read_, nullptr, 0, &dbi_)) return fail("dbi_open", rc);
    return {};
  }
  std::string get(const std::string& key, std::string* value) override {
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{};
    if (int rc = mdb_get(read_, dbi_, &k, &v)) return fail("get", rc);
    value->assign(static_cast<const char*>(v.mv_data), v.mv_size);
    return {};
  }
  void close() override {
    if (read_) mdb_txn_abort(read_);
    read_ = nullptr;
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
  }

 private:
  std::string openEnv(const fs::path& dir, unsigned flags) {
    if (int rc = mdb_env_create(&env_)) return fail("env_create", rc);
    // Address space only: the file grows with the pages written.
    if (int rc = mdb_env_set_mapsize(env_, size_t(4) << 30)) return fail("set_mapsize", rc);
    if (int rc = mdb_env_open(env_, dir.c_str(), flags, 0644)) return fail("env_open", rc);
    return {};
  }
  static std::string fail(const char* what, int rc) { return std::string("lmdb ") + what + ": " + mdb_strerror(rc); }

  MDB_env* env_ = nullptr;
  MDB_txn* read_ = nullptr;
  MDB_dbi dbi_ = 0;
};

// ---- runs and figures ----

struct figures {
  double writeS = 0, openS = 0, readS = 0;
  double writeCpu = 0, readCpu = 0;  // process CPU seconds of writing, of reopening and reading
  int64_t diskBytes = 0;
};

// Best iteration per phase, by workload and store, for the summary.
std::map<std::string, std::map<std::string, figures>>& results() {
  static std::map<std::string, std::map<std::string, figures>> r;
  return r;
}

const char* const kStores[] = {"ours-deflate", "ours-none", "sqlite", "lmdb", "ours-deflate-tuned", "ours-none-tuned"};

std::unique_ptr<store> makeStore(int kind) {
  switch (kind) {
    case 0: return std::make_unique<ours>(leveldb::opt::CompressionDefault, false);  // raw DEFLATE
    case 1: return std::make_unique<ours>(leveldb::opt::CompressionNone, false);
    case 2: return std::make_unique<sqlite>();
    case 3: return std::make_unique<lmdb>();
    case 4: return std::make_unique<ours>(leveldb::opt::CompressionDefault, true);
    default: return std::make_unique<ours>(leveldb::opt::CompressionNone, true);
  }
}

void runWorkload(benchmark::State& state, const workload& w, int kind) {
  const char* name = kStores[kind];
  figures best{1e300, 1e300, 1e300, 1e300, 1e300, 0};
  int n = 0;
  for (auto _ : state) {
    fs::path dir = benchRoot() / platform::Sprintf("%s-%s-%d", w.name, name, n++);
    fs::remove_all(dir);
    auto s = makeStore(kind);

    auto t0 = clk::now();
    double c0 = processCpu();
    if (std::string e = s->write(dir, w.entries); !e.empty()) return state.SkipWithError(e.c_str());
    double writeS = secondsSince(t0);
    double writeCpu = processCpu() - c0;
    int64_t disk = folderBytes(dir);

    t0 = clk::now();
    c0 = processCpu();
    if (std::string e = s->open(dir); !e.empty()) return state.SkipWithError(e.c_str());
    double openS = secondsSince(t0);
    t0 = clk::now();
    std::string v;
    int64_t got = 0;
    for (size_t i : w.readOrder) {
      if (std::string e = s->get(w.entries[i].key, &v); !e.empty()) return state.SkipWithError(e.c_str());
      got += int64_t(v.size());
      benchmark::DoNotOptimize(v.data());
    }
    double readS = secondsSince(t0);
    double readCpu = processCpu() - c0;
    s->close();
    if (got != w.valueBytes) return state.SkipWithError("lookups returned the wrong amount of bytes");
    if (!keepFolders()) fs::remove_all(dir);

    state.SetIterationTime(writeS + openS + readS);
    best.writeS = std::min(best.writeS, writeS);
    best.openS = std::min(best.openS, openS);
    best.readS = std::min(best.readS, readS);
    best.writeCpu = std::min(best.writeCpu, writeCpu);
    best.readCpu = std::min(best.readCpu, readCpu);
    best.diskBytes = disk;  // the same input makes the same files every time
  }
  double mb = double(w.bytes) / 1e6, ops = double(w.entries.size());
  state.counters["write_s"] = best.writeS;
  state.counters["write_MB/s"] = mb / best.writeS;
  state.counters["open_ms"] = best.openS * 1e3;
  state.counters["read_s"] = best.readS;
  state.counters["read_MB/s"] = mb / best.readS;
  state.counters["get_us"] = best.readS / ops * 1e6;
  state.counters["put_us"] = best.writeS / ops * 1e6;
  state.counters["disk_MB"] = double(best.diskBytes) / 1e6;
  state.counters["write_cpu_s"] = best.writeCpu;
  state.counters["read_cpu_s"] = best.readCpu;
  results()[w.name][name] = best;
}

// BM_StoreMaps/<store> and BM_StoreSmall/<store>, three fresh stores each. The maps
// workload runs tuned only uncompressed (its read goal); small runs both tuned.
void registerBenchmarks() {
  for (int kind : {0, 1, 2, 3, 5}) {
    benchmark::RegisterBenchmark((std::string("BM_StoreMaps/") + kStores[kind]).c_str(),
                                 [kind](benchmark::State& s) { runWorkload(s, maps(), kind); })
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  for (int kind = 0; kind < 6; kind++) {
    benchmark::RegisterBenchmark((std::string("BM_StoreSmall/") + kStores[kind]).c_str(),
                                 [kind](benchmark::State& s) { runWorkload(s, small(), kind); })
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

// ---- summary ----

void printSummary() {
  auto& r = results();
  if (r.empty()) return;
  std::printf("\nStore folders under %s. Best of each phase; ratio = ours / peer (time: below 1 is faster).\n",
              benchRoot().parent_path().c_str());
  for (auto& [wname, stores] : r) {
    const workload& w = wname == "maps" ? maps() : small();
    double mb = double(w.bytes) / 1e6, ops = double(w.entries.size());
    std::printf("\n%s: %zu entries, %.1f MB of keys and values\n", wname.c_str(), w.entries.size(), mb);
    std::printf("  %-13s %9s %10s %9s %9s %9s %10s %9s %9s %10s\n", "store", "write s", "write MB/s", "put us",
                "write cpu", "open ms", "read s", "get us", "read cpu", "disk MB");
    for (auto& [sname, f] : stores) {
      std::printf("  %-13s %9.3f %10.1f %9.2f %9.3f %9.1f %10.4f %9.2f %9.3f %10.2f\n", sname.c_str(), f.writeS,
                  mb / f.writeS, f.writeS / ops * 1e6, f.writeCpu, f.openS * 1e3, f.readS, f.readS / ops * 1e6,
                  f.readCpu, double(f.diskBytes) / 1e6);
    }
    for (const char* o : {"ours-deflate", "ours-none", "ours-deflate-tuned", "ours-none-tuned"}) {
      if (!stores.count(o)) continue;
      for (const char* p : {"sqlite", "lmdb"}) {
        if (!stores.count(p)) continue;
        auto& a = stores[o];
        auto& b = stores[p];
        std::printf("  %-13s vs %-7s write %.2fx  read %.2fx  open+read %.2fx  disk %.2fx\n", o, p, a.writeS / b.writeS,
                    a.readS / b.readS, (a.openS + a.readS) / (b.openS + b.readS),
                    double(a.diskBytes) / double(b.diskBytes));
      }
    }
  }

  // The goals, where every store they name was run.
  auto have = [&](const char* wl, std::initializer_list<const char*> names) {
    if (!r.count(wl)) return false;
    for (auto n : names) {
      if (!r[wl].count(n)) return false;
    }
    return true;
  };
  auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
  std::printf("\ngoals (tuned: %s):\n", kTunedOptions);
  if (have("maps", {"ours-none", "ours-deflate", "sqlite", "lmdb"})) {
    auto& m = r["maps"];
    double fastestWrite = std::min(m["sqlite"].writeS, m["lmdb"].writeS);
    double fastestRead = std::min(m["sqlite"].readS, m["lmdb"].readS);
    int64_t smallestDisk = std::min(m["sqlite"].diskBytes, m["lmdb"].diskBytes);
    std::printf("  maps, none: write <= faster peer's        %.3f s vs %.3f s: %s\n", m["ours-none"].writeS, fastestWrite,
                verdict(m["ours-none"].writeS <= fastestWrite));
    std::printf("  maps, none: read <= 1.5x faster peer's    %.4f s vs %.4f s (%.2fx): %s\n", m["ours-none"].readS,
                fastestRead, m["ours-none"].readS / fastestRead, verdict(m["ours-none"].readS <= 1.5 * fastestRead));
    if (m.count("ours-none-tuned")) {
      std::printf("  maps, none, tuned: read <= 1.5x faster's  %.4f s vs %.4f s (%.2fx): %s\n",
                  m["ours-none-tuned"].readS, fastestRead, m["ours-none-tuned"].readS / fastestRead,
                  verdict(m["ours-none-tuned"].readS <= 1.5 * fastestRead));
    }
    std::printf("  maps, deflate: disk <= 1/4 smaller peer's %.2f MB vs %.2f MB (%.3fx): %s\n",
                double(m["ours-deflate"].diskBytes) / 1e6, double(smallestDisk) / 1e6,
                double(m["ours-deflate"].diskBytes) / double(smallestDisk),
                verdict(m["ours-deflate"].diskBytes * 4 <= smallestDisk));
  }
  if (have("small", {"ours-deflate", "sqlite", "lmdb"})) {
    auto& s = r["small"];
    std::printf("  small (default options): write <= lmdb's  %.3f s vs %.3f s: %s\n", s["ours-deflate"].writeS,
                s["lmdb"].writeS, verdict(s["ours-deflate"].writeS <= s["lmdb"].writeS));
    std::printf("  small (default options): get < sqlite's   %.2f us vs %.2f us: %s\n",
                s["ours-deflate"].readS / double(small().entries.size()) * 1e6,
                s["sqlite"].readS / double(small().entries.size()) * 1e6,
                verdict(s["ours-deflate"].readS < s["sqlite"].readS));
    for (const char* o : {"ours-none", "ours-deflate-tuned", "ours-none-tuned"}) {
      if (!s.count(o)) continue;
      std::printf("  small, %-18s get < sqlite's  %.2f us vs %.2f us: %s\n", o,
                  s[o].readS / double(small().entries.size()) * 1e6,
                  s["sqlite"].readS / double(small().entries.size()) * 1e6, verdict(s[o].readS < s["sqlite"].readS));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("store folders under %s%s\n", benchRoot().parent_path().c_str(),
              benchRoot().parent_path() == "/dev/shm" ? " (tmpfs: no disk in the figures)" : "");
  benchmark::RunSpecifiedBenchmarks();
  printSummary();
  benchmark::Shutdown();
  if (keepFolders()) {
    std::printf("store folders kept in %s\n", benchRoot().c_str());
  } else {
    fs::remove_all(benchRoot());
  }
  return 0;
}

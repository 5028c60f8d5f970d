// The tilestamp program end to end against the floor of what its job costs, in one run.
//
// The job: 1,000 tiles of a dithered picture (bench::DitheredTile) stamped by the real
// binary into a fresh copy of the sample world (tools/sample_world.h) with --rec, so that
// the whole cost is the map records: reading the tiles, writing 1,000 records of 65.6 KB
// through the journal, flushing and compacting tables, closing the world.
//
// The floor, measured in the same run on the same tile bytes: the tile files read (as the
// tool reads them), raw DEFLATE at level 5 with platform::Deflater of the tiles cut into
// 16 KiB blocks (the store's block size and compressor), then one write of the compressed
// result to a file and a final sync. No store can write the records with less work.
//
// Reported per iteration (each on a fresh copy): the tool's wall time (the benchmark's
// time), the floor's wall time, their ratio (goal: 1.3 or less), both CPU times (the
// tool's includes every thread of the child; other tenants of a shared machine do not
// inflate it), the tool's peak resident memory (the benchmark keeps no tile in memory when
// it starts the tool, whose peak would otherwise include its parent's pages), and the
// world's size on disk after the run
// beside the tiles' own size. The folders live under $TS_BENCH_DIR when it is set, else
// in the temp folder (a real disk: the syncs count). Run: scripts/bench BM_Tilestamp, or
// build/<tree>/bench/bench_tilestamp (TS_BENCH_KEEP=1 keeps the folders).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/picture.h"
#include "platform/compress.h"
#include "platform/file.h"
#include "platform/format.h"
#include "tools/sample_world.h"

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

constexpr int kTiles = 1000;
constexpr size_t kBlock = 16384;

double secondsSince(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

double processCpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

fs::path benchRoot() {
  static const fs::path root = [] {
    const char* env = std::getenv("TS_BENCH_DIR");
    fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
    fs::path r = base / ("bench_tilestamp_" + std::to_string(::getpid()));
    fs::remove_all(r);
    fs::create_directories(r);
    return r;
  }();
  return root;
}

// The inputs, made once: the sample world to copy, the tile files and their manifest.
struct inputs {
  fs::path world, manifest;
  std::vector<std::string> tiles;  // the tile files
};

const inputs& input() {
  static const inputs in = [] {
    inputs r;
    r.world = benchRoot() / "sample";
    if (auto err = tools::MakeSampleWorld(r.world.string())) {
      std::fprintf(stderr, "sample world: %s\n", err.message().c_str());
      std::exit(1);
    }
    fs::create_directories(benchRoot() / "tiles");
    std::string json = "[";
    for (int i = 0; i < kTiles; i++) {
      std::vector<uint8_t> t = bench::DitheredTile(i);
      std::string path = (benchRoot() / "tiles" / (std::to_string(i) + ".raw")).string();
      r.tiles.push_back(path);
      if (auto err = platform::WriteFile(path, std::string_view(reinterpret_cast<const char*>(t.data()), t.size()), 0644)) {
        std::fprintf(stderr, "tile: %s\n", err.message().c_str());
        std::exit(1);
      }
      json += platform::Sprintf("%s{\"mapId\": %d, \"raw\": %q, \"name\": \"bench %d\"}", i ? "," : "", 1000000 + i,
                                path, i);
    }
    r.manifest = benchRoot() / "manifest.json";
    if (auto err = platform::WriteFile(r.manifest.string(), json + "]", 0644)) std::exit(1);
    return r;
  }();
  return in;
}

struct diskUse {
  uint64_t bytes = 0;      // file sizes
  uint64_t allocated = 0;  // blocks the file system gave them
};

diskUse sizeOf(const fs::path& dir) {
  diskUse d;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0) {
      d.bytes += uint64_t(st.st_size);
      d.allocated += uint64_t(st.st_blocks) * 512;
    }
  }
  return d;
}

struct childRun {
  int status = -1;
  double cpu = 0;        // user + system seconds of the child and its threads
  long maxRssKiB = 0;    // peak resident set
};

// Runs tilestamp <world> <template> <manifest> --rec with its output discarded.
childRun runTool(const fs::path& world) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    std::string w = world.string(), m = input().manifest.string(), t(tools::kSampleTemplateKey);
    char rec[] = "--rec";
    char* argv[] = {const_cast<char*>(TILESTAMP_BIN), w.data(), t.data(), m.data(), rec, nullptr};
    ::execv(TILESTAMP_BIN, argv);
    ::_exit(127);
  }
  childRun r;
  int status = 0;
  struct rusage ru {};
  if (pid > 0 && ::wait4(pid, &status, 0, &ru) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.maxRssKiB = ru.ru_maxrss;
  }
  return r;
}

// The floor: the tiles read, DEFLATE level 5 of them in 16 KiB blocks, one write, one
// sync. Returns the compressed size.
size_t floorRun(const fs::path& out) {
  std::vector<uint8_t> tiles;
  tiles.reserve(input().tiles.size() * bench::kTileBytes);
  for (const std::string& path : input().tiles) {
    auto [bytes, err] = platform::ReadFile(path);
    if (err) std::exit(1);
    tiles.insert(tiles.end(), bytes.begin(), bytes.end());
  }
  platform::Deflater deflater(5);
  std::vector<uint8_t> packed;
  packed.reserve(tiles.size());
  std::vector<uint8_t> buf(deflater.Bound(kBlock));
  for (size_t off = 0; off < tiles.size(); off += kBlock) {
    size_t n = std::min(kBlock, tiles.size() - off);
    auto [len, err] = deflater.Compress(tiles.data() + off, n, buf.data(), buf.size());
    if (err) std::exit(1);
    packed.insert(packed.end(), buf.begin(), buf.begin() + std::ptrdiff_t(len));
  }
  auto [f, err] = platform::OpenForWrite(out.string(), 0644, platform::WriteMode::Truncate);
  if (err || f.Write(packed.data(), packed.size()).err || f.Sync() || f.Close()) {
    std::fprintf(stderr, "floor: cannot write %s\n", out.c_str());
    std::exit(1);
  }
  return packed.size();
}

void BM_Tilestamp1000Tiles(benchmark::State& state) {
  const inputs& in = input();
  double toolWall = 0, toolCpu = 0, floorWall = 0, floorCpu = 0;
  long peakKiB = 0;
  diskUse world;
  size_t floorBytes = 0;
  int runs = 0;
  for (auto _ : state) {
    fs::path w = benchRoot() / "run";
    fs::remove_all(w);
    fs::copy(in.world, w, fs::copy_options::recursive);

    auto t0 = clk::now();
    childRun r = runTool(w);
    double wall = secondsSince(t0);
    if (r.status != 0) {
      state.SkipWithError("tilestamp failed");
      return;
    }
    state.SetIterationTime(wall);
    toolWall += wall;
    toolCpu += r.cpu;
    peakKiB = std::max(peakKiB, r.maxRssKiB);
    world = sizeOf(w);

    double c0 = processCpu();
    auto f0 = clk::now();
    floorBytes = floorRun(benchRoot() / "floor.bin");
    floorWall += secondsSince(f0);
    floorCpu += processCpu() - c0;
    runs++;
  }
  state.counters["floor_s"] = floorWall / runs;
  state.counters["ratio"] = toolWall / floorWall;
  state.counters["tool_cpu_s"] = toolCpu / runs;
  state.counters["floor_cpu_s"] = floorCpu / runs;
  state.counters["cpu_ratio"] = toolCpu / floorCpu;
  state.counters["peak_rss_MiB"] = double(peakKiB) / 1024;
  state.counters["world_MB"] = double(world.bytes) / 1e6;
  state.counters["world_alloc_MB"] = double(world.allocated) / 1e6;
  state.counters["floor_MB"] = double(floorBytes) / 1e6;
  state.counters["tiles_MB"] = double(in.tiles.size() * bench::kTileBytes) / 1e6;
}
BENCHMARK(BM_Tilestamp1000Tiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("folders under %s\n", benchRoot().c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // TS_BENCH_KEEP=1 leaves the inputs and the last run's world for a closer look.
  const char* keep = std::getenv("TS_BENCH_KEEP");
  if (!keep || std::string(keep) != "1") fs::remove_all(benchRoot());
  return 0;
}

// tilestamp-studio's speed goals, each beside what it is measured against:
//
//   BM_StudioPageReady        start on a folder of 20 worlds until the page, its script and
//                             the world list have answered (goal: within 1 s)
//   BM_StudioPreview12MP      POST /api/preview of a 4000 × 3000 JPEG photograph onto 6 × 4
//                             maps (goal: within 1 s)
//   BM_StampCommandLine       100 maps (10 × 10) the command-line way, in process: the tiles
//                             and manifest (tools::MakeTiles with --world), then the run
//                             (tilestamp::Run --box)
//   BM_StampStudio            the same picture and grid through POST /api/worlds/<id>/stamp
//                             without a backup, until the job is over (goal: at most 1.1 ×
//                             BM_StampCommandLine; the studio's job also verifies the world
//                             and reads the maps back)
//   BM_CopyWorld100MB         a 100 MB world folder copied file by file with
//                             std::filesystem::copy (the kernel copies: no byte passes
//                             through the process)
//   BM_ReadWriteWorld100MB    the same copy with each file read whole and written whole
//   BM_BackupWorld100MB       the same world backed up as a .mcworld (goal: at most 1.5 ×
//                             the copy; the archive also reads every byte into the process
//                             for its CRC-32)
//
// Every iteration works on a fresh copy of its world (set up outside the timing). The
// folders live under $TS_BENCH_DIR when it is set, else in the temp folder. Run:
// scripts/bench 'BM_Studio|BM_Stamp|World100MB'.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/format.h"
#include "studio/backup.h"
#include "studio/server.h"
#include "studio/worlds.h"
#include "tilestamp/bedrock.h"
#include "tilestamp/run.h"
#include "tools/image.h"
#include "tools/sample_world.h"
#include "tools/tiles.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kToken = "bench";

fs::path benchRoot() {
  static const fs::path root = [] {
    const char* env = std::getenv("TS_BENCH_DIR");
    fs::path r = fs::path(env && *env ? env : fs::temp_directory_path().string()) / "ts_bench_studio";
    fs::remove_all(r);
    fs::create_directories(r);
    return r;
  }();
  return root;
}

// The sample world, made once, copied for each use.
fs::path sampleWorld() {
  static const fs::path w = [] {
    fs::path p = benchRoot() / "sample";
    if (auto err = tools::MakeSampleWorld(p.string())) std::abort();
    return p;
  }();
  return w;
}

void freshCopy(const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(sampleWorld(), to, fs::copy_options::recursive);
}

std::string encodePng(const tools::Image& img) {
  auto [png, err] = tools::EncodePng(img);
  if (err) std::abort();
  return png;
}

struct Served {
  studio::Studio s;
  httplib::Client c;
  explicit Served(studio::StudioOptions o) : s(std::move(o)), c("127.0.0.1", (start(), s.port())) {
    c.set_default_headers({{"X-Tilestamp-Token", kToken}});
    c.set_read_timeout(600, 0);
  }
  void start() {
    if (auto err = s.Start()) std::abort();
  }
};

studio::StudioOptions options(const fs::path& worlds) {
  studio::StudioOptions o;
  o.worldFolders = {worlds.string()};
  o.backups = (benchRoot() / "backups").string();
  o.token = kToken;
  o.workDir = (benchRoot() / "work").string();
  return o;
}

void BM_StudioPageReady(benchmark::State& state) {
  fs::path worlds = benchRoot() / "twenty";
  for (int i = 0; i < 20; i++) freshCopy(worlds / platform::Sprintf("world%02d", i));
  for (auto _ : state) {
    Served sv(options(worlds));
    auto page = sv.c.Get("/");
    auto script = sv.c.Get("/app.js");
    auto list = sv.c.Get("/api/worlds");
    if (!page || !script || !list || list->status != 200) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(list->body.size());
  }
}
BENCHMARK(BM_StudioPageReady)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudioPreview12MP(benchmark::State& state) {
  tools::Image photo = tools::FitImage(tools::SamplePicture(), 4000, 3000, tools::FitMode::Stretch);
  // A photograph is opaque, and its sensor noise keeps the JPEG at a photograph's size.
  std::mt19937 noise(3);
  for (size_t i = 0; i < photo.rgba.size(); i++) {
    photo.rgba[i] = i % 4 == 3 ? 255 : uint8_t(std::clamp(int(photo.rgba[i]) + int(noise() % 17) - 8, 0, 255));
  }
  std::string jpeg;
  stbi_write_jpg_to_func([](void* ctx, void* data, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(n)); },
                         &jpeg, photo.width, photo.height, 4, photo.rgba.data(), 90);
  fs::path worlds = benchRoot() / "none";
  fs::create_directories(worlds);
  Served sv(options(worlds));
  httplib::MultipartFormDataItems form = {
      {"picture", jpeg, "photo.jpg", "image/jpeg"}, {"grid", "6x4", "", ""}, {"fit", "fill", "", ""}};
  for (auto _ : state) {
    auto res = sv.c.Post("/api/preview", form);
    if (!res || res->status != 200) state.SkipWithError("preview failed");
  }
  state.counters["jpeg_MB"] = double(jpeg.size()) / 1e6;
}
BENCHMARK(BM_StudioPreview12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& stampPicture() {
  static const std::string png = encodePng(tools::SamplePicture());
  return png;
}

void BM_StampCommandLine(benchmark::State& state) {
  fs::path dir = benchRoot() / "cli";
  fs::path world = dir / "world", picture = dir / "picture.png", tiles = dir / "tiles";
  for (auto _ : state) {
    state.PauseTiming();
    freshCopy(world);
    fs::remove_all(tiles);
    if (platform::WriteFile(picture.string(), stampPicture(), 0644)) std::abort();
    state.ResumeTiming();
    tools::TilesOptions o;
    o.image = picture.string();
    o.outDir = tiles.string();
    o.cols = o.rows = 10;
    o.world = world.string();
    o.name = "bench";
    std::ostringstream out;
    if (auto err = tools::MakeTiles(o, out, nullptr)) state.SkipWithError(err.message().c_str());
    std::ostringstream run;
    tilestamp::Run({world.string(), "map_-1", (tiles / "manifest.json").string(), "--box"}, tilestamp::OpenBedrockWorld, run);
    if (run.str().find("done 100/100") == std::string::npos) state.SkipWithError("the run did not stamp 100 maps");
  }
}
BENCHMARK(BM_StampCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StampStudio(benchmark::State& state) {
  fs::path worlds = benchRoot() / "studio";
  fs::path world = worlds / "world";
  freshCopy(world);
  Served sv(options(worlds));
  std::string id = studio::WorldId(world.string());
  httplib::MultipartFormDataItems form = {{"picture", stampPicture(), "picture.png", "image/png"},
                                          {"grid", "10x10", "", ""}, {"fit", "fit", "", ""},
                                          {"name", "bench", "", ""}, {"box", "true", "", ""},
                                          {"backup", "false", "", ""}};
  for (auto _ : state) {
    state.PauseTiming();
    freshCopy(world);
    state.ResumeTiming();
    auto res = sv.c.Post(("/api/worlds/" + id + "/stamp").c_str(), form);
    if (!res || res->status != 202) {
      state.SkipWithError("stamp refused");
      break;
    }
    std::string job = nlohmann::json::parse(res->body)["job"];
    sv.c.Get(("/api/jobs/" + job + "/events").c_str(), [](const char*, size_t) { return true; });
    auto done = sv.c.Get(("/api/jobs/" + job).c_str());
    if (!done || nlohmann::json::parse(done->body)["state"] != "done") state.SkipWithError("the stamp failed");
  }
}
BENCHMARK(BM_StampStudio)->Unit(benchmark::kMillisecond)->UseRealTime();

// A world folder of about 100 MB: level.dat, and 25 table files of 4 MiB of random bytes
// (as incompressible as the store's compressed blocks) with a journal beside them.
fs::path bigWorld() {
  static const fs::path w = [] {
    fs::path p = benchRoot() / "big";
    fs::create_directories(p / "db");
    std::mt19937_64 rng(7);
    std::string block(4 << 20, '\0');
    auto fill = [&] {
      for (size_t i = 0; i + 8 <= block.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&block[i], &v, 8);
      }
    };
    for (int i = 0; i < 25; i++) {
      fill();
      if (platform::WriteFile((p / platform::Sprintf("db/%06d.ldb", i + 10)).string(), block, 0644)) std::abort();
    }
    fill();
    if (platform::WriteFile((p / "db/000040.log").string(), block.substr(0, 1 << 20), 0644)) std::abort();
    fs::copy(sampleWorld() / "level.dat", p / "level.dat");
    fs::copy(sampleWorld() / "db" / "CURRENT", p / "db" / "CURRENT");
    return p;
  }();
  return w;
}

void BM_CopyWorld100MB(benchmark::State& state) {
  fs::path from = bigWorld(), to = benchRoot() / "big-copy";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
    fs::copy(from, to, fs::copy_options::recursive);
  }
}
BENCHMARK(BM_CopyWorld100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWriteWorld100MB(benchmark::State& state) {
  fs::path from = bigWorld(), to = benchRoot() / "big-rw";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
    for (auto& e : fs::recursive_directory_iterator(from)) {
      fs::path target = to / fs::relative(e.path(), from);
      if (e.is_directory()) {
        fs::create_directories(target);
        continue;
      }
      fs::create_directories(target.parent_path());
      auto [data, err] = platform::ReadFile(e.path().string());
      if (err || platform::WriteFile(target.string(), data, 0644)) state.SkipWithError("copy failed");
    }
  }
}
BENCHMARK(BM_ReadWriteWorld100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackupWorld100MB(benchmark::State& state) {
  fs::path from = bigWorld(), to = benchRoot() / "big-backups";
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(to);
    state.ResumeTiming();
    auto [b, err] = studio::WriteBackup(from.string(), to.string());
    if (err) state.SkipWithError(err.message().c_str());
    bytes = b.bytes;
  }
  state.counters["backup_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_BackupWorld100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Benchmarks of the NBT codec on the two records the tool handles: a map record (a 65,536-byte
// colour array and a dozen small tags) and a player record of about 25 KB (an inventory of 36
// item compounds with nested tags, ender chest, armour, attributes).
//
// Goals: map-record decode at 2 GB/s of input or more; player-record decode and encode each
// under 25 µs. The player record is decoded three ways: into a heap tree (one allocation per
// container), into an nbt::Arena over a reused buffer (the goal's figure), and into a fresh
// nbt::Arena each time. BM_FixturePlayerDecodeArena decodes the real player record of the
// fixture world when the fixtures are present. BM_PlayerRecordTreeCopy shows what copying and
// freeing the same tree on the heap costs without any parsing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <optional>

#include <filesystem>

#include "leveldb/batch.h"
#include "leveldb/journal/journal.h"
#include "nbt/arena.h"
#include "platform/file.h"
#include "nbt/decoder.h"
#include "nbt/encoder.h"

namespace {

using namespace nbt;

Compound mapRecord() {
  Compound m;
  std::vector<uint8_t> colors(65536);
  for (size_t i = 0; i < colors.size(); i++) colors[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 31);
  m.set("colors", ByteArray{std::move(colors)});
  m.set("decorations", List{});
  m.set("dimension", uint8_t{0});
  m.set("fullyExplored", uint8_t{1});
  m.set("height", int16_t{128});
  m.set("mapId", int64_t{-8589934435});
  m.set("mapLocked", uint8_t{1});
  m.set("parentMapId", int64_t{-1});
  m.set("scale", uint8_t{0});
  m.set("unlimitedTracking", uint8_t{0});
  m.set("width", int16_t{128});
  m.set("xCenter", int32_t{-1024});
  m.set("zCenter", int32_t{2048});
  return m;
}

Compound item(int slot, bool full) {
  Compound it;
  it.set("Count", uint8_t(full ? 1 + slot % 64 : 0));
  it.set("Damage", int16_t(slot % 3));
  it.set("Name", std::string(full ? "minecraft:filled_map" : ""));
  it.set("Slot", uint8_t(slot));
  it.set("WasPickedUp", uint8_t{0});
  if (!full) return it;
  Compound tag;
  tag.set("map_uuid", int64_t{-8589934435} - slot);
  tag.set("map_name_index", int32_t{slot});
  tag.set("RepairCost", int32_t{0});
  Compound display;
  display.set("Name", std::string("Map art tile number ") + std::to_string(slot));
  display.set("Lore", List{{std::string("row 3, column 7"), std::string("made with tilestamp"),
                             std::string("batch of 2024-05-01")}});
  tag.set("display", std::move(display));
  List ench;
  for (int e = 0; e < 3; e++) {
    Compound en;
    en.set("id", int16_t(e + 9));
    en.set("lvl", int16_t(e + 1));
    ench.items.push_back(std::move(en));
  }
  tag.set("ench", std::move(ench));
  it.set("tag", std::move(tag));
  Compound block;
  block.set("name", std::string("minecraft:shulker_box"));
  Compound states;
  states.set("color", std::string("light_blue"));
  states.set("facing_direction", int32_t{slot % 6});
  block.set("states", std::move(states));
  block.set("version", int32_t{18100737});
  it.set("Block", std::move(block));
  it.set("CanPlaceOn", List{{std::string("minecraft:stone"), std::string("minecraft:dirt")}});
  it.set("CanDestroy", List{});
  return it;
}

Compound playerRecord() {
  Compound p;
  List inv;
  for (int s = 0; s < 36; s++) inv.items.push_back(item(s, s % 5 != 4));
  p.set("Inventory", std::move(inv));
  List ender;
  for (int s = 0; s < 27; s++) ender.items.push_back(item(s, s % 3 == 0));
  p.set("EnderChestInventory", std::move(ender));
  List armor;
  for (int s = 0; s < 4; s++) armor.items.push_back(item(s, s < 2));
  p.set("Armor", std::move(armor));
  p.set("Offhand", List{{item(0, false)}});
  p.set("Mainhand", List{{item(0, true)}});
  List attrs;
  const char* names[] = {"minecraft:health", "minecraft:movement", "minecraft:underwater_movement",
                         "minecraft:lava_movement", "minecraft:absorption", "minecraft:luck",
                         "minecraft:follow_range", "minecraft:attack_damage", "minecraft:player.hunger",
                         "minecraft:player.saturation", "minecraft:player.exhaustion", "minecraft:player.level",
                         "minecraft:player.experience"};
  for (const char* n : names) {
    Compound a;
    a.set("Base", 20.0f);
    a.set("Current", 20.0f);
    a.set("DefaultMax", 20.0f);
    a.set("DefaultMin", 0.0f);
    a.set("Max", 20.0f);
    a.set("Min", 0.0f);
    a.set("Name", std::string(n));
    attrs.items.push_back(std::move(a));
  }
  p.set("Attributes", std::move(attrs));
  p.set("Pos", List{{12.5f, 64.0f, -310.25f}});
  p.set("Rotation", List{{90.0f, 0.0f}});
  p.set("Motion", List{{0.0f, -0.0784f, 0.0f}});
  p.set("UniqueID", int64_t{-4294967295});
  p.set("DimensionId", int32_t{0});
  p.set("PlayerGameMode", int32_t{1});
  p.set("SelectedInventorySlot", int32_t{0});
  p.set("XpSeed", int32_t{123456});
  p.set("identifier", std::string("minecraft:player"));
  p.set("definitions", List{{std::string("+minecraft:player"), std::string("+")}});
  Compound abilities;
  for (const char* n : {"attackmobs", "attackplayers", "build", "mine", "doorsandswitches", "opencontainers",
                        "flying", "instabuild", "invulnerable", "mayfly", "op", "teleport"}) {
    abilities.set(n, uint8_t{1});
  }
  abilities.set("flySpeed", 0.05f);
  abilities.set("walkSpeed", 0.1f);
  p.set("abilities", std::move(abilities));
  return p;
}

std::string encoded(const Compound& c) {
  auto [bytes, err] = MarshalEncoding(c);
  if (err) {
    std::fprintf(stderr, "bench nbt: encode: %s\n", err.message().c_str());
    std::abort();
  }
  return bytes;
}

void decodeBench(benchmark::State& state, const Compound& src) {
  const std::string bytes = encoded(src);
  for (auto _ : state) {
    Compound c;
    platform::Error err = UnmarshalEncoding(bytes, c);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}

// The same into an nbt::Arena, the way the tool decodes the player record: every container
// is a pointer bump in the arena, and the whole tree is released at once. `reuse` gives the
// arena the same 1 MiB buffer each time (a program decoding record after record); without
// it each decode takes fresh blocks from the heap (256 KiB, then doubling).
void decodeArenaBench(benchmark::State& state, const Compound& src, bool reuse) {
  const std::string bytes = encoded(src);
  std::vector<std::byte> block(reuse ? 1 << 20 : 0);
  for (auto _ : state) {
    std::optional<Arena> arena;
    if (reuse) arena.emplace(block);
    else arena.emplace();
    platform::Error err = UnmarshalEncoding(bytes, arena->root());
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(arena->root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}

void encodeBench(benchmark::State& state, const Compound& src) {
  size_t n = 0;
  for (auto _ : state) {
    auto [bytes, err] = MarshalEncoding(src);
    if (err) state.SkipWithError(err.message().c_str());
    n = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["record_bytes"] = static_cast<double>(n);
}

// The real player record of the minigame fixture world (25,077 bytes), taken from the
// world's journal at run time; empty when the fixtures are absent. Reading the journal runs
// the accelerated CRC first, so this figure also shows whether the CRC leaves vector state
// behind that slows later code (it did: the decode ran at half speed, 30-36 µs).
std::string fixturePlayer() {
  namespace fs = std::filesystem;
  class stringSource final : public platform::Reader {
   public:
    explicit stringSource(std::string_view s) : s_(s) {}
    platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
      if (s_.empty()) return {0, platform::ErrEOF};
      n = std::min(n, s_.size());
      std::memcpy(buf, s_.data(), n);
      s_.remove_prefix(n);
      return {n, {}};
    }

   private:
    std::string_view s_;
  };
  std::string player;
  const fs::path db = fs::path(TS_FIXTURES) / "worlds" / "minigame" / "db";
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(db, ec)) {
    if (f.path().extension() != ".log") continue;
    auto [log, err] = platform::ReadFile(f.path().string());
    if (err) continue;
    stringSource src(log);
    leveldb::journal::Reader r(&src, nullptr, false, true);
    for (;;) {
      auto [rec, nerr] = r.Next();
      if (nerr) break;
      std::string batch;
      uint8_t buf[4096];
      for (;;) {
        auto [n, rerr] = rec.Read(buf, sizeof buf);
        batch.append(reinterpret_cast<const char*>(buf), n);
        if (rerr) break;
      }
      if (batch.size() < 12) continue;
      std::string_view records = std::string_view(batch).substr(12);
      (void)leveldb::decodeBatch(records, [&](size_t, const leveldb::batchIndex& x) {
        if (x.k(records) == "~local_player" && x.valueLen > 0) player = std::string(x.v(records));
        return platform::Error();
      });
    }
  }
  return player;
}

void BM_FixturePlayerDecodeArena(benchmark::State& state) {
  const std::string bytes = fixturePlayer();
  if (bytes.empty()) {
    state.SkipWithError("no ~local_player in " TS_FIXTURES "/worlds/minigame/db (fixtures absent)");
    return;
  }
  std::vector<std::byte> block(1 << 20);
  for (auto _ : state) {
    Arena arena(block);
    platform::Error err = UnmarshalEncoding(bytes, arena.root());
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(arena.root());
  }
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FixturePlayerDecodeArena)->Unit(benchmark::kMicrosecond);

// Reference for the decode figures: copying and freeing the decoded player tree, i.e. the
// allocations and construction any decoder into the value model pays, without parsing.
void BM_PlayerRecordTreeCopy(benchmark::State& state) {
  const Compound src = playerRecord();
  for (auto _ : state) {
    Compound c = src;
    benchmark::DoNotOptimize(c);
  }
}

void BM_MapRecordDecode(benchmark::State& state) { decodeBench(state, mapRecord()); }
void BM_MapRecordEncode(benchmark::State& state) { encodeBench(state, mapRecord()); }
void BM_PlayerRecordDecode(benchmark::State& state) { decodeBench(state, playerRecord()); }
void BM_PlayerRecordDecodeArena(benchmark::State& state) { decodeArenaBench(state, playerRecord(), true); }
void BM_PlayerRecordDecodeArenaFresh(benchmark::State& state) { decodeArenaBench(state, playerRecord(), false); }
void BM_PlayerRecordEncode(benchmark::State& state) { encodeBench(state, playerRecord()); }

BENCHMARK(BM_MapRecordDecode);
BENCHMARK(BM_MapRecordEncode);
BENCHMARK(BM_PlayerRecordDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerRecordDecodeArena)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerRecordDecodeArenaFresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerRecordEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayerRecordTreeCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

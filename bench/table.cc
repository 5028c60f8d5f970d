// Benchmarks of the table writer and reader on the store's real payload: map records of
// about 65.6 KB whose colours are dithered map-art, in 16 KiB blocks with raw DEFLATE.
//
// Goals: writing reaches 85% of the raw compressor's own speed on the same blocks;
// iterating reaches 80% of the raw inflate speed of the same blocks; Find of a 100-byte
// value with a warm block cache takes under 5 µs. A cold Find of a map record is reported
// beside the raw inflate time of its block.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/map_record.h"
#include "leveldb/cache/cache.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/table_testing.h"
#include "leveldb/table/writer.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/compress.h"
#include "platform/format.h"

namespace {

using namespace leveldb;
using namespace leveldb::table;

constexpr int kRecords = 64;

const std::vector<testing::kv>& mapEntries() {
  static const std::vector<testing::kv> entries = [] {
    std::vector<testing::kv> e;
    for (int i = 0; i < kRecords; i++) {
      e.emplace_back(platform::Sprintf("map_%d", -1000000 + i), bench::MapRecordLike(-1000000 + i, i));
    }
    std::sort(e.begin(), e.end());  // a table takes its keys in order
    return e;
  }();
  return entries;
}

std::shared_ptr<opt::Options> mapOptions() {
  auto o = std::make_shared<opt::Options>();
  o->BlockSize = 16384;  // as the world opens its store; DEFLATE by default
  return o;
}

int64_t inputBytes() {
  int64_t n = 0;
  for (auto& [k, v] : mapEntries()) n += int64_t(k.size() + v.size());
  return n;
}

const std::string& mapTable() {
  static const std::string t = testing::buildTable(mapEntries(), mapOptions().get());
  return t;
}

// The uncompressed data blocks of the map table, as the writer cut them.
const std::vector<std::string>& rawBlocks() {
  static const std::vector<std::string> blocks = [] {
    std::vector<std::string> b;
    for (auto& d : testing::parseTable(mapTable()).data) b.push_back(d.contents);
    return b;
  }();
  return blocks;
}

void BM_TableWriteMapRecords(benchmark::State& state) {
  auto o = mapOptions();
  for (auto _ : state) {
    testing::stringSink sink;
    sink.data.reserve(mapTable().size() + 4096);
    Writer w(&sink, o.get());
    for (auto& [k, v] : mapEntries()) {
      if (w.Append(k, v)) state.SkipWithError("append");
    }
    if (w.Close()) state.SkipWithError("close");
    benchmark::DoNotOptimize(sink.data.data());
  }
  state.SetBytesProcessed(state.iterations() * inputBytes());
  state.counters["ratio"] = double(mapTable().size()) / double(inputBytes());
}
BENCHMARK(BM_TableWriteMapRecords)->Unit(benchmark::kMillisecond);

// The floor of the writer: the same blocks through the raw compressor, nothing else.
void BM_RawDeflateSameBlocks(benchmark::State& state) {
  platform::Deflater d(5);
  std::vector<uint8_t> out(d.Bound(1 << 20));
  int64_t in = 0;
  for (auto& b : rawBlocks()) in += int64_t(b.size());
  for (auto _ : state) {
    for (auto& b : rawBlocks()) {
      if (out.size() < d.Bound(b.size())) out.resize(d.Bound(b.size()));
      auto [n, err] = d.Compress(reinterpret_cast<const uint8_t*>(b.data()), b.size(), out.data(), out.size());
      benchmark::DoNotOptimize(n);
    }
  }
  // Reported per byte of table input so the two figures compare directly.
  state.SetBytesProcessed(state.iterations() * inputBytes());
  state.counters["block_bytes"] = double(in);
}
BENCHMARK(BM_RawDeflateSameBlocks)->Unit(benchmark::kMillisecond);

std::shared_ptr<Reader> openMapTable(cache::NamespaceGetter c, std::shared_ptr<util::BufferPool> pool) {
  auto [r, err] = NewReader(std::make_unique<testing::memFile>(mapTable()), int64_t(mapTable().size()),
                            {storage::FileTypeTable, 1}, std::move(c), std::move(pool), mapOptions());
  return r;
}

void BM_TableIterateMapRecords(benchmark::State& state) {
  auto pool = util::NewBufferPool(16384 + 5);
  auto r = openMapTable({}, pool);
  for (auto _ : state) {
    auto it = r->NewIterator(nullptr, nullptr);
    size_t n = 0;
    for (bool ok = it->First(); ok; ok = it->Next()) n += it->Value().size();
    benchmark::DoNotOptimize(n);
    it->Release();
  }
  state.SetBytesProcessed(state.iterations() * inputBytes());
}
BENCHMARK(BM_TableIterateMapRecords)->Unit(benchmark::kMillisecond);

// The floor of iteration: inflating the same stored blocks.
void BM_RawInflateSameBlocks(benchmark::State& state) {
  auto l = testing::parseTable(mapTable());
  std::vector<std::string> stored;
  for (auto& d : l.data) stored.push_back(mapTable().substr(d.bh.offset, d.bh.length));
  platform::Inflater inf;
  platform::Bytes out;
  for (auto _ : state) {
    for (auto& s : stored) {
      if (inf.Inflate(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 1 << 24, &out)) state.SkipWithError("inflate");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * inputBytes());
}
BENCHMARK(BM_RawInflateSameBlocks)->Unit(benchmark::kMillisecond);

// A table of 100-byte values, looked up with a warm block cache.
void BM_TableFindWarm(benchmark::State& state) {
  std::vector<testing::kv> entries;
  for (int i = 0; i < 20000; i++) entries.emplace_back(platform::Sprintf("key%08d", i * 7), std::string(100, char('a' + i % 26)));
  auto o = mapOptions();
  std::string t = testing::buildTable(entries, o.get());
  auto bc = cache::NewCache(cache::NewLRU(64 << 20));
  auto [r, err] = NewReader(std::make_unique<testing::memFile>(t), int64_t(t.size()), {storage::FileTypeTable, 1},
                            {bc, 1}, util::NewBufferPool(16384 + 5), o);
  std::string k, v;
  for (auto& e : entries) r->Find(e.first, false, nullptr, &k, &v).Ignore();  // warm
  size_t i = 0;
  for (auto _ : state) {
    auto& e = entries[(i++ * 7919) % entries.size()];
    if (r->Find(e.first, false, nullptr, &k, &v)) state.SkipWithError("find");
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_TableFindWarm);

// A map record looked up with a cold cache: the index is cached, its data block is not.
void BM_TableFindMapRecordCold(benchmark::State& state) {
  auto bc = cache::NewCache(cache::NewLRU(64 << 20));
  auto r = openMapTable({bc, 1}, util::NewBufferPool(16384 + 5));
  std::string k, v;
  opt::ReadOptions cold{true, 0};  // never keeps data blocks
  size_t i = 0;
  for (auto _ : state) {
    auto& e = mapEntries()[(i++ * 13) % mapEntries().size()];
    if (r->Find(e.first, false, &cold, &k, &v)) state.SkipWithError("find");
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_TableFindMapRecordCold)->Unit(benchmark::kMicrosecond);

// The raw inflate of the block(s) one map record spans, for the figure above.
void BM_RawInflateOneRecordBlocks(benchmark::State& state) {
  auto l = testing::parseTable(mapTable());
  std::vector<std::string> stored;
  for (auto& d : l.data) stored.push_back(mapTable().substr(d.bh.offset, d.bh.length));
  platform::Inflater inf;
  platform::Bytes out;
  size_t i = 0;
  for (auto _ : state) {
    auto& s = stored[(i++ * 13) % stored.size()];
    if (inf.Inflate(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 1 << 24, &out)) state.SkipWithError("inflate");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["blocks"] = double(stored.size());
  state.counters["records_per_block"] = double(kRecords) / double(stored.size());
}
BENCHMARK(BM_RawInflateOneRecordBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

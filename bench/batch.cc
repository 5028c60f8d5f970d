// Write batch benchmarks: appending a record with one 65.6 KB value (a map record) and
// applying it to a memory table, each against a plain copy of the value as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "leveldb/batch.h"
#include "leveldb/icomparer.h"

namespace {

constexpr size_t kValueBytes = 65600;
const std::string kKey = "map_-123456789";

// The cost floor: one copy of the value.
void BM_CopyValue(benchmark::State& state) {
  std::string value(kValueBytes, 'v');
  std::vector<char> dst(kValueBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), value.data(), value.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_CopyValue);

// The floor for putMem: one copy of the value into successive places of a 4 MiB array, as
// the memory table appends into its byte array (the destination is not in cache).
void BM_CopyValueIntoTable(benchmark::State& state) {
  std::string value(kValueBytes, 'v');
  std::vector<char> table(4 << 20);
  size_t off = 0;
  for (auto _ : state) {
    if (off + kValueBytes > table.size()) off = 0;
    std::memcpy(table.data() + off, value.data(), value.size());
    off += kValueBytes + kKey.size() + 8;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_CopyValueIntoTable);

// Reset + appendRec on a batch that is reused (as the write path does through its pool).
void BM_BatchAppendRec(benchmark::State& state) {
  std::string value(kValueBytes, 'v');
  leveldb::Batch b;
  for (auto _ : state) {
    b.Reset();
    b.appendRec(leveldb::keyTypeValue, kKey, value);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_BatchAppendRec);

// putMem of that batch into a memory table that is reset when it fills.
void BM_BatchPutMem(benchmark::State& state) {
  std::string value(kValueBytes, 'v');
  leveldb::Batch b;
  b.appendRec(leveldb::keyTypeValue, kKey, value);
  leveldb::memdb::DB db(std::make_shared<leveldb::iComparer>(leveldb::comparer::DefaultComparer()), 4 << 20);
  uint64_t seq = 1;
  for (auto _ : state) {
    if (db.Free() < static_cast<int64_t>(kValueBytes + 64)) {
      state.PauseTiming();
      db.Reset();
      state.ResumeTiming();
    }
    b.putMem(seq++, &db).Ignore();
  }
  state.SetBytesProcessed(state.iterations() * kValueBytes);
}
BENCHMARK(BM_BatchPutMem);

}  // namespace

BENCHMARK_MAIN();

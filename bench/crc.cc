// CRC-32C throughput on 32 KiB buffers: the accelerated path the store uses, the portable
// fallback, and the masked checksum of util as the journal and tables call it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "leveldb/util/crc.h"
#include "platform/crc32c.h"

namespace {

// Times three ways to checksum a buffer of pseudo-random bytes that is filled before the loop
// starts. The fixed seed gives the same bytes in every run. The two raw benchmarks carry their
// result from one iteration to the next, while the masked one starts afresh each time.
std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

void BM_Crc32c(benchmark::State& state) {
  auto buf = randomBytes(size_t(state.range(0)));
  uint32_t c = 0;
  for (auto _ : state) {
    // Feeding the last result back in makes each call depend on the one before.
    c = platform::Crc32cExtend(c, buf.data(), buf.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetLabel(platform::Crc32cAccelerated() ? "isa-l" : "portable");
}
BENCHMARK(BM_Crc32c)->Arg(32 * 1024)->Arg(4 * 1024)->Arg(64);

void BM_Crc32cPortable(benchmark::State& state) {
  auto buf = randomBytes(size_t(state.range(0)));
  uint32_t c = 0;
  for (auto _ : state) {
    c = platform::Crc32cExtendPortable(c, buf.data(), buf.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32cPortable)->Arg(32 * 1024);

void BM_MaskedCRC(benchmark::State& state) {
  auto buf = randomBytes(size_t(state.range(0)));
  for (auto _ : state) {
    // Covers the buffer in two steps, 1 byte and then 32767 of 32768, so it must not be empty.
    uint32_t v = leveldb::util::NewCRC(buf.data(), 1).Update(buf.data() + 1, buf.size() - 1).Value();
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MaskedCRC)->Arg(32 * 1024);

}  // namespace

BENCHMARK_MAIN();

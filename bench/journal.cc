// Journal throughput: the Writer into a real file without syncing (records of 65.6 KB, the
// size of a map record), and the Reader over an in-memory journal and over the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "leveldb/journal/journal.h"
#include "platform/file.h"

namespace {

using namespace leveldb;

// Writes pseudo-random records through journal::Writer and drains journals through
// journal::Reader. The write benchmark appends to one file in a new temp folder and empties it
// from time to time. Both read benchmarks use the image that journalBytes() builds once, either
// through MemReader or from a file written before the loop, and share readAll() for the loop over
// records.
constexpr size_t kRecord = 65600;

// The seed is fixed, so equal lengths give equal bytes on every call.
std::string randomRecord(size_t n) {
  std::mt19937 rng(2);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

std::string tempDir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array; the return copies it
  // into a string.
  char tmpl[] = "/tmp/ts-bench-journal-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  return tmpl;
}

void BM_WriterToFile(benchmark::State& state) {
  const std::string rec = randomRecord(kRecord);
  const std::string dir = tempDir();
  const std::string path = dir + "/000001.log";
  auto [f, err] = platform::OpenForWrite(path, 0644, platform::WriteMode::Truncate);
  // After SkipWithError the loop below runs no iterations.
  if (err) state.SkipWithError(err.message().c_str());
  journal::Writer w(&f);
  int64_t n = 0;
  for (auto _ : state) {
    auto [rw, nerr] = w.Next();
    auto werr = rw.Write(rec).err;
    // The engine flushes after each write batch; so does this loop.
    platform::Error ferr = w.Flush();
    if (nerr || werr || ferr) state.SkipWithError("write failed");
    // Keep the file from growing without bound.
    if (++n % 4096 == 0) {
      state.PauseTiming();
      // ftruncate leaves the file offset alone; without the seek the next write would land at the
      // old offset and leave a hole.
      if (::ftruncate(int(f.handle()), 0) != 0 || ::lseek(int(f.handle()), 0, SEEK_SET) != 0) std::abort();
      // Restarts the writer together with the file, so that it begins a new journal at offset 0.
      w.Reset(&f).Ignore();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord));
  f.Close().Ignore();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterToFile)->UseRealTime();

// `data` must be set before the first Read. With 100 bytes and n = 64, the calls return 64, then
// 36, then ErrEOF.
struct MemReader : platform::Reader {
  const std::string* data;
  size_t pos = 0;
  platform::Result<size_t> Read(uint8_t* p, size_t n) override {
    if (pos == data->size()) return {0, platform::ErrEOF};
    size_t k = std::min(n, data->size() - pos);
    std::memcpy(p, data->data() + pos, k);
    pos += k;
    return {k, platform::Error()};
  }
};

struct StringWriter : platform::Writer {
  std::string data;
  platform::Result<size_t> Write(const uint8_t* p, size_t n) override {
    data.append(reinterpret_cast<const char*>(p), n);
    return {n, platform::Error()};
  }
};

// 64 MiB of 65.6 KB records.
const std::string& journalBytes() {
  static const std::string data = [] {
    StringWriter out;
    journal::Writer w(&out);
    const std::string rec = randomRecord(kRecord);
    // The division rounds down to 1023 records, 64 bytes short of 64 MiB of payload.
    for (size_t k = 0; k < (64u << 20) / kRecord; k++) {
      auto [rw, err] = w.Next();
      rw.Write(rec).err.Ignore();
    }
    // Comes before the copy of out.data, so that whatever the writer still holds is in it.
    w.Close().Ignore();
    return out.data;
  }();
  return data;
}

// Reads to the end of the journal, which is the normal exit; another error marks the benchmark as
// failed. `buf` must hold a whole record, since ReadFull asks for no more than buf.size() bytes.
void readAll(journal::Reader& r, std::vector<uint8_t>& buf, benchmark::State& state) {
  for (;;) {
    auto [rec, err] = r.Next();
    if (err.Is(platform::ErrEOF)) break;
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
    auto [n, rerr] = platform::ReadFull(rec, buf.data(), buf.size());
    benchmark::DoNotOptimize(n);
  }
}

void BM_ReaderFromMemory(benchmark::State& state) {
  const std::string& data = journalBytes();
  std::vector<uint8_t> buf(kRecord);
  const bool checksum = state.range(0) != 0;
  for (auto _ : state) {
    // A new source starts at position 0, so each iteration reads the whole journal.
    MemReader src;
    src.data = &data;
    journal::Reader r(&src, nullptr, true, checksum);
    readAll(r, buf, state);
  }
  // Counts the whole journal image, framing included, whereas the write benchmark counts record
  // payload only.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.SetLabel(checksum ? "checksum" : "no checksum");
}
BENCHMARK(BM_ReaderFromMemory)->Arg(1)->Arg(0)->UseRealTime();

void BM_ReaderFromFile(benchmark::State& state) {
  const std::string& data = journalBytes();
  const std::string dir = tempDir();
  const std::string path = dir + "/000001.log";
  if (platform::Error err = platform::WriteFile(path, data, 0644)) state.SkipWithError(err.message().c_str());
  std::vector<uint8_t> buf(kRecord);
  for (auto _ : state) {
    // Opened anew in each iteration to start at the beginning, so the open is part of the time.
    auto [f, err] = platform::OpenForRead(path);  // from the page cache
    journal::Reader r(&f, nullptr, true, true);
    readAll(r, buf, state);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReaderFromFile)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

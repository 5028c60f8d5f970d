// Block compression on map-art: zlib and libdeflate raw DEFLATE (compress and inflate, each
// inflating both libraries' streams), the platform Deflater and Inflater built on the chosen
// one, and Snappy. Input: 16 tiles of bench/picture.h (1 MiB) cut into blocks of 16 KiB (the
// store's block size) or 64 KiB (one map's colour array, what a map record's own block
// holds). Each reports bytes/s of uncompressed data and `ratio`, compressed / uncompressed.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench/picture.h"
#include "platform/compress.h"

namespace {

// Builds one set of blocks per block size, keeps each block beside its ready-made DEFLATE streams,
// and times the codecs over that set. Each benchmark fetches the set through blocks() and sets up
// its codec state before the timed loop. The loop then walks the blocks round-robin, adding up
// plain and packed bytes for report(). The DEFLATE inflaters take a stored stream chosen by
// stream(), so no compression runs inside their loops. A codec call that fails a check ends the
// process through die(), so no figure comes from a broken run.
constexpr int kTiles = 16;

// Both stream vectors are cut down to the compressed length, so their size() can go straight into
// the ratio.
struct Block {
  std::vector<uint8_t> plain, zlib, libdeflate;
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench compress: %s\n", what);
  std::abort();
}

// Compresses `in` in a single call. The caller must have initialised `s` with deflateInit2; the
// reset here lets one z_stream serve block after block. Because `out` has deflateBound bytes,
// Z_FINISH can complete at once, and any result but Z_STREAM_END is fatal.
std::vector<uint8_t> zlibDeflate(z_stream* s, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(deflateBound(s, uLong(in.size())));
  if (deflateReset(s) != Z_OK) die("deflateReset");
  s->next_in = const_cast<Bytef*>(in.data());
  s->avail_in = uInt(in.size());
  s->next_out = out.data();
  s->avail_out = uInt(out.size());
  if (deflate(s, Z_FINISH) != Z_STREAM_END) die("deflate");
  // total_out counts from the last deflateReset, so it is the length of this stream alone.
  out.resize(s->total_out);
  return out;
}

// The picture's blocks of the given size, each with its level-5 stream from both libraries.
const std::vector<Block>& blocks(size_t size) {
  // Filled on the first call for a size, so benchmarks that share a size also share the blocks. A
  // std::map never moves its elements, so a reference returned for 16384 stays valid when 65536 is
  // added later.
  static std::map<size_t, std::vector<Block>> made;
  if (auto it = made.find(size); it != made.end()) return it->second;
  std::vector<uint8_t> all;
  for (int t = 0; t < kTiles; t++) {
    auto tile = bench::DitheredTile(t);
    all.insert(all.end(), tile.begin(), tile.end());
  }
  z_stream zs{};
  // Negative window bits select raw DEFLATE with a 32 KiB window and no zlib header or trailer,
  // the same format that the libdeflate_deflate_* calls produce and read.
  if (deflateInit2(&zs, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  libdeflate_compressor* lc = libdeflate_alloc_compressor(5);
  std::vector<Block> bs;
  // Takes whole blocks only and drops a shorter tail: 1 MiB gives 64 blocks of 16384 bytes or 16
  // of 65536. The size must not exceed the whole input, since the benchmarks take an index modulo
  // the number of blocks.
  for (size_t off = 0; off + size <= all.size(); off += size) {
    Block b;
    b.plain.assign(all.begin() + std::ptrdiff_t(off), all.begin() + std::ptrdiff_t(off + size));
    b.zlib = zlibDeflate(&zs, b.plain);
    // Grows to the worst case first, so that the compressor has room; the next line compresses in
    // place and shrinks the vector to the length returned.
    b.libdeflate.resize(libdeflate_deflate_compress_bound(lc, size));
    b.libdeflate.resize(libdeflate_deflate_compress(lc, b.plain.data(), size, b.libdeflate.data(), b.libdeflate.size()));
    bs.push_back(std::move(b));
  }
  deflateEnd(&zs);
  libdeflate_free_compressor(lc);
  return made.emplace(size, std::move(bs)).first->second;
}

// plain and packed: the uncompressed and compressed bytes of every block the loop handled.
void report(benchmark::State& state, size_t plain, size_t packed) {
  state.SetBytesProcessed(int64_t(plain));
  // The guard keeps the ratio at 0 instead of dividing by zero when the loop handled no block.
  state.counters["ratio"] = plain ? double(packed) / double(plain) : 0;
}

// Args: block size, level.
void BM_ZlibDeflate(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  z_stream s{};
  if (deflateInit2(&s, int(state.range(1)), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
  // Asked for after deflateInit2 because the bound depends on the stream's settings. One buffer is
  // enough, as each block has exactly the size given in the first argument.
  std::vector<uint8_t> out(deflateBound(&s, uLong(state.range(0))));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    // The running index wraps, so any iteration count works; with 64 blocks, iteration 64 is back
    // at block 0.
    const Block& b = bs[i++ % bs.size()];
    // Keeps the allocated state and the level but clears total_out. Without it the next deflate
    // call would fail on the finished stream, and `packed` could not add total_out per block.
    deflateReset(&s);
    s.next_in = const_cast<Bytef*>(b.plain.data());
    s.avail_in = uInt(b.plain.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) die("deflate");
    plain += b.plain.size();
    packed += s.total_out;
  }
  deflateEnd(&s);
  report(state, plain, packed);
}
BENCHMARK(BM_ZlibDeflate)->Args({16384, 5})->Args({65536, 5})->Args({16384, 1})->Args({16384, 6});

void BM_LibdeflateCompress(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(1)));
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, size_t(state.range(0))));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const Block& b = bs[i++ % bs.size()];
    size_t n = libdeflate_deflate_compress(c, b.plain.data(), b.plain.size(), out.data(), out.size());
    // libdeflate reports output that does not fit by returning 0, not by an error code.
    if (n == 0) die("libdeflate_deflate_compress");
    plain += b.plain.size();
    packed += n;
  }
  libdeflate_free_compressor(c);
  report(state, plain, packed);
}
BENCHMARK(BM_LibdeflateCompress)->Args({16384, 5})->Args({65536, 5})->Args({16384, 1})->Args({16384, 6});

// Args: block size, which library wrote the streams (0 zlib, 1 libdeflate).
const std::vector<uint8_t>& stream(const Block& b, int64_t writer) { return writer == 0 ? b.zlib : b.libdeflate; }

void BM_ZlibInflate(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) die("inflateInit2");
  // Exactly one block long, with no slack: a stream that inflated to more than its block would not
  // reach Z_STREAM_END and would stop the run.
  std::vector<uint8_t> out(size_t(state.range(0)));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const Block& b = bs[i++ % bs.size()];
    const auto& in = stream(b, state.range(1));
    // Makes the finished stream usable again without freeing and allocating its state, so the loop
    // times inflating and not set-up.
    inflateReset(&s);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) die("inflate");
    plain += b.plain.size();
    packed += in.size();
  }
  inflateEnd(&s);
  report(state, plain, packed);
}
BENCHMARK(BM_ZlibInflate)->Args({16384, 0})->Args({16384, 1})->Args({65536, 0})->Args({65536, 1});

void BM_LibdeflateInflate(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<uint8_t> out(size_t(state.range(0)));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const Block& b = bs[i++ % bs.size()];
    const auto& in = stream(b, state.range(1));
    size_t got = 0;
    // With a non-null last argument libdeflate also accepts output shorter than the buffer and
    // stores the length in `got`; with null it would demand a full buffer.
    if (libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS)
      die("libdeflate_deflate_decompress");
    plain += b.plain.size();
    packed += in.size();
  }
  libdeflate_free_decompressor(d);
  report(state, plain, packed);
}
BENCHMARK(BM_LibdeflateInflate)->Args({16384, 0})->Args({16384, 1})->Args({65536, 0})->Args({65536, 1});

// The platform wrappers as the table layer calls them: one object each, reused per block.
void BM_Deflater(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  platform::Deflater deflater;
  // The bound comes from the wrapper itself, so it fits whatever level the default constructor
  // picks.
  std::vector<uint8_t> out(deflater.Bound(size_t(state.range(0))));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const Block& b = bs[i++ % bs.size()];
    auto [n, err] = deflater.Compress(b.plain.data(), b.plain.size(), out.data(), out.size());
    if (err) die("Deflater.Compress");
    plain += b.plain.size();
    packed += n;
  }
  report(state, plain, packed);
}
BENCHMARK(BM_Deflater)->Arg(16384)->Arg(65536);

// Args: block size, which library wrote the streams. The output buffer starts empty, as a
// pooled buffer might, and is reused from block to block.
void BM_Inflater(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  platform::Inflater inflater;
  platform::Bytes out;
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const Block& b = bs[i++ % bs.size()];
    const auto& in = stream(b, state.range(1));
    // A true result means an error here, as the call returns its error and puts the data in `out`.
    if (inflater.Inflate(in.data(), in.size(), 1 << 20, &out)) die("Inflater.Inflate");
    plain += b.plain.size();
    packed += in.size();
  }
  report(state, plain, packed);
}
BENCHMARK(BM_Inflater)->Args({16384, 0})->Args({16384, 1})->Args({65536, 1});

void BM_SnappyEncode(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  // SnappyEncode is given no output capacity, so the buffer must be sized for the worst case
  // beforehand.
  std::vector<uint8_t> out(platform::SnappyMaxEncodedLen(size_t(state.range(0))));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const Block& b = bs[i++ % bs.size()];
    packed += platform::SnappyEncode(b.plain.data(), b.plain.size(), out.data());
    plain += b.plain.size();
  }
  report(state, plain, packed);
}
BENCHMARK(BM_SnappyEncode)->Arg(16384);

void BM_SnappyDecode(benchmark::State& state) {
  const auto& bs = blocks(size_t(state.range(0)));
  // Encoded ahead of the loop, so that only decoding is timed; each vector is trimmed to its real
  // length because the decoder takes e.size() as the input length.
  std::vector<std::vector<uint8_t>> enc;
  for (const Block& b : bs) {
    std::vector<uint8_t> e(platform::SnappyMaxEncodedLen(b.plain.size()));
    e.resize(platform::SnappyEncode(b.plain.data(), b.plain.size(), e.data()));
    enc.push_back(std::move(e));
  }
  std::vector<uint8_t> out(size_t(state.range(0)));
  size_t i = 0, plain = 0, packed = 0;
  for (auto _ : state) {
    const auto& e = enc[i++ % enc.size()];
    auto [len, err] = platform::SnappyDecodedLen(e.data(), e.size());
    // The length is checked first, and a failure there skips the decode, which needs `len`.
    if (err || platform::SnappyDecode(e.data(), e.size(), out.data(), len)) die("snappy decode");
    plain += len;
    packed += e.size();
  }
  report(state, plain, packed);
}
BENCHMARK(BM_SnappyDecode)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();

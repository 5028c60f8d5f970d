// Fuzz target for the decoding of stored table blocks: the input's first byte is the
// trailer's type byte (0 none, 1 Snappy, 4 raw DEFLATE, anything else unknown), the rest
// the stored bytes. Whatever the bytes claim, the output stays within the block bound and
// within what the stored bytes can expand to; a decoded block re-encodes to itself.
#include <cstdint>
#include <cstring>

#include "leveldb/table/table.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace leveldb;
  if (size < 1) return 0;
  static auto pool = util::NewBufferPool(4096 + 5);
  uint8_t type = data[0];
  size_t n = size - 1;
  platform::Bytes raw(data + 1, data + size);
  raw.resize(n + table::blockTrailerLen);
  platform::Bytes out;
  auto err = table::decodeStoredBlock(type, std::move(raw), n, (n & 1) ? pool.get() : nullptr, &out);
  if (err) return 0;
  if (out.size() > table::kMaxBlockLen) __builtin_trap();
  if (type == table::blockTypeNoCompression && (out.size() != n || std::memcmp(out.data(), data + 1, n) != 0)) {
    __builtin_trap();
  }
  if (type == table::blockTypeSnappyCompression && out.size() > n / 3 * 64 + 64) __builtin_trap();
  if (type == table::blockTypeFlateCompression) {
    if (out.size() > n * 1032 + 1024) __builtin_trap();
    // Compress what came out and decode it again: the same bytes.
    platform::Deflater d(5);
    platform::Bytes c(d.Bound(out.size()) + table::blockTrailerLen);
    auto [cn, cerr] = d.Compress(out.data(), out.size(), c.data(), c.size());
    if (cerr) __builtin_trap();
    platform::Bytes again;
    if (table::decodeStoredBlock(type, std::move(c), cn, nullptr, &again) || again != out) __builtin_trap();
  }
  return 0;
}

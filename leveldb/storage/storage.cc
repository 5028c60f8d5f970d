// leveldb/storage/storage.cc — what the storage interface does by default for storages
// that offer no better way.
#include "leveldb/storage/storage.h"

namespace leveldb::storage {

platform::Result<int64_t> Reader::Size() {
  // Whether a byte exists at offset: a read of one byte there says so.
  auto has = [this](int64_t offset) -> platform::Result<bool> {
    uint8_t b;
    auto [n, err] = ReadAt(&b, 1, offset);
    if (n == 1) return {true, {}};
    if (!err || err.Is(platform::ErrEOF)) return {false, {}};
    return {false, err};
  };
  // Grow a bound past the end, then halve the gap: the length is the first absent offset.
  int64_t lo = 0, hi = 1;
  for (;;) {
    auto [in, err] = has(hi - 1);
    if (err) return {0, err};
    if (!in) break;
    lo = hi;
    if (hi > INT64_MAX / 2) return {0, platform::NewError("leveldb/storage: file too large")};
    hi *= 2;
  }
  // Bytes [0, lo) exist, byte hi-1 does not.
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    auto [in, err] = has(mid - 1);
    if (err) return {0, err};
    if (in) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) {
    auto [in, err] = has(0);
    if (err) return {0, err};
    return {in ? 1 : 0, {}};
  }
  return {lo, {}};
}

}  // namespace leveldb::storage

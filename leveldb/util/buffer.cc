// leveldb/util/buffer.cc — the growable byte buffer: growth, consumption and ReadFrom.
#include "leveldb/util/buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/panic.h"

namespace leveldb::util {

// Bytes in use sit in one array between `off` and `len`, and the methods here keep off <= len <=
// cap. Alloc, Write and WriteByte obtain their position from grow, while ReadFrom makes its own
// room because it cannot know how much will arrive. Reading only advances `off`; the consumed
// space is recovered by a later slide, reallocation or rewind to zero.
const platform::Error ErrTooLarge = platform::NewError("leveldb/util.Buffer: too large");

namespace {
// Free space ReadFrom ensures before every read.
constexpr size_t kMinRead = 512;
}  // namespace

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    heap.reset();
    moveFrom(o);
  }
  return *this;
}

// An inline array cannot change owner, so its bytes are copied and `data` is pointed at this
// object's own bootstrap; copying o.len bytes from the start keeps `off` valid. The source ends
// empty with null storage.
void Buffer::moveFrom(Buffer& o) noexcept {
  off = o.off;
  len = o.len;
  cap = o.cap;
  if (o.data == o.bootstrap) {
    std::memcpy(bootstrap, o.bootstrap, o.len);
    data = bootstrap;
  } else {
    heap = std::move(o.heap);
    data = heap.get();
  }
  o.data = nullptr;
  o.off = o.len = o.cap = 0;
}

void Buffer::Truncate(int64_t n) {
  if (n == 0) {
    off = 0;
    len = 0;
    return;
  }
  if (n < 0 || uint64_t(n) > Len()) platform::Panic("leveldb/util.Buffer: truncation out of range");
  len = off + size_t(n);
}

// Only unread bytes are copied, so `off` becomes 0. The copy precedes the heap assignment, which
// frees the old array.
void Buffer::reallocate(size_t capacity) {
  std::unique_ptr<uint8_t[]> fresh;
  try {
    fresh = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  } catch (const std::bad_alloc&) {
    platform::Panic(ErrTooLarge.message());
  }
  const size_t m = Len();
  if (m > 0) std::memcpy(fresh.get(), data + off, m);
  heap = std::move(fresh);
  data = heap.get();
  cap = capacity;
  off = 0;
  len = m;
}

// With capacity 64, off 50 and len 60, growing by 10 needs 20 bytes, within 32, so the unread
// bytes slide down and 10 is returned. With off 0 and len 60, 138 bytes are allocated.
size_t Buffer::grow(size_t n) {
  size_t m = Len();
  if (m == 0 && off != 0) Truncate(0);
  if (n > std::numeric_limits<size_t>::max() - len) platform::Panic(ErrTooLarge.message());
  if (len + n > cap) {
    if (data == nullptr && n <= sizeof(bootstrap)) {
      data = bootstrap;
      cap = sizeof(bootstrap);
    } else if (m + n <= cap / 2) {
      // Enough room once the consumed bytes are gone: slide the unread ones down.
      std::memmove(data, data + off, m);
      off = 0;
      len = m;
    } else {
      if (cap > (std::numeric_limits<size_t>::max() - n) / 2) platform::Panic(ErrTooLarge.message());
      reallocate(2 * cap + n);
    }
  }
  const size_t at = len;
  len += n;
  return at;
}

std::span<uint8_t> Buffer::Alloc(size_t n) {
  // grow may move the storage, so `data` is read only afterwards.
  const size_t at = grow(n);
  return {data + at, n};
}

platform::Result<size_t> Buffer::Write(const uint8_t* p, size_t n) {
  const size_t at = grow(n);
  if (n > 0) std::memcpy(data + at, p, n);
  return {n, {}};
}

void Buffer::WriteByte(uint8_t c) {
  const size_t at = grow(1);
  data[at] = c;
}

platform::Result<size_t> Buffer::Read(uint8_t* p, size_t n) {
  if (off >= len) {
    Truncate(0);
    if (n == 0) return {0, {}};
    return {0, platform::ErrEOF};
  }
  const size_t c = std::min(n, Len());
  if (c > 0) std::memcpy(p, data + off, c);
  off += c;
  return {c, {}};
}

platform::Result<uint8_t> Buffer::ReadByte() {
  if (off >= len) {
    Truncate(0);
    return {0, platform::ErrEOF};
  }
  return {data[off++], {}};
}

std::span<const uint8_t> Buffer::Next(size_t n) {
  const size_t c = std::min(n, Len());
  std::span<const uint8_t> out{data + off, c};
  off += c;
  return out;
}

platform::Result<int64_t> Buffer::ReadFrom(platform::Reader& r) {
  if (off >= len) Truncate(0);
  int64_t total = 0;
  for (;;) {
    // A new buffer starts with 512 bytes here; if these fill up, the next round allocates 2 × 512
    // + 512 = 1536.
    if (cap - len < kMinRead) {
      if (off + (cap - len) >= kMinRead) {
        // Sliding the unread bytes to the front frees enough.
        const size_t m = Len();
        std::memmove(data, data + off, m);
        off = 0;
        len = m;
      } else {
        if (cap > (std::numeric_limits<size_t>::max() - kMinRead) / 2) platform::Panic(ErrTooLarge.message());
        reallocate(2 * cap + kMinRead);
      }
    }
    auto [m, err] = r.Read(data + len, cap - len);
    // Bytes delivered together with an error or end of input are counted before the error is
    // examined.
    len += m;
    total += int64_t(m);
    if (err.Is(platform::ErrEOF)) return {total, {}};
    if (err) return {total, err};
  }
}

std::string String(const Buffer* b) { return b ? b->String() : "<nil>"; }

}  // namespace leveldb::util

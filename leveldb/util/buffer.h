// leveldb/util/buffer.h — `Buffer`, a growable byte buffer with a read offset.
//
// Bytes are appended at the end (`Write`, `WriteByte`, `Alloc`, `ReadFrom`) and consumed
// from the read offset (`Read`, `ReadByte`, `Next`); `Bytes` views the unread part. Growth
// reuses space before making new storage: a buffer that never held storage and needs at
// most 64 bytes uses its built-in 64-byte array (small buffers allocate nothing); when the
// unread bytes plus the new ones fit in half the capacity they slide to the front; else new
// storage of 2 × capacity + n bytes is made. New bytes are never zeroed. A growth that
// cannot be allocated stops the process with ErrTooLarge's text.
//
// Example:
//   util::Buffer b;
//   b.Write("abc");
//   b.WriteByte('d');
//   auto dst = b.Alloc(4);                 // 4 writable bytes at the end
//   b.Next(2);                             // consumes "ab"
//   b.String();                            // "cd" followed by the 4 allocated bytes
//   auto [n, err] = b.ReadFrom(reader);    // appends until the reader's end
//
// Views returned by Bytes, Alloc and Next stay valid until the next change of the buffer.
// A Buffer belongs to one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io.h"

namespace leveldb::util {

// "leveldb/util.Buffer: too large": a growth beyond what can be allocated.
extern const platform::Error ErrTooLarge;

class Buffer final : public platform::Reader, public platform::Writer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& o) noexcept { moveFrom(o); }
  Buffer& operator=(Buffer&& o) noexcept;

  // Number of unread bytes.
  size_t Len() const { return len - off; }
  // Capacity of the storage (0 before the first growth).
  size_t Cap() const { return cap; }
  // The unread bytes.
  std::span<const uint8_t> Bytes() const { return {data + off, len - off}; }
  std::string String() const { return std::string(reinterpret_cast<const char*>(data + off), len - off); }

  // Keeps the first n unread bytes; stops with "leveldb/util.Buffer: truncation out of
  // range" when n is negative or beyond Len(). Truncate(0) also rewinds the storage.
  void Truncate(int64_t n);
  // Truncate(0): empty, keeping the storage.
  void Reset() { Truncate(0); }

  // Grows by n bytes and returns them for the caller to fill.
  std::span<uint8_t> Alloc(size_t n);
  // Appends all of p. Never fails.
  platform::Result<size_t> Write(const uint8_t* p, size_t n) override;
  platform::Result<size_t> Write(std::string_view s) {
    return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  platform::Result<size_t> Write(std::span<const uint8_t> p) { return Write(p.data(), p.size()); }
  void WriteByte(uint8_t c);

  // Consumes up to n unread bytes into p. An empty buffer is reset and answers ErrEOF,
  // except for a read of 0 bytes.
  platform::Result<size_t> Read(uint8_t* p, size_t n) override;
  // Consumes one byte; ErrEOF (after a reset) when empty.
  platform::Result<uint8_t> ReadByte();
  // Consumes and returns the next n unread bytes (fewer when fewer are left).
  std::span<const uint8_t> Next(size_t n);

  // Appends what r yields until its ErrEOF (not an error here) or its first error (which
  // is returned). Returns the number of bytes appended.
  platform::Result<int64_t> ReadFrom(platform::Reader& r);

 private:
  // Makes room for n more bytes and returns where they go (len grows by n).
  size_t grow(size_t n);
  // Replaces the storage by new storage of `capacity` bytes holding the unread bytes.
  void reallocate(size_t capacity);
  void moveFrom(Buffer& o) noexcept;

  uint8_t* data = nullptr;  // bootstrap, heap.get() or null
  size_t off = 0;           // read position
  size_t len = 0;           // bytes in use, read ones included
  size_t cap = 0;
  std::unique_ptr<uint8_t[]> heap;
  uint8_t bootstrap[64];
};

// b->String(), or "<nil>" for a null buffer.
std::string String(const Buffer* b);

}  // namespace leveldb::util

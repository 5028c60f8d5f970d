// nbt/stream.h — byte sources and sinks of the NBT codec and the offset-counting reader and
// writer that the decoder, the encoder and an `Encoding` work through.
//
// A decoder reads from an in-memory byte string (the usual case: a store value or the body of
// level.dat) or from any `Reader`; an encoder writes to any `Writer`, usually a `Buffer`.
// In-memory sources and `Buffer` sinks take a direct path with no virtual call per item.
//
// Example:
//   nbt::offsetReader r(std::string_view(bytes));
//   uint8_t b;
//   if (!r.readByte(b)) { /* input ended */ }
//   r.off();                               // 1: bytes consumed so far
//
//   nbt::Buffer buf;
//   nbt::offsetWriter w(buf);
//   platform::Error err = w.write("\x01\x00", 2);   // counted: w.off() == 2
//   err = w.writeByte(0);                            // not counted
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace nbt {

// A byte source for the decoder.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads between 1 and n bytes (n > 0) into p and returns how many. Returns 0 only when no
  // byte can be read any more (the end of the input, or a failure of the source); the
  // decoder reports either as a BufferOverrunError.
  virtual size_t Read(uint8_t* p, size_t n) = 0;
};

// A byte source that also offers single-byte reads; the decoder uses them for tag types,
// Byte payloads and End markers. Sources without them are read one byte at a time by Read.
class ByteReader : public Reader {
 public:
  // Reads one byte into b; false when no byte can be read any more.
  virtual bool ReadByte(uint8_t& b) = 0;
};

// A byte sink for the encoder.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all n bytes of p, or fails with an error saying why (the encoder then reports a
  // FailedWriteError carrying it).
  [[nodiscard]] virtual platform::Error Write(const uint8_t* p, size_t n) = 0;
};

// A byte sink that also offers single-byte writes; sinks without them get a one-byte Write.
class ByteWriter : public Writer {
 public:
  [[nodiscard]] virtual platform::Error WriteByte(uint8_t b) = 0;
};

// An in-memory sink: a growable byte string that never refuses a write. The encoder writes
// into it directly, without virtual calls.
class Buffer final : public ByteWriter {
 public:
  // A fresh buffer has room for 64 bytes, enough for a small record without growing.
  static constexpr size_t initialCapacity = 64;

  Buffer() : data_(new char[initialCapacity]), cap_(initialCapacity) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  platform::Error Write(const uint8_t* p, size_t n) override {
    append(p, n);
    return {};
  }
  platform::Error WriteByte(uint8_t b) override {
    push(b);
    return {};
  }

  // Appends n bytes.
  [[gnu::always_inline]] void append(const void* p, size_t n) {
    if (cap_ - size_ < n) grow(n);
    if (n) std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  // Makes room for n more bytes, counts them as written and returns where they go; the
  // caller must fill all n.
  [[gnu::always_inline]] char* claim(size_t n) {
    if (cap_ - size_ < n) grow(n);
    char* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  // Appends one byte.
  [[gnu::always_inline]] void push(uint8_t b) {
    if (size_ == cap_) grow(1);
    data_[size_++] = static_cast<char>(b);
  }

  // The bytes written so far; valid until the next write or reset.
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  // Forgets the contents and keeps the allocation, for reuse.
  void reset() { size_ = 0; }

 private:
  // Makes room for n more bytes, at least doubling the capacity.
  [[gnu::noinline]] void grow(size_t n) {
    size_t cap = std::max(cap_ * 2, size_ + n);
    std::unique_ptr<char[]> d(new char[cap]);
    if (size_) std::memcpy(d.get(), data_.get(), size_);
    data_ = std::move(d);
    cap_ = cap;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_;
};

// offsetReader: the decoder's input. Counts in `off()` every byte consumed since it was made,
// whether read singly or as part of a multi-byte item.
class offsetReader {
 public:
  // Reads the in-memory bytes `data`, which must outlive the reader.
  explicit offsetReader(std::string_view data)
      : begin_(reinterpret_cast<const uint8_t*>(data.data())), cur_(begin_), end_(begin_ + data.size()) {}
  // Reads from `src`, which must outlive the reader. Uses its single-byte reads when it is a
  // ByteReader.
  explicit offsetReader(Reader& src) : src_(&src), bsrc_(dynamic_cast<ByteReader*>(&src)) {}

  offsetReader(const offsetReader&) = delete;
  offsetReader& operator=(const offsetReader&) = delete;

  // Bytes consumed so far.
  size_t off() const { return src_ ? off_ : static_cast<size_t>(cur_ - begin_); }

  // True when the input is an in-memory byte string (so `remaining` and `take` apply).
  bool inMemory() const { return src_ == nullptr; }

  // Bytes left in an in-memory input. Unknown for streams: SIZE_MAX.
  size_t remaining() const { return src_ ? SIZE_MAX : static_cast<size_t>(end_ - cur_); }

  // Reads one byte; false when the input has ended.
  [[gnu::always_inline]] bool readByte(uint8_t& b) {
    if (!src_) {
      if (cur_ == end_) return false;
      b = *cur_++;
      return true;
    }
    return streamByte(b);
  }

  // Reads exactly n bytes into p. When the input ends first, whatever was left is consumed
  // and the result is false.
  [[gnu::always_inline]] bool read(void* p, size_t n) {
    if (!src_) {
      if (static_cast<size_t>(end_ - cur_) < n) {
        cur_ = end_;
        return false;
      }
      if (n) std::memcpy(p, cur_, n);
      cur_ += n;
      return true;
    }
    return streamRead(static_cast<uint8_t*>(p), n);
  }

  // In-memory inputs only: consumes the next n bytes and returns a pointer to them, or
  // consumes the rest and returns nullptr when fewer than n are left.
  [[gnu::always_inline]] const uint8_t* take(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) {
      cur_ = end_;
      return nullptr;
    }
    const uint8_t* p = cur_;
    cur_ += n;
    return p;
  }

 private:
  bool streamByte(uint8_t& b);
  bool streamRead(uint8_t* p, size_t n);

  const uint8_t* begin_ = nullptr;
  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  Reader* src_ = nullptr;
  ByteReader* bsrc_ = nullptr;
  size_t off_ = 0;
};

// offsetWriter: the encoder's output. Counts in `off()` only the bytes of multi-byte writes
// (`write`); single bytes (`writeByte`: tag types, Byte payloads, End markers, list element
// types) are not counted.
class offsetWriter {
 public:
  // Writes to `sink`, which must outlive the writer.
  explicit offsetWriter(Writer& sink)
      : sink_(&sink), bsink_(dynamic_cast<ByteWriter*>(&sink)), buf_(dynamic_cast<Buffer*>(&sink)) {}

  offsetWriter(const offsetWriter&) = delete;
  offsetWriter& operator=(const offsetWriter&) = delete;

  // Bytes written through `write` so far (a refused write adds nothing).
  size_t off() const { return off_; }

  // Writes n bytes; returns the sink's error unchanged when it refuses them.
  [[nodiscard, gnu::always_inline]] platform::Error write(const void* p, size_t n) {
    if (buf_) {
      buf_->append(p, n);
      off_ += n;
      return {};
    }
    return sinkWrite(p, n);
  }

  // True when the sink is a Buffer, so that `claim` applies.
  bool buffered() const { return buf_ != nullptr; }

  // Buffer sinks only: makes room for n bytes, which count as one multi-byte write, and
  // returns where to put them; the caller must fill all n. Lets an encoding write a length
  // and its bytes with one capacity check.
  [[gnu::always_inline]] char* claim(size_t n) {
    off_ += n;
    return buf_->claim(n);
  }

  // Writes one byte, uncounted; returns the sink's error unchanged when it refuses it.
  [[nodiscard, gnu::always_inline]] platform::Error writeByte(uint8_t b) {
    if (buf_) {
      buf_->push(b);
      return {};
    }
    return sinkWriteByte(b);
  }

 private:
  // The paths through a sink other than Buffer.
  [[gnu::noinline]] platform::Error sinkWrite(const void* p, size_t n) {
    platform::Error err = sink_->Write(static_cast<const uint8_t*>(p), n);
    if (!err) off_ += n;
    return err;
  }
  [[gnu::noinline]] platform::Error sinkWriteByte(uint8_t b) {
    if (bsink_) return bsink_->WriteByte(b);
    return sink_->Write(&b, 1);
  }

  Writer* sink_;
  ByteWriter* bsink_;
  Buffer* buf_;
  size_t off_ = 0;
};

}  // namespace nbt

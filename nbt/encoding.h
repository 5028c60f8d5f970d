// nbt/encoding.h — the byte-order seam of the NBT codec: `Encoding`, through which the
// decoder and encoder read and write every multi-byte item, and its one implementation,
// `littleEndian` (the form Bedrock stores its records in).
//
// Read operations fail with BufferOverrunError naming the operation ("Int16", "Int32",
// "Int64", "Float32", "Float64", "String", "Int32Slice", "Int64Slice") when the input ends;
// the slices fail with NegativeCountError on a negative count. Write operations fail with
// FailedWriteError naming the operation ("WriteInt16", ...) when the sink refuses the bytes;
// WriteString fails with InvalidStringError for a string longer than 32767 bytes.
//
// Example:
//   nbt::offsetReader r(std::string_view("\x01\x00\x00\x00", 4));
//   int32_t v;
//   platform::Error err = nbt::littleEndian.Int32(r, v);   // v == 1
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nbt/errors.h"
#include "nbt/stream.h"
#include "nbt/value.h"
#include "platform/endian.h"

namespace nbt {

// The number forms and byte order of the codec. Implementations are stateless and may be
// shared between threads.
class Encoding {
 public:
  virtual ~Encoding() = default;

  // Each reads one item into v; on failure v is unspecified.
  [[nodiscard]] virtual platform::Error Int16(offsetReader& r, int16_t& v) const = 0;
  [[nodiscard]] virtual platform::Error Int32(offsetReader& r, int32_t& v) const = 0;
  [[nodiscard]] virtual platform::Error Int64(offsetReader& r, int64_t& v) const = 0;
  [[nodiscard]] virtual platform::Error Float32(offsetReader& r, float& v) const = 0;
  [[nodiscard]] virtual platform::Error Float64(offsetReader& r, double& v) const = 0;
  // A 2-byte unsigned length, then that many bytes, carried as they are.
  [[nodiscard]] virtual platform::Error String(offsetReader& r, nbt::String& v) const = 0;
  // A signed 32-bit count, then that many 4-byte (8-byte) values, read in one bulk read.
  // Never allocates more than the input actually holds.
  [[nodiscard]] virtual platform::Error Int32Slice(offsetReader& r, std::pmr::vector<int32_t>& v) const = 0;
  [[nodiscard]] virtual platform::Error Int64Slice(offsetReader& r, std::pmr::vector<int64_t>& v) const = 0;

  [[nodiscard]] virtual platform::Error WriteInt16(offsetWriter& w, int16_t v) const = 0;
  [[nodiscard]] virtual platform::Error WriteInt32(offsetWriter& w, int32_t v) const = 0;
  [[nodiscard]] virtual platform::Error WriteInt64(offsetWriter& w, int64_t v) const = 0;
  [[nodiscard]] virtual platform::Error WriteFloat32(offsetWriter& w, float v) const = 0;
  [[nodiscard]] virtual platform::Error WriteFloat64(offsetWriter& w, double v) const = 0;
  // A 2-byte length and the bytes; refuses strings longer than 32767 bytes.
  [[nodiscard]] virtual platform::Error WriteString(offsetWriter& w, std::string_view v) const = 0;
};

namespace detail {

// Loads a number T of 2, 4 or 8 bytes (integer or floating point) from its little-endian
// bytes at p, and stores one; the platform's helpers picked by size.
template <class T>
[[gnu::always_inline]] inline T loadNum(const void* p) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 2) return std::bit_cast<T>(platform::LoadLE16(p));
  else if constexpr (sizeof(T) == 4) return std::bit_cast<T>(platform::LoadLE32(p));
  else return std::bit_cast<T>(platform::LoadLE64(p));
}
template <class T>
[[gnu::always_inline]] inline void putNum(void* p, T v) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 2) platform::PutLE16(p, std::bit_cast<uint16_t>(v));
  else if constexpr (sizeof(T) == 4) platform::PutLE32(p, std::bit_cast<uint32_t>(v));
  else platform::PutLE64(p, std::bit_cast<uint64_t>(v));
}

// Cold paths: building an error is kept out of the inlined hot code.
[[gnu::noinline, gnu::cold]] platform::Error overrun(const char* op);
[[gnu::noinline, gnu::cold]] platform::Error negativeCount(size_t off, const char* op, int32_t count);
[[gnu::noinline, gnu::cold]] platform::Error failedWrite(size_t off, const char* op, platform::Error err);
[[gnu::noinline, gnu::cold]] platform::Error stringTooLong(size_t off, size_t n);

// Reads `count` little-endian elements of T into out, replacing its contents. An in-memory
// input is checked against the count before anything is allocated; a stream is read in
// bounded chunks, so memory grows only with the bytes that actually arrive. False when the
// input ends first.
template <class T, class A>
bool readElems(offsetReader& r, size_t count, std::vector<T, A>& out) {
  out.clear();
  if (r.inMemory()) {
    if (count > r.remaining() / sizeof(T)) {
      r.take(SIZE_MAX);
      return false;
    }
    const uint8_t* p = r.take(count * sizeof(T));
    if constexpr (sizeof(T) == 1) {
      out.assign(p, p + count);
    } else {
      out.resize(count);
      if (count) std::memcpy(out.data(), p, count * sizeof(T));
      if constexpr (std::endian::native != std::endian::little) {
        for (auto& x : out) x = loadNum<T>(&x);
      }
    }
    return true;
  }
  constexpr size_t chunk = 65536 / sizeof(T);
  while (out.size() < count) {
    size_t n = std::min(chunk, count - out.size());
    size_t old = out.size();
    out.resize(old + n);
    if (!r.read(out.data() + old, n * sizeof(T))) return false;
  }
  if constexpr (sizeof(T) > 1 && std::endian::native != std::endian::little) {
    for (auto& x : out) x = loadNum<T>(&x);
  }
  return true;
}

}  // namespace detail

// The little-endian form. `final`, so that code which knows it holds this encoding calls it
// without virtual dispatch.
class LittleEndian final : public Encoding {
 public:
  platform::Error Int16(offsetReader& r, int16_t& v) const override { return readNum(r, v, "Int16"); }
  platform::Error Int32(offsetReader& r, int32_t& v) const override { return readNum(r, v, "Int32"); }
  platform::Error Int64(offsetReader& r, int64_t& v) const override { return readNum(r, v, "Int64"); }
  platform::Error Float32(offsetReader& r, float& v) const override { return readNum(r, v, "Float32"); }
  platform::Error Float64(offsetReader& r, double& v) const override { return readNum(r, v, "Float64"); }

  [[gnu::always_inline]] platform::Error String(offsetReader& r, nbt::String& v) const override {
    if (r.inMemory()) {
      std::string_view view;
      if (auto err = StringView(r, view)) return err;
      v.assign(view);
      return {};
    }
    uint8_t b[2];
    if (!r.read(b, 2)) return detail::overrun("String");
    uint16_t n = platform::LoadLE16(b);
    v.resize(n);  // at most 65535 bytes, whatever the input holds
    if (!r.read(v.data(), n)) return detail::overrun("String");
    return {};
  }

  // In-memory inputs only (r.inMemory()): reads a string in the same form as String, as a
  // view into the input instead of a copy.
  [[gnu::always_inline]] platform::Error StringView(offsetReader& r, std::string_view& v) const {
    uint8_t b[2];
    if (!r.read(b, 2)) return detail::overrun("String");
    uint16_t n = platform::LoadLE16(b);
    const uint8_t* p = r.take(n);
    if (!p) return detail::overrun("String");
    v = std::string_view(reinterpret_cast<const char*>(p), n);
    return {};
  }

  platform::Error Int32Slice(offsetReader& r, std::pmr::vector<int32_t>& v) const override {
    return readSlice(r, v, "Int32Slice");
  }
  platform::Error Int64Slice(offsetReader& r, std::pmr::vector<int64_t>& v) const override {
    return readSlice(r, v, "Int64Slice");
  }

  platform::Error WriteInt16(offsetWriter& w, int16_t v) const override { return writeNum(w, v, "WriteInt16"); }
  platform::Error WriteInt32(offsetWriter& w, int32_t v) const override { return writeNum(w, v, "WriteInt32"); }
  platform::Error WriteInt64(offsetWriter& w, int64_t v) const override { return writeNum(w, v, "WriteInt64"); }
  platform::Error WriteFloat32(offsetWriter& w, float v) const override { return writeNum(w, v, "WriteFloat32"); }
  platform::Error WriteFloat64(offsetWriter& w, double v) const override { return writeNum(w, v, "WriteFloat64"); }

  [[gnu::always_inline]] platform::Error WriteString(offsetWriter& w, std::string_view v) const override {
    if (v.size() > maxStringLength) return detail::stringTooLong(w.off(), v.size());
    if (w.buffered()) {
      char* p = w.claim(2 + v.size());
      platform::PutLE16(p, static_cast<uint16_t>(v.size()));
      if (!v.empty()) std::memcpy(p + 2, v.data(), v.size());
      return {};
    }
    uint8_t n[2];
    platform::PutLE16(n, static_cast<uint16_t>(v.size()));
    if (auto err = w.write(n, 2)) return detail::failedWrite(w.off(), "WriteString", err);
    if (!v.empty()) {
      if (auto err = w.write(v.data(), v.size())) return detail::failedWrite(w.off(), "WriteString", err);
    }
    return {};
  }

 private:
  template <class T>
  [[gnu::always_inline]] static platform::Error readNum(offsetReader& r, T& v, const char* op) {
    uint8_t b[sizeof(T)];
    if (!r.read(b, sizeof b)) return detail::overrun(op);
    v = detail::loadNum<T>(b);
    return {};
  }

  template <class T>
  [[gnu::always_inline]] static platform::Error writeNum(offsetWriter& w, T v, const char* op) {
    uint8_t b[sizeof(T)];
    detail::putNum(b, v);
    if (auto err = w.write(b, sizeof b)) return detail::failedWrite(w.off(), op, err);
    return {};
  }

  template <class T>
  static platform::Error readSlice(offsetReader& r, std::pmr::vector<T>& v, const char* op) {
    uint8_t b[4];
    if (!r.read(b, 4)) return detail::overrun(op);
    int32_t count = static_cast<int32_t>(platform::LoadLE32(b));
    if (count < 0) return detail::negativeCount(r.off(), op, count);
    if (!detail::readElems(r, static_cast<size_t>(count), v)) return detail::overrun(op);
    return {};
  }
};

// The little-endian encoding; pass it to decoders and encoders.
extern const LittleEndian littleEndian;

}  // namespace nbt

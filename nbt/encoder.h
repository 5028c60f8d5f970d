// nbt/encoder.h — the NBT encoder: a `Value` tree, a `Compound` or a typed record (see
// nbt/record.h) written as one named root tag with an empty name.
//
// Compound entries are written in the compound's insertion order (so a decoded record comes
// back in its original order); record fields in declaration order. A generic List is written
// with the tag of its first element (End when empty); every element must have that tag.
//
// Example:
//   nbt::Compound root;
//   root.set("a", int32_t{1});
//   auto [bytes, err] = nbt::MarshalEncoding(root, nbt::littleEndian);
//   // bytes == "\x0a\x00\x00" "\x03\x01\x00" "a" "\x01\x00\x00\x00" "\x00"
//
//   nbt::Buffer out;
//   nbt::Encoder enc(out);
//   platform::Error err2 = enc.Encode(levelData);   // a record
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "nbt/encoding.h"
#include "nbt/errors.h"
#include "nbt/record.h"
#include "nbt/stream.h"
#include "nbt/tag.h"
#include "nbt/value.h"

namespace nbt {

namespace detail {
struct recordWriter;
}  // namespace detail

// Encoder: made for one output and used for one Encode, by one thread.
class Encoder {
 public:
  // Writes to `sink`, which must outlive the encoder. A `Buffer` sink takes a direct path.
  explicit Encoder(Writer& sink, const nbt::Encoding& enc = littleEndian) : Encoding(&enc), w(sink) {}

  // Writes v — a Value, a Compound, a record, or any field type of a record — as a named
  // root tag with an empty name. Fails with:
  //   - IncompatibleTypeError for a type that has no tag (a record field of type uint16_t,
  //     a std::vector<uint32_t>, ...) or a generic List whose elements are not all of the
  //     first element's tag, or that has more than 2^31−1 elements;
  //   - InvalidStringError for a string (or name) longer than 32767 bytes;
  //   - MaximumDepthReachedError when lists, compounds and records nest deeper than the
  //     decoder accepts (512 levels);
  //   - FailedWriteError (multi-byte writes), or the sink's own error (single bytes), when
  //     the sink refuses a write.
  // What was written before a failure stays in the sink.
  template <class T>
  [[nodiscard]] platform::Error Encode(const T& v);

  // The byte order used for multi-byte items.
  const nbt::Encoding* Encoding;
  // The output and the count of bytes written through multi-byte writes (error offsets).
  offsetWriter w;
  // Lists, compounds and records currently open.
  int depth = 0;

 private:
  friend struct detail::recordWriter;

  // Writes a named tag header; fails when `maximumNestingDepth` levels are open.
  [[nodiscard]] platform::Error writeTag(tagType t, std::string_view name);
  // Writes the payload of a value-model object (Value, Compound, List, ByteArray, ...);
  // `name` is what errors inside it are reported under. Instantiated in encoder.cc.
  template <class M>
  [[nodiscard]] platform::Error encodeModel(const M& m, std::string_view name);
  // Opens a compound or record (depth check, depth+1) and closes it (depth−1, End byte).
  [[nodiscard]] platform::Error openCompound();
  [[nodiscard]] platform::Error closeCompound();
  // Opens a list (depth check, depth+1).
  [[nodiscard]] platform::Error openList();
  // Writes an element count, refusing one that does not fit a signed 32-bit number.
  [[nodiscard]] platform::Error writeCount(size_t n, std::string_view name, const std::string& type);
};

namespace detail {

[[gnu::noinline, gnu::cold]] platform::Error incompatible(std::string_view name, std::string type);

// Writes record fields and the other C++ field types; value-model objects are handed to the
// encoder's own path.
struct recordWriter {
  // A named value: header, then payload.
  template <class T>
  static platform::Error marshal(Encoder& e, std::string_view name, const T& v) {
    constexpr int tag = staticTag<T>();
    if constexpr (tag == noTag) {
      return incompatible(name, typeName<T>());
    } else {
      tagType t;
      if constexpr (tag == dynamicTag) t = TagOf(v.kind());
      else t = static_cast<tagType>(tag);
      if (auto err = e.writeTag(t, name)) return err;
      return payload(e, v, name);
    }
  }

  template <class T>
  static platform::Error payload(Encoder& e, const T& v, std::string_view name) {
    const nbt::Encoding& enc = *e.Encoding;
    constexpr int tag = staticTag<T>();
    if constexpr (tag == noTag) {
      return incompatible(name, typeName<T>());
    } else if constexpr (std::is_same_v<T, bool>) {
      return e.w.writeByte(v ? 1 : 0);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      return e.w.writeByte(v);
    } else if constexpr (tag == int(tagType::Short)) {
      return enc.WriteInt16(e.w, static_cast<int16_t>(v));
    } else if constexpr (tag == int(tagType::Int)) {
      return enc.WriteInt32(e.w, static_cast<int32_t>(v));
    } else if constexpr (tag == int(tagType::Long)) {
      return enc.WriteInt64(e.w, static_cast<int64_t>(v));
    } else if constexpr (tag == int(tagType::Float)) {
      return enc.WriteFloat32(e.w, v);
    } else if constexpr (tag == int(tagType::Double)) {
      return enc.WriteFloat64(e.w, v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return enc.WriteString(e.w, v);
    } else if constexpr (isStdArray<T>::value) {
      return array(e, v, name);
    } else if constexpr (isStdVector<T>::value) {
      return list(e, v, name);
    } else if constexpr (isStringMap<T>::value) {
      if (auto err = e.openCompound()) return err;
      for (const auto& [k, x] : v) {
        if (auto err = marshal(e, k, x)) return err;
      }
      return e.closeCompound();
    } else if constexpr (std::is_same_v<T, Value> || isValueModel<T>) {
      return e.encodeModel(v, name);
    } else {
      static_assert(IsRecord<T>);
      if (auto err = e.openCompound()) return err;
      fieldWriter fw{e, {}};
      T::nbtFields(v, fw);
      if (fw.err) return fw.err;
      return e.closeCompound();
    }
  }

  // Visits a record's fields, writing each as a named value until the first failure.
  struct fieldWriter {
    Encoder& e;
    platform::Error err;
    template <class F>
    void operator()(std::string_view name, const F& f) {
      if (!err) err = marshal(e, name, f);
    }
  };

  template <class E, size_t N>
  static platform::Error array(Encoder& e, const std::array<E, N>& a, std::string_view name) {
    if (auto err = e.writeCount(N, name, typeName<std::array<E, N>>())) return err;
    if constexpr (std::is_same_v<E, uint8_t>) {
      if (N == 0) return {};
      if (auto err = e.w.write(a.data(), N)) return failedWrite(e.w.off(), "WriteByteArray", err);
    } else {
      for (E x : a) {
        platform::Error err;
        if constexpr (sizeof(E) == 4) err = e.Encoding->WriteInt32(e.w, x);
        else err = e.Encoding->WriteInt64(e.w, x);
        if (err) return err;
      }
    }
    return {};
  }

  template <class E, class A>
  static platform::Error list(Encoder& e, const std::vector<E, A>& v, std::string_view name) {
    constexpr int et = staticTag<E>();
    if constexpr (et == noTag) {
      return incompatible(name, typeName<std::vector<E, A>>());
    } else {
      if (auto err = e.openList()) return err;
      tagType t;
      if constexpr (et == dynamicTag) {
        t = v.empty() ? tagType::End : TagOf(v.front().kind());
        for (size_t i = 1; i < v.size(); i++) {
          if (TagOf(v[i].kind()) != t) {
            return incompatible(std::string(name) + "[" + std::to_string(i) + "]",
                                std::string(KindName(v[i].kind())));
          }
        }
      } else {
        t = static_cast<tagType>(et);
      }
      if (auto err = e.w.writeByte(static_cast<uint8_t>(t))) return failedWrite(e.w.off(), "WriteSlice", err);
      if (auto err = e.writeCount(v.size(), name, typeName<std::vector<E, A>>())) return err;
      for (auto&& x : v) {
        platform::Error err;
        if constexpr (std::is_same_v<E, bool>) err = payload(e, static_cast<bool>(x), name);
        else err = payload(e, x, name);
        if (err) return err;
      }
      e.depth--;
      return {};
    }
  }
};

// The buffer pool behind MarshalEncoding, safe to use from several threads. takeBuffer
// returns an empty buffer (a fresh one has a capacity of 64 bytes); returnBuffer empties it
// and keeps it for reuse (buffers that grew very large are freed instead).
std::unique_ptr<Buffer> takeBuffer();
void returnBuffer(std::unique_ptr<Buffer> b);

}  // namespace detail

template <class T>
platform::Error Encoder::Encode(const T& v) {
  return detail::recordWriter::marshal(*this, "", v);
}

// Encodes v (see Encoder::Encode) into a buffer from the pool and returns a copy of exactly
// the bytes produced, with the error if any. After a failure the bytes are whatever was
// written before it.
template <class T>
[[nodiscard]] platform::Result<std::string> MarshalEncoding(const T& v, const Encoding& enc = littleEndian) {
  std::unique_ptr<Buffer> buf = detail::takeBuffer();
  platform::Error err;
  {
    Encoder e(*buf, enc);
    err = e.Encode(v);
  }
  std::string out(buf->view());
  detail::returnBuffer(std::move(buf));
  return {std::move(out), std::move(err)};
}

}  // namespace nbt

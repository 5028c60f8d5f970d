// nbt/encoder.cc — the NBT encoder's path for value-model trees (named headers, payloads of
// every kind, lists, compounds, the nesting limit) and the buffer pool of MarshalEncoding.
//
// The value path is written once as a template over the encoding type and instantiated for
// `LittleEndian` (final: every multi-byte write is inlined) and for the `Encoding` interface.
#include "nbt/encoder.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace nbt {

namespace detail {
platform::Error incompatible(std::string_view name, std::string type) {
  return platform::MakeError<IncompatibleTypeError>(std::string(name), std::move(type));
}
}  // namespace detail

namespace {

[[gnu::noinline, gnu::cold]] platform::Error maxDepth() {
  return platform::MakeError<MaximumDepthReachedError>();
}

[[gnu::noinline, gnu::cold]] platform::Error tooMany(std::string_view name, std::string type) {
  return detail::incompatible(name, std::move(type));
}

template <class Enc>
class valueWriter {
 public:
  valueWriter(const Enc& enc, offsetWriter& w, int& depth) : enc_(enc), w_(w), depth_(depth) {}

  platform::Error writeTag(tagType t, std::string_view name) {
    if (depth_ >= maximumNestingDepth) return maxDepth();
    if (auto err = w_.writeByte(static_cast<uint8_t>(t))) return err;
    return enc_.WriteString(w_, name);
  }

  // A compound or record can be opened only where the decoder can still read its End tag.
  platform::Error openCompound() {
    if (depth_ + 1 >= maximumNestingDepth) return maxDepth();
    depth_++;
    return {};
  }
  platform::Error closeCompound() {
    depth_--;
    return w_.writeByte(0);
  }
  // A list can be opened only where the decoder opens one: deeper ones are lists nested
  // directly in lists beyond the limit.
  platform::Error openList() {
    if (depth_ >= maximumNestingDepth) return maxDepth();
    depth_++;
    return {};
  }

  platform::Error writeCount(size_t n, std::string_view name, std::string_view type) {
    if (n > static_cast<size_t>(INT32_MAX)) return tooMany(name, std::string(type));
    return enc_.WriteInt32(w_, static_cast<int32_t>(n));
  }

  platform::Error model(const Value& v, std::string_view name) {
    switch (v.kind()) {
      case Kind::Byte: return w_.writeByte(*v.getIf<uint8_t>());
      case Kind::Bool: return w_.writeByte(*v.getIf<bool>() ? 1 : 0);
      case Kind::Short: return enc_.WriteInt16(w_, *v.getIf<int16_t>());
      case Kind::Int: return enc_.WriteInt32(w_, *v.getIf<int32_t>());
      case Kind::Long: return enc_.WriteInt64(w_, *v.getIf<int64_t>());
      case Kind::Float: return enc_.WriteFloat32(w_, *v.getIf<float>());
      case Kind::Double: return enc_.WriteFloat64(w_, *v.getIf<double>());
      case Kind::String: return enc_.WriteString(w_, *v.getIf<std::string>());
      case Kind::ByteArray: return model(*v.getIf<ByteArray>(), name);
      case Kind::IntArray: return model(*v.getIf<IntArray>(), name);
      case Kind::LongArray: return model(*v.getIf<LongArray>(), name);
      case Kind::List: return model(*v.getIf<List>(), name);
      case Kind::ByteList: return model(*v.getIf<ByteList>(), name);
      case Kind::IntList: return model(*v.getIf<IntList>(), name);
      case Kind::LongList: return model(*v.getIf<LongList>(), name);
      case Kind::Compound: return model(*v.getIf<Compound>(), name);
    }
    return {};
  }

  platform::Error model(const ByteArray& a, std::string_view name) {
    if (auto err = writeCount(a.data.size(), name, KindName(Kind::ByteArray))) return err;
    if (a.data.empty()) return {};
    if (auto err = w_.write(a.data.data(), a.data.size())) return detail::failedWrite(w_.off(), "WriteByteArray", err);
    return {};
  }
  platform::Error model(const IntArray& a, std::string_view name) {
    if (auto err = writeCount(a.data.size(), name, KindName(Kind::IntArray))) return err;
    for (int32_t x : a.data) {
      if (auto err = enc_.WriteInt32(w_, x)) return err;
    }
    return {};
  }
  platform::Error model(const LongArray& a, std::string_view name) {
    if (auto err = writeCount(a.data.size(), name, KindName(Kind::LongArray))) return err;
    for (int64_t x : a.data) {
      if (auto err = enc_.WriteInt64(w_, x)) return err;
    }
    return {};
  }

  platform::Error model(const Compound& c, std::string_view) {
    if (auto err = openCompound()) return err;
    for (const auto& [name, v] : c) {
      if (auto err = writeTag(TagOf(v.kind()), name)) return err;
      if (auto err = model(v, name)) return err;
    }
    return closeCompound();
  }

  platform::Error model(const List& l, std::string_view name) {
    if (auto err = openList()) return err;
    tagType t = l.items.empty() ? tagType::End : TagOf(l.items.front().kind());
    // A list carries one element type: an element of another tag would be read back as
    // garbage, so it is refused rather than written.
    for (size_t i = 1; i < l.items.size(); i++) {
      if (TagOf(l.items[i].kind()) != t) {
        return detail::incompatible(std::string(name) + "[" + std::to_string(i) + "]",
                                    std::string(KindName(l.items[i].kind())));
      }
    }
    if (auto err = listHeader(t, l.items.size(), name, Kind::List)) return err;
    for (const Value& x : l.items) {
      if (auto err = model(x, name)) return err;
    }
    depth_--;
    return {};
  }

  platform::Error model(const ByteList& l, std::string_view name) {
    if (auto err = openList()) return err;
    if (auto err = listHeader(tagType::Byte, l.data.size(), name, Kind::ByteList)) return err;
    for (uint8_t x : l.data) {
      if (auto err = w_.writeByte(x)) return err;
    }
    depth_--;
    return {};
  }
  platform::Error model(const IntList& l, std::string_view name) {
    if (auto err = openList()) return err;
    if (auto err = listHeader(tagType::Int, l.data.size(), name, Kind::IntList)) return err;
    for (int32_t x : l.data) {
      if (auto err = enc_.WriteInt32(w_, x)) return err;
    }
    depth_--;
    return {};
  }
  platform::Error model(const LongList& l, std::string_view name) {
    if (auto err = openList()) return err;
    if (auto err = listHeader(tagType::Long, l.data.size(), name, Kind::LongList)) return err;
    for (int64_t x : l.data) {
      if (auto err = enc_.WriteInt64(w_, x)) return err;
    }
    depth_--;
    return {};
  }

 private:
  platform::Error listHeader(tagType t, size_t n, std::string_view name, Kind k) {
    if (auto err = w_.writeByte(static_cast<uint8_t>(t))) return detail::failedWrite(w_.off(), "WriteSlice", err);
    return writeCount(n, name, KindName(k));
  }

  const Enc& enc_;
  offsetWriter& w_;
  int& depth_;
};

}  // namespace

platform::Error Encoder::writeTag(tagType t, std::string_view name) {
  return valueWriter<nbt::Encoding>(*Encoding, w, depth).writeTag(t, name);
}
platform::Error Encoder::openCompound() { return valueWriter<nbt::Encoding>(*Encoding, w, depth).openCompound(); }
platform::Error Encoder::closeCompound() { return valueWriter<nbt::Encoding>(*Encoding, w, depth).closeCompound(); }
platform::Error Encoder::openList() { return valueWriter<nbt::Encoding>(*Encoding, w, depth).openList(); }
platform::Error Encoder::writeCount(size_t n, std::string_view name, const std::string& type) {
  return valueWriter<nbt::Encoding>(*Encoding, w, depth).writeCount(n, name, type);
}

template <class M>
platform::Error Encoder::encodeModel(const M& m, std::string_view name) {
  if (auto* le = dynamic_cast<const LittleEndian*>(Encoding)) {
    return valueWriter<LittleEndian>(*le, w, depth).model(m, name);
  }
  return valueWriter<nbt::Encoding>(*Encoding, w, depth).model(m, name);
}

template platform::Error Encoder::encodeModel<Value>(const Value&, std::string_view);
template platform::Error Encoder::encodeModel<Compound>(const Compound&, std::string_view);
template platform::Error Encoder::encodeModel<List>(const List&, std::string_view);
template platform::Error Encoder::encodeModel<ByteArray>(const ByteArray&, std::string_view);
template platform::Error Encoder::encodeModel<IntArray>(const IntArray&, std::string_view);
template platform::Error Encoder::encodeModel<LongArray>(const LongArray&, std::string_view);
template platform::Error Encoder::encodeModel<ByteList>(const ByteList&, std::string_view);
template platform::Error Encoder::encodeModel<IntList>(const IntList&, std::string_view);
template platform::Error Encoder::encodeModel<LongList>(const LongList&, std::string_view);

namespace detail {

namespace {
// Buffers that grew beyond this are freed rather than pooled, so one huge encoding does not
// pin its memory for the life of the process.
constexpr size_t maxPooledCapacity = size_t{1} << 20;
// At most this many idle buffers are kept.
constexpr size_t maxPooledBuffers = 64;

struct bufferPool {
  std::mutex mu;
  std::vector<std::unique_ptr<Buffer>> idle;
};

bufferPool& pool() {
  static bufferPool p;
  return p;
}
}  // namespace

std::unique_ptr<Buffer> takeBuffer() {
  bufferPool& p = pool();
  {
    std::lock_guard<std::mutex> lk(p.mu);
    if (!p.idle.empty()) {
      std::unique_ptr<Buffer> b = std::move(p.idle.back());
      p.idle.pop_back();
      return b;
    }
  }
  return std::make_unique<Buffer>();
}

void returnBuffer(std::unique_ptr<Buffer> b) {
  if (!b || b->capacity() > maxPooledCapacity) return;
  b->reset();
  bufferPool& p = pool();
  std::lock_guard<std::mutex> lk(p.mu);
  if (p.idle.size() < maxPooledBuffers) p.idle.push_back(std::move(b));
}

std::string demangledName(const std::type_info& t) {
  int status = 0;
  char* s = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && s) ? s : t.name();
  std::free(s);
  return out;
}

}  // namespace detail

}  // namespace nbt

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

// Writes value-model objects. Its methods return false after a failure and keep the error in
// `err()`, so that the recursion passes a flag, not an error object, through every level.
template <class Enc>
class valueWriter {
 public:
  valueWriter(const Enc& enc, offsetWriter& w, int& depth) : enc_(enc), w_(w), depth_(depth) {}

  // The first failure.
  platform::Error err() const { return err_; }

  bool writeTag(tagType t, std::string_view name) {
    if (depth_ >= maximumNestingDepth) return fail(maxDepth());
    return ok(w_.writeByte(static_cast<uint8_t>(t))) && ok(enc_.WriteString(w_, name));
  }

  // A compound or record can be opened only where the decoder can still read its End tag.
  bool openCompound() {
    if (depth_ + 1 >= maximumNestingDepth) return fail(maxDepth());
    depth_++;
    return true;
  }
  bool closeCompound() {
    depth_--;
    return ok(w_.writeByte(0));
  }
  // A list can be opened only where the decoder opens one: deeper ones are lists nested
  // directly in lists beyond the limit.
  bool openList() {
    if (depth_ >= maximumNestingDepth) return fail(maxDepth());
    depth_++;
    return true;
  }

  bool writeCount(size_t n, std::string_view name, std::string_view type) {
    if (n > static_cast<size_t>(INT32_MAX)) return fail(tooMany(name, std::string(type)));
    return ok(enc_.WriteInt32(w_, static_cast<int32_t>(n)));
  }

  bool model(const Value& v, std::string_view name) {
    switch (v.kind()) {
      case Kind::Byte: return ok(w_.writeByte(*v.getIf<uint8_t>()));
      case Kind::Bool: return ok(w_.writeByte(*v.getIf<bool>() ? 1 : 0));
      case Kind::Short: return ok(enc_.WriteInt16(w_, *v.getIf<int16_t>()));
      case Kind::Int: return ok(enc_.WriteInt32(w_, *v.getIf<int32_t>()));
      case Kind::Long: return ok(enc_.WriteInt64(w_, *v.getIf<int64_t>()));
      case Kind::Float: return ok(enc_.WriteFloat32(w_, *v.getIf<float>()));
      case Kind::Double: return ok(enc_.WriteFloat64(w_, *v.getIf<double>()));
      case Kind::String: return ok(enc_.WriteString(w_, *v.getIf<String>()));
      case Kind::ByteArray: return model(*v.getIf<ByteArray>(), name);
      case Kind::IntArray: return model(*v.getIf<IntArray>(), name);
      case Kind::LongArray: return model(*v.getIf<LongArray>(), name);
      case Kind::List: return model(*v.getIf<List>(), name);
      case Kind::ByteList: return model(*v.getIf<ByteList>(), name);
      case Kind::IntList: return model(*v.getIf<IntList>(), name);
      case Kind::LongList: return model(*v.getIf<LongList>(), name);
      case Kind::Compound: return model(*v.getIf<Compound>(), name);
    }
    return true;
  }

  bool model(const ByteArray& a, std::string_view name) {
    if (!writeCount(a.data.size(), name, KindName(Kind::ByteArray))) return false;
    if (a.data.empty()) return true;
    if (auto err = w_.write(a.data.data(), a.data.size())) {
      return fail(detail::failedWrite(w_.off(), "WriteByteArray", err));
    }
    return true;
  }
  bool model(const IntArray& a, std::string_view name) {
    if (!writeCount(a.data.size(), name, KindName(Kind::IntArray))) return false;
    for (int32_t x : a.data) {
      if (!ok(enc_.WriteInt32(w_, x))) return false;
    }
    return true;
  }
  bool model(const LongArray& a, std::string_view name) {
    if (!writeCount(a.data.size(), name, KindName(Kind::LongArray))) return false;
    for (int64_t x : a.data) {
      if (!ok(enc_.WriteInt64(w_, x))) return false;
    }
    return true;
  }

  bool model(const Compound& c, std::string_view) {
    if (!openCompound()) return false;
    for (const auto& [name, v] : c) {
      if (!writeTag(TagOf(v.kind()), name) || !model(v, name)) return false;
    }
    return closeCompound();
  }

  bool model(const List& l, std::string_view name) {
    if (!openList()) return false;
    tagType t = l.items.empty() ? tagType::End : TagOf(l.items.front().kind());
    // A list carries one element type: an element of another tag would be read back as
    // garbage, so it is refused rather than written.
    for (size_t i = 1; i < l.items.size(); i++) {
      if (TagOf(l.items[i].kind()) != t) {
        return fail(detail::incompatible(std::string(name) + "[" + std::to_string(i) + "]",
                                         std::string(KindName(l.items[i].kind()))));
      }
    }
    if (!listHeader(t, l.items.size(), name, Kind::List)) return false;
    for (const Value& x : l.items) {
      if (!model(x, name)) return false;
    }
    depth_--;
    return true;
  }

  bool model(const ByteList& l, std::string_view name) {
    if (!openList() || !listHeader(tagType::Byte, l.data.size(), name, Kind::ByteList)) return false;
    for (uint8_t x : l.data) {
      if (!ok(w_.writeByte(x))) return false;
    }
    depth_--;
    return true;
  }
  bool model(const IntList& l, std::string_view name) {
    if (!openList() || !listHeader(tagType::Int, l.data.size(), name, Kind::IntList)) return false;
    for (int32_t x : l.data) {
      if (!ok(enc_.WriteInt32(w_, x))) return false;
    }
    depth_--;
    return true;
  }
  bool model(const LongList& l, std::string_view name) {
    if (!openList() || !listHeader(tagType::Long, l.data.size(), name, Kind::LongList)) return false;
    for (int64_t x : l.data) {
      if (!ok(enc_.WriteInt64(w_, x))) return false;
    }
    depth_--;
    return true;
  }

 private:
  bool listHeader(tagType t, size_t n, std::string_view name, Kind k) {
    if (auto err = w_.writeByte(static_cast<uint8_t>(t))) return fail(detail::failedWrite(w_.off(), "WriteSlice", err));
    return writeCount(n, name, KindName(k));
  }

  [[gnu::always_inline]] bool ok(platform::Error e) {
    if (!e) [[likely]] return true;
    return fail(std::move(e));
  }
  [[gnu::noinline, gnu::cold]] bool fail(platform::Error e) {
    err_ = std::move(e);
    return false;
  }

  const Enc& enc_;
  offsetWriter& w_;
  int& depth_;
  platform::Error err_;
};

}  // namespace

platform::Error Encoder::writeTag(tagType t, std::string_view name) {
  valueWriter<nbt::Encoding> vw(*Encoding, w, depth);
  return vw.writeTag(t, name) ? platform::Error() : vw.err();
}
platform::Error Encoder::openCompound() {
  valueWriter<nbt::Encoding> vw(*Encoding, w, depth);
  return vw.openCompound() ? platform::Error() : vw.err();
}
platform::Error Encoder::closeCompound() {
  valueWriter<nbt::Encoding> vw(*Encoding, w, depth);
  return vw.closeCompound() ? platform::Error() : vw.err();
}
platform::Error Encoder::openList() {
  valueWriter<nbt::Encoding> vw(*Encoding, w, depth);
  return vw.openList() ? platform::Error() : vw.err();
}
platform::Error Encoder::writeCount(size_t n, std::string_view name, const std::string& type) {
  valueWriter<nbt::Encoding> vw(*Encoding, w, depth);
  return vw.writeCount(n, name, type) ? platform::Error() : vw.err();
}

template <class M>
platform::Error Encoder::encodeModel(const M& m, std::string_view name) {
  if (auto* le = dynamic_cast<const LittleEndian*>(Encoding)) {
    valueWriter<LittleEndian> vw(*le, w, depth);
    return vw.model(m, name) ? platform::Error() : vw.err();
  }
  valueWriter<nbt::Encoding> vw(*Encoding, w, depth);
  return vw.model(m, name) ? platform::Error() : vw.err();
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

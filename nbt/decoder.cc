// nbt/decoder.cc — the NBT decoder: named tag headers, payloads of every tag type, lists in
// their four shapes, compounds with repeated names, and the nesting limit.
//
// The decoding routines are written once as a template over the encoding type. Decode
// instantiates them for `LittleEndian` (a final class, so every multi-byte read is inlined)
// and for the `Encoding` interface (any other implementation, called virtually).
#include "nbt/decoder.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "nbt/tag.h"

namespace nbt {

namespace {

[[gnu::noinline, gnu::cold]] platform::Error maxDepth() {
  return platform::MakeError<MaximumDepthReachedError>();
}
[[gnu::noinline, gnu::cold]] platform::Error unexpectedEnd(size_t off) {
  return platform::MakeError<UnexpectedTagError>(off, tagType::End);
}
[[gnu::noinline, gnu::cold]] platform::Error unknownTag(size_t off, const char* op, uint8_t t) {
  return platform::MakeError<UnknownTagError>(off, op, static_cast<tagType>(t));
}

// The fewest payload bytes an element of a valid tag type occupies; used only to bound the
// room reserved for a generic list before its elements are read.
size_t minPayload(uint8_t t) {
  switch (static_cast<tagType>(t)) {
    case tagType::Short: return 2;
    case tagType::Int: case tagType::Float: return 4;
    case tagType::Long: case tagType::Double: return 8;
    case tagType::ByteArray: case tagType::IntArray: case tagType::LongArray: return 4;
    case tagType::String: return 2;
    case tagType::List: return 5;
    default: return 1;
  }
}

// Finds repeated names in a compound being decoded once it has grown past the size where a
// linear scan is cheaper. Open addressing over indices into the compound's entries (names
// are not copied, and the entries may move as the vector grows).
class nameIndex {
 public:
  // The index of the entry named `name`, or -1 after recording that entry `next` (not yet
  // appended) will carry it.
  ptrdiff_t findOrAdd(const std::vector<Compound::Entry>& es, std::string_view name, size_t next) {
    if ((count_ + 1) * 2 > slots_.size()) grow(es);
    size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) {
        slots_[i] = static_cast<uint32_t>(next + 1);
        count_++;
        return -1;
      }
      if (es[s - 1].first == name) return static_cast<ptrdiff_t>(s - 1);
    }
  }

 private:
  void grow(const std::vector<Compound::Entry>& es) {
    size_t n = std::max<size_t>(64, slots_.size() * 2);
    slots_.assign(n, 0);
    count_ = 0;
    size_t mask = n - 1;
    for (size_t e = 0; e < es.size(); e++) {
      size_t i = std::hash<std::string_view>{}(es[e].first) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(e + 1);
      count_++;
    }
  }

  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

// The most elements reserved for a generic list before they are read.
constexpr size_t maxListReserve = 64;

// Compounds up to this many entries look for a repeated name by scanning.
constexpr size_t linearNameScan = 16;

// One decode. Its methods return false after a failure and keep the error in `err()`, so
// that the recursion passes a flag, not an error object, through every level.
template <class Enc>
class decodeState {
 public:
  decodeState(const Enc& enc, offsetReader& r, int& depth) : enc_(enc), r_(r), depth_(depth) {}

  // The first failure.
  platform::Error err() const { return err_; }

  // Reads a named tag header: the type, and unless it is End, the name. Fails before reading
  // anything when `maximumNestingDepth` lists and compounds are open. `name` views the name:
  // in the input itself when it is in memory and little-endian, otherwise in `storage`.
  bool readHeader(uint8_t& t, std::string_view& name, std::string& storage) {
    if (depth_ >= maximumNestingDepth) return fail(maxDepth());
    if (!r_.readByte(t)) return fail(detail::overrun("ReadTag"));
    if (t == 0) return true;
    if constexpr (std::is_same_v<Enc, LittleEndian>) {
      if (r_.inMemory()) return ok(enc_.StringView(r_, name));
    }
    if (!ok(enc_.String(r_, storage))) return false;
    name = storage;
    return true;
  }

  // Decodes the payload of a tag of type t into out (compound entries and list elements).
  bool payload(uint8_t t, Value& out) {
    auto& v = out.variant();
    switch (static_cast<tagType>(t)) {
      case tagType::End:
        return fail(unexpectedEnd(r_.off()));
      case tagType::Byte: {
        uint8_t b;
        if (!r_.readByte(b)) return fail(detail::overrun("Byte"));
        v.template emplace<uint8_t>(b);
        return true;
      }
      case tagType::Short: return number<int16_t>(v, [this](int16_t& x) { return enc_.Int16(r_, x); });
      case tagType::Int: return number<int32_t>(v, [this](int32_t& x) { return enc_.Int32(r_, x); });
      case tagType::Long: return number<int64_t>(v, [this](int64_t& x) { return enc_.Int64(r_, x); });
      case tagType::Float: return number<float>(v, [this](float& x) { return enc_.Float32(r_, x); });
      case tagType::Double: return number<double>(v, [this](double& x) { return enc_.Float64(r_, x); });
      case tagType::ByteArray: {
        int32_t count = 0;
        if (!ok(enc_.Int32(r_, count))) return false;
        if (count < 0) return fail(detail::negativeCount(r_.off(), "ByteArray", count));
        auto& a = v.template emplace<ByteArray>();
        if (!detail::readElems(r_, static_cast<size_t>(count), a.data)) return fail(detail::overrun("ByteArray"));
        return true;
      }
      case tagType::String:
        return ok(enc_.String(r_, v.template emplace<std::string>()));
      case tagType::List:
        return list(out);
      case tagType::Compound:
        return compound(v.template emplace<Compound>());
      case tagType::IntArray:
        return ok(enc_.Int32Slice(r_, v.template emplace<IntArray>().data));
      case tagType::LongArray:
        return ok(enc_.Int64Slice(r_, v.template emplace<LongArray>().data));
    }
    return fail(unknownTag(r_.off(), "Match", t));
  }

  // A list payload: element type, count, elements.
  bool list(Value& out) {
    // Lists nested directly in lists read no named header, so the header's depth check
    // never sees them: check here, or hostile input could nest them until the stack ends.
    // Only a list inside a list can be opened this deep.
    if (depth_ >= maximumNestingDepth) return fail(maxDepth());
    depth_++;
    auto& v = out.variant();
    uint8_t et;
    if (!r_.readByte(et)) return fail(detail::overrun("Slice"));
    if (!ValidTag(et)) return fail(unknownTag(r_.off(), "Slice", et));
    switch (static_cast<tagType>(et)) {
      case tagType::Byte: {
        int32_t count = 0;
        if (enc_.Int32(r_, count)) return fail(detail::overrun("ByteSlice"));
        if (count < 0) return fail(detail::negativeCount(r_.off(), "ByteSlice", count));
        if (count == 0) {
          v.template emplace<List>();
          break;
        }
        auto& l = v.template emplace<ByteList>();
        if (!detail::readElems(r_, static_cast<size_t>(count), l.data)) return fail(detail::overrun("ByteSlice"));
        break;
      }
      case tagType::Int:
        if (!ok(enc_.Int32Slice(r_, v.template emplace<IntList>().data))) return false;
        break;
      case tagType::Long:
        if (!ok(enc_.Int64Slice(r_, v.template emplace<LongList>().data))) return false;
        break;
      default: {
        int32_t count = 0;
        if (!ok(enc_.Int32(r_, count))) return false;
        if (count < 0) return fail(detail::negativeCount(r_.off(), "Slice", count));
        auto& l = v.template emplace<List>();
        // The count is a claim: reserve no more than the rest of the input could fill, and
        // never more than a few elements, because lists nested in list elements each reserve
        // before any of their elements arrive. Longer lists grow as their elements arrive.
        size_t room = std::min(r_.remaining() / minPayload(et), maxListReserve);
        if (et != 0) l.items.reserve(std::min(static_cast<size_t>(count), room));
        for (int32_t i = 0; i < count; i++) {
          l.items.emplace_back();
          if (!payload(et, l.items.back())) return false;
        }
        break;
      }
    }
    depth_--;
    return true;
  }

  // A compound payload: named tags up to End, into the empty compound c. Entries are
  // gathered in a scratch vector kept per nesting level and reused, then moved into c in
  // one allocation of the exact size: a compound costs one allocation, not one per
  // doubling of its entries.
  bool compound(Compound& c) {
    depth_++;
    const size_t level = static_cast<size_t>(depth_);
    if (scratch_.size() <= level) scratch_.resize(level + 1);
    nameIndex index;
    std::string storage;
    for (;;) {
      uint8_t t;
      std::string_view name;
      if (!readHeader(t, name, storage)) return false;
      if (t == 0) break;
      if (!ValidTag(t)) return fail(unknownTag(r_.off(), "Map", t));
      // Fetched anew for every entry: decoding a nested payload may grow scratch_ (which
      // moves the per-level vectors but not the entries they hold).
      std::vector<Compound::Entry>& es = scratch_[level];
      // A repeated name replaces the earlier entry's value in place: the last one wins.
      ptrdiff_t dup = -1;
      if (es.size() < linearNameScan) {
        for (size_t i = 0; i < es.size(); i++) {
          if (es[i].first == name) {
            dup = static_cast<ptrdiff_t>(i);
            break;
          }
        }
      } else {
        dup = index.findOrAdd(es, name, es.size());
      }
      Value* slot;
      if (dup >= 0) {
        slot = &es[static_cast<size_t>(dup)].second;
      } else {
        es.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
        slot = &es.back().second;
      }
      if (!payload(t, *slot)) return false;
    }
    std::vector<Compound::Entry>& es = scratch_[level];
    auto& out = c.entries();
    out.reserve(es.size());
    for (auto& e : es) out.emplace_back(std::move(e));
    es.clear();
    depth_--;
    return true;
  }

  // The root: a named compound into target; see Decoder::Decode.
  bool root(bool allowZero, Compound& target) {
    uint8_t t;
    std::string_view name;
    std::string storage;
    if (!readHeader(t, name, storage)) return false;
    if (t == 0) {
      if (allowZero) return true;
      return fail(unexpectedEnd(r_.off()));
    }
    if (t == static_cast<uint8_t>(tagType::Compound)) {
      Compound c;
      if (!compound(c)) return false;
      target = std::move(c);
      return true;
    }
    if (!ValidTag(t)) return fail(unknownTag(r_.off(), "Match", t));
    // Not a compound: consume the payload (of a list, only its element type) so that the
    // error names the offset after it.
    if (t == static_cast<uint8_t>(tagType::List)) {
      uint8_t et;
      if (!r_.readByte(et)) return fail(detail::overrun("Slice"));
    } else {
      Value scratch;
      if (!payload(t, scratch)) return false;
    }
    return fail(platform::MakeError<InvalidTypeError>(r_.off(), std::string(name), static_cast<tagType>(t),
                                                      std::string(KindName(Kind::Compound))));
  }

 private:
  template <class T, class Fn>
  bool number(Value::Variant& v, Fn read) {
    T x{};
    if (!ok(read(x))) return false;
    v.template emplace<T>(x);
    return true;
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
  offsetReader& r_;
  int& depth_;
  platform::Error err_;
  // Entries of the compound being decoded at each nesting level.
  std::vector<std::vector<Compound::Entry>> scratch_;
};

}  // namespace

platform::Error Decoder::Decode(Compound& target) {
  if (auto* le = dynamic_cast<const LittleEndian*>(Encoding)) {
    decodeState<LittleEndian> st(*le, r, depth);
    return st.root(AllowZero, target) ? platform::Error() : st.err();
  }
  decodeState<nbt::Encoding> st(*Encoding, r, depth);
  return st.root(AllowZero, target) ? platform::Error() : st.err();
}

platform::Error UnmarshalEncoding(std::string_view data, Compound& target, const Encoding& enc) {
  Decoder d(data, enc);
  return d.Decode(target);
}

}  // namespace nbt

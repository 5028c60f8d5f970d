// nbt/decoder.cc — the NBT decoder: named tag headers, payloads of every tag type, lists in
// their four shapes, compounds with repeated names, and the nesting limit.
//
// The decoding routines are written once as a template over the encoding type. Decode
// instantiates them for `LittleEndian` (a final class, so every multi-byte read is inlined)
// and for the `Encoding` interface (any other implementation, called virtually).
#include "nbt/decoder.h"

#include <algorithm>
#include <optional>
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

// FNV-1a: names are short, and this beats a general-purpose string hash on them.
inline size_t nameHash(std::string_view name) {
  uint64_t h = 14695981039346656037u;
  for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211u;
  return static_cast<size_t>(h ^ (h >> 29));
}

// Finds repeated names in a compound being decoded once it has grown past the size where a
// linear scan is cheaper. Open addressing over indices into the compound's entries (names
// are not copied, and the entries may move as the vector grows).
class nameIndex {
 public:
  // The index of the entry named `name`, or -1 after recording that entry `next` (not yet
  // appended) will carry it.
  ptrdiff_t findOrAdd(const std::pmr::vector<Compound::Entry>& es, std::string_view name, size_t next) {
    if ((count_ + 1) * 2 > slots_.size()) grow(es);
    size_t mask = slots_.size() - 1;
    for (size_t i = nameHash(name) & mask;; i = (i + 1) & mask) {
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
  void grow(const std::pmr::vector<Compound::Entry>& es) {
    size_t n = std::max<size_t>(64, slots_.size() * 2);
    slots_.assign(n, 0);
    count_ = 0;
    size_t mask = n - 1;
    for (size_t e = 0; e < es.size(); e++) {
      size_t i = nameHash(es[e].first) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(e + 1);
      count_++;
    }
  }

  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

// A few bits of a name for the quick repeated-name filter of small compounds.
inline unsigned nameBits(std::string_view name) {
  if (name.empty()) return 0;
  const unsigned first = static_cast<uint8_t>(name.front()), last = static_cast<uint8_t>(name.back());
  return static_cast<unsigned>(name.size()) * 5 + first * 3 + last;
}

// Elements reserved for a generic list before they are read: as many as it claims up to
// maxListReserve; longer claims only while the record's total of them stays within
// claimBudget.
constexpr size_t maxListReserve = 64;
constexpr size_t claimBudget = 65536;

// Room reserved for the entries of the first compound at a depth before they are read (the
// root compound of a record is usually its largest); the
// most entry room reserved ahead and left unused in one record; and the fewest bytes an
// entry takes (type, name length, a one-byte payload).
constexpr size_t firstEntries = 8;
constexpr size_t firstRootEntries = 128;
constexpr size_t spareBudget = 16384;
constexpr size_t minEntry = 4;

// Compounds up to this many entries look for a repeated name by scanning.
constexpr size_t linearNameScan = 16;

// Makes the elements of a generic list in place (the `make` of decodeState::payload). A
// named type, not a lambda inside the list code, so that the list and payload templates
// instantiate once for it rather than once per nesting level.
struct listElement {
  std::pmr::vector<Value>& items;
  template <class... A>
  Value& operator()(A&&... args) {
    return items.emplace_back(std::forward<A>(args)...);
  }
};

// One decode. Its methods return false after a failure and keep the error in `err()`, so
// that the recursion passes a flag, not an error object, through every level.
template <class Enc>
class decodeState {
 public:
  decodeState(const Enc& enc, offsetReader& r, int& depth, Allocator alloc)
      : enc_(enc), r_(r), depth_(depth), alloc_(alloc) {}

  // The first failure.
  platform::Error err() const { return err_; }

  // Reads a named tag header: the type, and unless it is End, the name. Fails before reading
  // anything when `maximumNestingDepth` lists and compounds are open. `name` views the name:
  // in the input itself when it is in memory and little-endian, otherwise in `storage`.
  template <bool checkDepth = true>
  [[gnu::always_inline]] bool readHeader(uint8_t& t, std::string_view& name, String& storage) {
    if (checkDepth && depth_ >= maximumNestingDepth) return fail(maxDepth());
    if (!r_.readByte(t)) return fail(detail::overrun("ReadTag"));
    if (t == 0) return true;
    if constexpr (std::is_same_v<Enc, LittleEndian>) {
      if (r_.inMemory()) return ok(enc_.StringView(r_, name));
    }
    if (!ok(enc_.String(r_, storage))) return false;
    name = storage;
    return true;
  }

  // Decodes the payload of a tag of type t into the value `make` creates: make(args...)
  // constructs a Value from (std::allocator_arg, alloc_, args...) where the value belongs
  // (a compound entry, a list element) and returns it. Numbers are read before the value is
  // made, so each value is built once, as its final kind.
  template <class Make>
  bool payload(uint8_t t, Make&& make) {
    switch (static_cast<tagType>(t)) {
      case tagType::End:
        return fail(unexpectedEnd(r_.off()));
      case tagType::Byte: {
        uint8_t b;
        if (!r_.readByte(b)) return fail(detail::overrun("Byte"));
        make(b);
        return true;
      }
      case tagType::Short: return number<int16_t>(make, "Int16", [this](int16_t& x) { return enc_.Int16(r_, x); });
      case tagType::Int: return number<int32_t>(make, "Int32", [this](int32_t& x) { return enc_.Int32(r_, x); });
      case tagType::Long: return number<int64_t>(make, "Int64", [this](int64_t& x) { return enc_.Int64(r_, x); });
      case tagType::Float: return number<float>(make, "Float32", [this](float& x) { return enc_.Float32(r_, x); });
      case tagType::Double: return number<double>(make, "Float64", [this](double& x) { return enc_.Float64(r_, x); });
      case tagType::ByteArray: {
        int32_t count = 0;
        if (!ok(enc_.Int32(r_, count))) return false;
        if (count < 0) return fail(detail::negativeCount(r_.off(), "ByteArray", count));
        auto& a = made<ByteArray>(make);
        if (!detail::readElems(r_, static_cast<size_t>(count), a.data)) return fail(detail::overrun("ByteArray"));
        return true;
      }
      case tagType::String:
        if constexpr (std::is_same_v<Enc, LittleEndian>) {
          if (r_.inMemory()) {
            std::string_view s;
            if (!ok(enc_.StringView(r_, s))) return false;
            make(s);
            return true;
          }
        }
        return ok(enc_.String(r_, made<String>(make)));
      case tagType::List:
        return list(make);
      case tagType::Compound:
        return compound(made<Compound>(make));
      case tagType::IntArray:
        return ok(enc_.Int32Slice(r_, made<IntArray>(make).data));
      case tagType::LongArray:
        return ok(enc_.Int64Slice(r_, made<LongArray>(make).data));
    }
    return fail(unknownTag(r_.off(), "Match", t));
  }

  // A list payload: element type, count, elements.
  template <class Make>
  bool list(Make&& make) {
    // Lists nested directly in lists read no named header, so the header's depth check
    // never sees them: check here, or hostile input could nest them until the stack ends.
    // Only a list inside a list can be opened this deep.
    if (depth_ >= maximumNestingDepth) return fail(maxDepth());
    depth_++;
    uint8_t et;
    if (!r_.readByte(et)) return fail(detail::overrun("Slice"));
    if (!ValidTag(et)) return fail(unknownTag(r_.off(), "Slice", et));
    switch (static_cast<tagType>(et)) {
      case tagType::Byte: {
        int32_t count = 0;
        if (enc_.Int32(r_, count)) return fail(detail::overrun("ByteSlice"));
        if (count < 0) return fail(detail::negativeCount(r_.off(), "ByteSlice", count));
        if (count == 0) {
          made<List>(make);
          break;
        }
        auto& l = made<ByteList>(make);
        if (!detail::readElems(r_, static_cast<size_t>(count), l.data)) return fail(detail::overrun("ByteSlice"));
        break;
      }
      case tagType::Int:
        if (!ok(enc_.Int32Slice(r_, made<IntList>(make).data))) return false;
        break;
      case tagType::Long:
        if (!ok(enc_.Int64Slice(r_, made<LongList>(make).data))) return false;
        break;
      default: {
        int32_t count = 0;
        if (!ok(enc_.Int32(r_, count))) return false;
        if (count < 0) return fail(detail::negativeCount(r_.off(), "Slice", count));
        auto& items = made<List>(make).items;
        // The count is a claim: reserve no more than the rest of the input could fill. Lists
        // nested in list elements each reserve before any of their elements arrive, so all
        // the room reserved on claims in one record is bounded too; past that bound a list
        // reserves a few elements and grows as the rest arrive.
        if (et != 0) {
          size_t want = std::min(static_cast<size_t>(count), r_.remaining() / minPayload(et));
          if (want > maxListReserve) {
            if (claimed_ + want <= claimBudget) claimed_ += want;
            else want = maxListReserve;
          }
          items.reserve(want);
        }
        listElement element{items};
        for (int32_t i = 0; i < count; i++) {
          if (!payload(et, element)) return false;
        }
        break;
      }
    }
    depth_--;
    return true;
  }

  // A compound payload: named tags up to End, into the empty compound c. Entries are made
  // in place, in room reserved before the first is read (bounded by what the rest of the
  // input could hold), so that most compounds never move their entries.
  bool compound(Compound& c) {
    depth_++;
    auto& es = c.entries();
    // Compounds at one depth are mostly alike (the items of an inventory, say): expect as
    // many entries as the largest one closed at this depth so far. Room reserved and left
    // unused is counted; past a budget no more is reserved ahead, so input made of many
    // tiny compounds cannot make the decoder hold memory out of proportion to it.
    const size_t level = static_cast<size_t>(depth_);
    if (level >= widest_.size()) widest_.resize(level + 1, level == 1 ? firstRootEntries : firstEntries);
    if (spare_ < spareBudget)
      es.reserve(std::min({size_t{widest_[level]}, r_.remaining() / minEntry, spareBudget - spare_}));
    if (!entries(es)) return false;
    widest_[level] = std::max(widest_[level], static_cast<uint32_t>(es.size()));
    spare_ += es.capacity() - es.size();
    depth_--;
    return true;
  }

  // The named tags of a compound up to its End, appended to es.
  bool entries(std::pmr::vector<Compound::Entry>& es) {
    // The depth stays the same from one entry to the next (nested payloads restore it), so
    // the headers' depth check is made once, before the first.
    if (depth_ >= maximumNestingDepth) return fail(maxDepth());
    nameIndex index;
    uint64_t seen = 0;
    for (;;) {
      uint8_t t;
      std::string_view name;
      // storage_ is free again once the entry's value is made, which happens before any
      // nested header is read.
      if (!readHeader<false>(t, name, storage_)) return false;
      if (t == 0) return true;
      if (!ValidTag(t)) return fail(unknownTag(r_.off(), "Map", t));
      // A repeated name replaces the earlier entry's value in place: the last one wins.
      ptrdiff_t dup = -1;
      if (es.size() < linearNameScan) {
        // Names seen so far leave a bit each in `seen`; only a name whose bit is set needs
        // the scan (rarely: distinct names mostly differ in length or end letters).
        const uint64_t bit = uint64_t{1} << (nameBits(name) & 63);
        const bool maybe = seen & bit;
        seen |= bit;
        if (maybe) for (size_t i = 0; i < es.size(); i++) {
          if (es[i].first == name) {
            dup = static_cast<ptrdiff_t>(i);
            break;
          }
        }
      } else {
        dup = index.findOrAdd(es, name, es.size());
      }
      bool done;
      if (dup >= 0) {
        Value& slot = es[static_cast<size_t>(dup)].second;
        done = payload(t, [this, &slot](auto&&... args) -> Value& {
          return slot = Value(std::allocator_arg, alloc_, args...);
        });
      } else {
        done = payload(t, [&es, &name](auto&&... args) -> Value& {
          return es
              .emplace_back(std::piecewise_construct, std::forward_as_tuple(name.data(), name.size()),
                            std::forward_as_tuple(args...))
              .second;
        });
      }
      if (!done) return false;
    }
  }

  // The root: a named compound into target; see Decoder::Decode.
  bool root(bool allowZero, Compound& target) {
    uint8_t t;
    std::string_view name;
    String storage;
    if (!readHeader(t, name, storage)) return false;
    if (t == 0) {
      if (allowZero) return true;
      return fail(unexpectedEnd(r_.off()));
    }
    if (t == static_cast<uint8_t>(tagType::Compound)) {
      Compound c(alloc_);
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
      std::optional<Value> scratch;
      auto make = [this, &scratch](auto&&... args) -> Value& {
        return scratch.emplace(std::allocator_arg, alloc_, args...);
      };
      if (!payload(t, make)) return false;
    }
    return fail(platform::MakeError<InvalidTypeError>(r_.off(), std::string(name), static_cast<tagType>(t),
                                                      std::string(KindName(Kind::Compound))));
  }

 private:
  // A number payload, read with `read` (the encoding's operation `op`), made by make. The
  // little-endian form is read here directly: the same bytes and the same error as
  // LittleEndian's operation, without an error object per number.
  template <class T, class Make, class Fn>
  [[gnu::always_inline]] bool number(Make& make, const char* op, Fn read) {
    T x{};
    if constexpr (std::is_same_v<Enc, LittleEndian>) {
      uint8_t b[sizeof(T)];
      if (!r_.read(b, sizeof b)) return fail(detail::overrun(op));
      x = detail::loadNum<T>(b);
    } else {
      if (!ok(read(x))) return false;
    }
    make(x);
    return true;
  }

  // The empty T that make creates.
  template <class T, class Make>
  [[gnu::always_inline]] T& made(Make& make) {
    return *make(std::in_place_type<T>).template getIf<T>();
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
  // Names read from a stream (in-memory names are views into the input).
  String storage_;
  // The most entries of a compound closed at each depth, and the entries reserved but left
  // unused so far.
  std::vector<uint32_t> widest_;
  size_t spare_ = 0;
  // Elements reserved on the claims of long lists so far.
  size_t claimed_ = 0;
  // The resource of the target: every container of the decoded tree is made in it.
  Allocator alloc_;
};

}  // namespace

platform::Error Decoder::Decode(Compound& target) {
  if (auto* le = dynamic_cast<const LittleEndian*>(Encoding)) {
    decodeState<LittleEndian> st(*le, r, depth, target.get_allocator());
    return st.root(AllowZero, target) ? platform::Error() : st.err();
  }
  decodeState<nbt::Encoding> st(*Encoding, r, depth, target.get_allocator());
  return st.root(AllowZero, target) ? platform::Error() : st.err();
}

platform::Error UnmarshalEncoding(std::string_view data, Compound& target, const Encoding& enc) {
  Decoder d(data, enc);
  return d.Decode(target);
}

}  // namespace nbt

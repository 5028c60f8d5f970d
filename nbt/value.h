// nbt/value.h — the dynamic NBT value model.
//
// Decoded records and the records the tool builds are trees of `Value`. A Value holds
// exactly one kind: Byte, Bool, Short, Int, Long, Float, Double, String, ByteArray,
// IntArray, LongArray, List (generic list of values), ByteList, IntList, LongList or
// Compound. The array kinds and the list kinds of the same element type are distinct
// types so that each comes back out under its own tag.
//
// A Compound holds each name once. Its entries keep the order in which they were first
// inserted (so a decoded record re-encodes in its original order), but no reader may rely
// on the order: equality of Compounds ignores it.
//
// Example:
//   nbt::Compound item;
//   item.set("Name", std::string("minecraft:filled_map"));
//   item.set("Count", uint8_t{1});
//   item.set("Damage", int16_t{0});
//   nbt::Compound tag;
//   tag.set("map_uuid", int64_t{-8589934435});
//   item.set("tag", std::move(tag));
//   if (const auto* n = item.get<std::string>("Name")) use(*n);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nbt {

class Value;

// The array kinds: encoded as TAG_ByteArray, TAG_IntArray, TAG_LongArray.
struct ByteArray {
  std::vector<uint8_t> data;
  friend bool operator==(const ByteArray&, const ByteArray&) = default;
};
struct IntArray {
  std::vector<int32_t> data;
  friend bool operator==(const IntArray&, const IntArray&) = default;
};
struct LongArray {
  std::vector<int64_t> data;
  friend bool operator==(const LongArray&, const LongArray&) = default;
};

// The typed list kinds: a TAG_List whose element type is Byte, Int or Long.
struct ByteList {
  std::vector<uint8_t> data;
  friend bool operator==(const ByteList&, const ByteList&) = default;
};
struct IntList {
  std::vector<int32_t> data;
  friend bool operator==(const IntList&, const IntList&) = default;
};
struct LongList {
  std::vector<int64_t> data;
  friend bool operator==(const LongList&, const LongList&) = default;
};

// A generic TAG_List. All items must be of one kind (callers keep it so); an empty List
// is written with element type End.
struct List {
  std::vector<Value> items;
  friend bool operator==(const List&, const List&);
};

// A TAG_Compound: names to values, each name at most once.
class Compound {
 public:
  using Entry = std::pair<std::string, Value>;

  Compound() = default;

  // The value under name, or nullptr.
  Value* find(std::string_view name);
  const Value* find(std::string_view name) const;

  // The value under name when it holds a T, else nullptr.
  template <class T>
  T* get(std::string_view name);
  template <class T>
  const T* get(std::string_view name) const;

  // Stores v under name, replacing an existing entry in place (keeping its position) or
  // appending a new one.
  void set(std::string name, Value v);

  // Removes the entry under name; false when there was none.
  bool erase(std::string_view name);

  // (Defined after Value, which must be complete for them.)
  size_t size() const;
  bool empty() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  // Direct access for the decoder, which guarantees unique names itself. Callers that
  // append here must not add a name twice.
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // Equal when both hold the same names with equal values, in any order. Linear when the
  // entries are in the same order, n log n otherwise.
  friend bool operator==(const Compound& a, const Compound& b);

 private:
  std::vector<Entry> entries_;
};

// The kinds of Value, in the order of the variant alternatives below.
enum class Kind : uint8_t {
  Byte, Bool, Short, Int, Long, Float, Double, String,
  ByteArray, IntArray, LongArray, List, ByteList, IntList, LongList, Compound,
};

// The type name of a kind as error messages print it ("uint8", "int32", "nbt.Compound"...).
std::string_view KindName(Kind k);

class Value {
 public:
  using Variant = std::variant<uint8_t, bool, int16_t, int32_t, int64_t, float, double, std::string,
                               ByteArray, IntArray, LongArray, List, ByteList, IntList, LongList, Compound>;

  Value() : v_(std::in_place_type<Compound>) {}
  template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&> &&
                                              !std::is_same_v<std::decay_t<T>, Value>>>
  Value(T&& x) : v_(std::forward<T>(x)) {}  // NOLINT: implicit on purpose, values nest naturally

  Kind kind() const { return static_cast<Kind>(v_.index()); }

  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  // The held T, or nullptr when the value holds another kind.
  template <class T>
  T* getIf() { return std::get_if<T>(&v_); }
  template <class T>
  const T* getIf() const { return std::get_if<T>(&v_); }

  Variant& variant() { return v_; }
  const Variant& variant() const { return v_; }

  // Equal when both hold the same kind and equal contents. Floats compare by bit pattern,
  // as they are written: NaN equals an identical NaN, and -0.0 differs from 0.0.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Variant v_;
};

inline bool operator==(const List& a, const List& b) { return a.items == b.items; }

inline size_t Compound::size() const { return entries_.size(); }
inline bool Compound::empty() const { return entries_.empty(); }
inline std::vector<Compound::Entry>::iterator Compound::begin() { return entries_.begin(); }
inline std::vector<Compound::Entry>::iterator Compound::end() { return entries_.end(); }
inline std::vector<Compound::Entry>::const_iterator Compound::begin() const { return entries_.begin(); }
inline std::vector<Compound::Entry>::const_iterator Compound::end() const { return entries_.end(); }

inline Value* Compound::find(std::string_view name) {
  for (auto& e : entries_)
    if (e.first == name) return &e.second;
  return nullptr;
}
inline const Value* Compound::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.first == name) return &e.second;
  return nullptr;
}
template <class T>
T* Compound::get(std::string_view name) {
  Value* v = find(name);
  return v ? v->getIf<T>() : nullptr;
}
template <class T>
const T* Compound::get(std::string_view name) const {
  const Value* v = find(name);
  return v ? v->getIf<T>() : nullptr;
}
inline void Compound::set(std::string name, Value v) {
  if (Value* old = find(name)) {
    *old = std::move(v);
    return;
  }
  entries_.emplace_back(std::move(name), std::move(v));
}
inline bool Compound::erase(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == name) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

inline std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Byte: return "uint8";
    case Kind::Bool: return "bool";
    case Kind::Short: return "int16";
    case Kind::Int: return "int32";
    case Kind::Long: return "int64";
    case Kind::Float: return "float32";
    case Kind::Double: return "float64";
    case Kind::String: return "string";
    case Kind::ByteArray: return "nbt.ByteArray";
    case Kind::IntArray: return "nbt.IntArray";
    case Kind::LongArray: return "nbt.LongArray";
    case Kind::List: return "nbt.List";
    case Kind::ByteList: return "nbt.ByteList";
    case Kind::IntList: return "nbt.IntList";
    case Kind::LongList: return "nbt.LongList";
    case Kind::Compound: return "nbt.Compound";
  }
  return "unknown";
}

}  // namespace nbt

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
// Memory. Every container of the model (strings, sequences, lists, compounds) allocates
// from a `std::pmr::memory_resource`, the heap unless the tree was made with another one.
// The rules are those of the standard pmr containers:
//   - a copy allocates from the heap; a move takes over the source's memory and resource;
//   - what is put into a list or compound (push_back, emplace_back, set, assignment to an
//     element) lives in that container's resource: it is copied over when it came from
//     another one, so a tree never points into a resource it was not made with;
//   - a resource must outlive every value made with it, and every value moved out of such
//     a value.
// Decoding into a compound made with an arena (std::pmr::monotonic_buffer_resource) takes a
// pointer bump per allocation instead of a heap allocation and frees nothing node by node;
// it is how the tool decodes the player record:
//   std::pmr::monotonic_buffer_resource arena;   // declared before, so destroyed after
//   nbt::Compound player{nbt::Allocator(&arena)};
//   if (auto err = nbt::UnmarshalEncoding(bytes, player)) ...
//
// Example:
//   nbt::Compound item;
//   item.set("Name", "minecraft:filled_map");
//   item.set("Count", uint8_t{1});
//   item.set("Damage", int16_t{0});
//   nbt::Compound tag;
//   tag.set("map_uuid", int64_t{-8589934435});
//   item.set("tag", std::move(tag));
//   if (const nbt::String* n = item.get<nbt::String>("Name")) use(*n);
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace nbt {

// The allocator every container of the model carries.
using Allocator = std::pmr::polymorphic_allocator<std::byte>;

// The String kind: a byte string.
using String = std::pmr::string;

class Value;

// A sequence of numbers: the content of the array kinds and of the typed list kinds. `Tag`
// only tells the kinds apart.
template <class T, class Tag>
struct Numbers {
  using allocator_type = Allocator;
  std::pmr::vector<T> data;

  Numbers() = default;
  explicit Numbers(const allocator_type& a) : data(a) {}
  Numbers(std::initializer_list<T> il, const allocator_type& a = {}) : data(il, a) {}
  explicit Numbers(const std::vector<T>& v, const allocator_type& a = {}) : data(v.begin(), v.end(), a) {}
  Numbers(const Numbers&) = default;
  Numbers(Numbers&&) noexcept = default;
  Numbers(const Numbers& o, const allocator_type& a) : data(o.data, a) {}
  Numbers(Numbers&& o, const allocator_type& a) : data(std::move(o.data), a) {}
  Numbers& operator=(const Numbers&) = default;
  Numbers& operator=(Numbers&&) = default;

  allocator_type get_allocator() const { return data.get_allocator(); }

  friend bool operator==(const Numbers& a, const Numbers& b) { return a.data == b.data; }
};

// The array kinds: encoded as TAG_ByteArray, TAG_IntArray, TAG_LongArray.
using ByteArray = Numbers<uint8_t, struct ByteArrayTag>;
using IntArray = Numbers<int32_t, struct IntArrayTag>;
using LongArray = Numbers<int64_t, struct LongArrayTag>;

// The typed list kinds: a TAG_List whose element type is Byte, Int or Long.
using ByteList = Numbers<uint8_t, struct ByteListTag>;
using IntList = Numbers<int32_t, struct IntListTag>;
using LongList = Numbers<int64_t, struct LongListTag>;

// A generic TAG_List. All items must be of one kind (callers keep it so); an empty List
// is written with element type End.
struct List {
  using allocator_type = Allocator;
  std::pmr::vector<Value> items;

  List() = default;
  explicit List(const allocator_type& a);
  List(std::initializer_list<Value> il, const allocator_type& a = {});
  List(const List&) = default;
  List(List&&) noexcept = default;
  List(const List& o, const allocator_type& a);
  List(List&& o, const allocator_type& a);
  List& operator=(const List&) = default;
  List& operator=(List&&) = default;

  allocator_type get_allocator() const { return items.get_allocator(); }

  friend bool operator==(const List&, const List&);
};

// A TAG_Compound: names to values, each name at most once.
class Compound {
 public:
  using allocator_type = Allocator;
  using Entry = std::pair<String, Value>;
  using iterator = std::pmr::vector<Entry>::iterator;
  using const_iterator = std::pmr::vector<Entry>::const_iterator;

  Compound() = default;
  explicit Compound(const allocator_type& a);
  Compound(const Compound&) = default;
  Compound(Compound&&) noexcept = default;
  Compound(const Compound& o, const allocator_type& a);
  Compound(Compound&& o, const allocator_type& a);
  Compound& operator=(const Compound&) = default;
  Compound& operator=(Compound&&) = default;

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
  void set(std::string_view name, Value v);

  // Removes the entry under name; false when there was none.
  bool erase(std::string_view name);

  // (Defined after Value, which must be complete for them.)
  size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // Direct access for the decoder, which guarantees unique names itself. Callers that
  // append here must not add a name twice.
  std::pmr::vector<Entry>& entries() { return entries_; }
  const std::pmr::vector<Entry>& entries() const { return entries_; }

  allocator_type get_allocator() const { return entries_.get_allocator(); }

  // Equal when both hold the same names with equal values, in any order. Linear when the
  // entries are in the same order, n log n otherwise.
  friend bool operator==(const Compound& a, const Compound& b);

 private:
  std::pmr::vector<Entry> entries_;
};

// The kinds of Value.
enum class Kind : uint8_t {
  Byte, Bool, Short, Int, Long, Float, Double, String,
  ByteArray, IntArray, LongArray, List, ByteList, IntList, LongList, Compound,
};

// The type name of a kind as error messages print it ("uint8", "int32", "nbt.Compound"...).
std::string_view KindName(Kind k);

namespace detail {

template <class T, class... Ts>
constexpr int indexOf() {
  constexpr bool hit[] = {std::is_same_v<T, Ts>...};
  for (int i = 0; i < int(sizeof...(Ts)); i++)
    if (hit[i]) return i;
  return -1;
}

// The C++ type of each kind, in the order of Kind.
template <class T>
inline constexpr int kindIndex =
    indexOf<T, uint8_t, bool, int16_t, int32_t, int64_t, float, double, String, ByteArray, IntArray, LongArray, List,
            ByteList, IntList, LongList, Compound>();

}  // namespace detail

// True for the C++ types a Value holds directly.
template <class T>
inline constexpr bool IsKindType = detail::kindIndex<T> >= 0;

// The kind that holds a T.
template <class T>
  requires IsKindType<T>
inline constexpr Kind KindOf = static_cast<Kind>(detail::kindIndex<T>);

class Value {
 public:
  using allocator_type = Allocator;

  // An empty Compound.
  Value() noexcept : kind_(Kind::Compound) { ::new (buf_) Compound(); }

  // A value of one kind. Containers passed as rvalues keep their memory and resource;
  // lvalues are copied to the heap.
  template <class T>
    requires IsKindType<std::remove_cvref_t<T>>
  Value(T&& x) {  // NOLINT: implicit on purpose, values nest naturally
    using U = std::remove_cvref_t<T>;
    ::new (buf_) U(std::forward<T>(x));
    kind_ = KindOf<U>;
    if constexpr (std::is_arithmetic_v<U>) setNumberResource(std::pmr::get_default_resource());
  }
  // Strings from ordinary text (copied to the heap).
  Value(std::string_view s) : Value(String(s)) {}     // NOLINT
  Value(const std::string& s) : Value(String(s)) {}   // NOLINT
  Value(const char* s) : Value(String(s)) {}          // NOLINT

  // The allocator-extended forms, used by the containers of the model to make their
  // elements in their own resource.
  Value(std::allocator_arg_t, const allocator_type& a) noexcept : kind_(Kind::Compound) { ::new (buf_) Compound(a); }
  Value(std::allocator_arg_t, const allocator_type& a, const Value& o) { constructFrom(o, a.resource()); }
  Value(std::allocator_arg_t, const allocator_type& a, Value&& o) { constructFrom(std::move(o), a.resource()); }
  template <class X>
    requires(!std::is_same_v<std::remove_cvref_t<X>, Value> && !std::is_arithmetic_v<std::remove_cvref_t<X>> &&
             std::is_constructible_v<Value, X &&>)
  Value(std::allocator_arg_t, const allocator_type& a, X&& x)
      : Value(std::allocator_arg, a, Value(std::forward<X>(x))) {}
  // A number, in a's resource (the resource matters when a container is assigned later).
  template <class T>
    requires(IsKindType<T> && std::is_arithmetic_v<T>)
  Value(std::allocator_arg_t, const allocator_type& a, T x) noexcept : kind_(KindOf<T>) {
    ::new (buf_) T(x);
    setNumberResource(a.resource());
  }
  // A String holding s, in a's resource.
  Value(std::allocator_arg_t, const allocator_type& a, std::string_view s) : kind_(Kind::String) {
    ::new (buf_) String(s.data(), s.size(), a);
  }
  // An empty T (or a zero number) in a's resource.
  template <class T>
    requires IsKindType<T>
  Value(std::allocator_arg_t, const allocator_type& a, std::in_place_type_t<T>) : kind_(KindOf<T>) {
    std::uninitialized_construct_using_allocator(reinterpret_cast<T*>(buf_), a);
    if constexpr (std::is_arithmetic_v<T>) setNumberResource(a.resource());
  }

  Value(const Value& o) { constructFrom(o, std::pmr::get_default_resource()); }
  Value(Value&& o) noexcept { constructFrom(std::move(o), o.resource()); }

  // Assignment keeps this value's resource: the content is copied over when o lives in
  // another one. o may be part of this value.
  Value& operator=(const Value& o) {
    if (this != &o) *this = Value(std::allocator_arg, get_allocator(), o);
    return *this;
  }
  Value& operator=(Value&& o) {
    if (this == &o) return *this;
    std::pmr::memory_resource* res = resource();
    // o may be inside this value: take it over (into this value's resource) before
    // destroying the old content.
    Value tmp(std::allocator_arg, Allocator(res), std::move(o));
    destroy();
    constructFrom(std::move(tmp), res);
    return *this;
  }

  ~Value() { destroy(); }

  Kind kind() const { return kind_; }

  template <class T>
  bool is() const {
    return kind_ == KindOf<T>;
  }
  // The held T, or nullptr when the value holds another kind.
  template <class T>
  T* getIf() {
    return kind_ == KindOf<T> ? ptr<T>() : nullptr;
  }
  template <class T>
  const T* getIf() const {
    return kind_ == KindOf<T> ? ptr<T>() : nullptr;
  }

  // Replaces the content with a T made from args, in this value's resource. The args must
  // not refer into this value.
  template <class T, class... A>
  T& emplace(A&&... args) {
    std::pmr::memory_resource* res = resource();
    destroy();
    kind_ = Kind::Byte;  // a valid state should the construction throw
    setNumberResource(res);
    T* p = std::uninitialized_construct_using_allocator(reinterpret_cast<T*>(buf_), Allocator(res),
                                                        std::forward<A>(args)...);
    kind_ = KindOf<T>;
    if constexpr (std::is_arithmetic_v<T>) setNumberResource(res);
    return *std::launder(p);
  }

  // Calls f with the held content (as T& for the kind's type T) and returns its result.
  template <class F>
  decltype(auto) visit(F&& f) {
    return visitAs(*this, std::forward<F>(f));
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return visitAs(*this, std::forward<F>(f));
  }

  // The resource this value's containers allocate from.
  allocator_type get_allocator() const { return Allocator(resource()); }

  // Equal when both hold the same kind and equal contents. Floats compare by bit pattern,
  // as they are written: NaN equals an identical NaN, and -0.0 differs from 0.0.
  friend bool operator==(const Value& a, const Value& b);

 private:
  template <class T>
  T* ptr() {
    return std::launder(reinterpret_cast<T*>(buf_));
  }
  template <class T>
  const T* ptr() const {
    return std::launder(reinterpret_cast<const T*>(buf_));
  }

  bool holdsMemory() const { return kind_ >= Kind::String; }

  // A number keeps the resource of the value in the free end of the buffer; a container
  // carries it in its allocator.
  static constexpr size_t bufSize = std::max({sizeof(String), sizeof(ByteArray), sizeof(List), sizeof(Compound)});
  static constexpr size_t bufAlign = std::max({alignof(String), alignof(ByteArray), alignof(List), alignof(Compound),
                                               alignof(int64_t), alignof(double), alignof(void*)});
  static constexpr size_t resAt = bufSize - sizeof(void*);
  static_assert(resAt >= sizeof(int64_t) && resAt % alignof(void*) == 0);

  void setNumberResource(std::pmr::memory_resource* r) noexcept { std::memcpy(buf_ + resAt, &r, sizeof r); }
  std::pmr::memory_resource* resource() const;

  template <class Self, class F>
  static decltype(auto) visitAs(Self& v, F&& f) {
    switch (v.kind_) {
      case Kind::Byte: return f(*v.template ptr<uint8_t>());
      case Kind::Bool: return f(*v.template ptr<bool>());
      case Kind::Short: return f(*v.template ptr<int16_t>());
      case Kind::Int: return f(*v.template ptr<int32_t>());
      case Kind::Long: return f(*v.template ptr<int64_t>());
      case Kind::Float: return f(*v.template ptr<float>());
      case Kind::Double: return f(*v.template ptr<double>());
      case Kind::String: return f(*v.template ptr<String>());
      case Kind::ByteArray: return f(*v.template ptr<ByteArray>());
      case Kind::IntArray: return f(*v.template ptr<IntArray>());
      case Kind::LongArray: return f(*v.template ptr<LongArray>());
      case Kind::List: return f(*v.template ptr<List>());
      case Kind::ByteList: return f(*v.template ptr<ByteList>());
      case Kind::IntList: return f(*v.template ptr<IntList>());
      case Kind::LongList: return f(*v.template ptr<LongList>());
      case Kind::Compound: break;
    }
    return f(*v.template ptr<Compound>());
  }

  // Makes this value hold a copy (or, for an rvalue, the content) of o, in res. Numbers
  // are copied bytewise; containers are made with res, which takes over o's memory when o
  // lives in the same resource.
  template <class V>
  void constructFrom(V&& o, std::pmr::memory_resource* res) {
    kind_ = o.kind_;
    if (!o.holdsMemory()) {
      std::memcpy(buf_, o.buf_, sizeof buf_);
      setNumberResource(res);
      return;
    }
    visitAs(o, [this, res](auto& x) {
      using T = std::remove_cvref_t<decltype(x)>;
      if constexpr (std::is_rvalue_reference_v<V&&>)
        std::uninitialized_construct_using_allocator(reinterpret_cast<T*>(buf_), Allocator(res), std::move(x));
      else
        std::uninitialized_construct_using_allocator(reinterpret_cast<T*>(buf_), Allocator(res), x);
    });
  }

  void destroy() noexcept {
    if (holdsMemory()) destroyContainer();
  }
  void destroyContainer() noexcept {
    visitAs(*this, [](auto& x) {
      using T = std::remove_cvref_t<decltype(x)>;
      x.~T();
    });
  }

  alignas(bufAlign) unsigned char buf_[bufSize];
  Kind kind_;
};

inline std::pmr::memory_resource* Value::resource() const {
  if (!holdsMemory()) {
    std::pmr::memory_resource* r;
    std::memcpy(&r, buf_ + resAt, sizeof r);
    return r;
  }
  return visitAs(*this, [](const auto& x) -> std::pmr::memory_resource* {
    if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(x)>>) return nullptr;
    else return x.get_allocator().resource();
  });
}

// (The constructors of List and Compound need Value complete.)
inline List::List(const allocator_type& a) : items(a) {}
inline List::List(std::initializer_list<Value> il, const allocator_type& a) : items(il, a) {}
inline List::List(const List& o, const allocator_type& a) : items(o.items, a) {}
inline List::List(List&& o, const allocator_type& a) : items(std::move(o.items), a) {}
inline Compound::Compound(const allocator_type& a) : entries_(a) {}
inline Compound::Compound(const Compound& o, const allocator_type& a) : entries_(o.entries_, a) {}
inline Compound::Compound(Compound&& o, const allocator_type& a) : entries_(std::move(o.entries_), a) {}
inline bool operator==(const List& a, const List& b) { return a.items == b.items; }

inline size_t Compound::size() const { return entries_.size(); }
inline bool Compound::empty() const { return entries_.empty(); }
inline Compound::iterator Compound::begin() { return entries_.begin(); }
inline Compound::iterator Compound::end() { return entries_.end(); }
inline Compound::const_iterator Compound::begin() const { return entries_.begin(); }
inline Compound::const_iterator Compound::end() const { return entries_.end(); }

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
inline void Compound::set(std::string_view name, Value v) {
  if (Value* old = find(name)) {
    *old = std::move(v);
    return;
  }
  entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(std::move(v)));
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

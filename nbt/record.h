// nbt/record.h — typed records: plain structs whose fields are written as the entries of a
// compound, under fixed NBT names, in declaration order.
//
// A record lists its fields in a static member template. `Self` is `const T` when the record
// is encoded and `T` when code fills it, so one list serves both directions:
//
//   struct Abilities {
//     bool AttackMobs = true;
//     float FlySpeed = 0.05f;
//     template <class Self, class V>
//     static void nbtFields(Self& self, V& v) {
//       v("attackmobs", self.AttackMobs);
//       v("flySpeed", self.FlySpeed);
//     }
//   };
//   static_assert(nbt::IsRecord<Abilities>);
//
// Field types and their tags: bool → Byte (1/0), uint8_t → Byte, int16_t → Short,
// int32_t → Int, int64_t → Long, float → Float, double → Double, std::string → String,
// std::array<uint8_t|int32_t|int64_t, N> → ByteArray|IntArray|LongArray, std::vector<T> →
// List (element type from T, also when empty), std::map<std::string, T> → Compound, a nested
// record → Compound, and nbt::Value and the value-model types by their kind. Any other field
// type compiles, but encoding it fails with IncompatibleTypeError naming its type and field.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "nbt/tag.h"
#include "nbt/value.h"

namespace nbt {

namespace detail {
// A visitor that accepts any field; used only to detect records.
struct fieldProbe {
  template <class F>
  void operator()(std::string_view, F&) {}
};
}  // namespace detail

// True for a record type: a class with the static member template nbtFields(self, visitor).
template <class T>
concept IsRecord = std::is_class_v<T> && requires(T& t, detail::fieldProbe& v) { T::nbtFields(t, v); };

namespace detail {

template <class T>
struct isStdVector : std::false_type {};
template <class E, class A>
struct isStdVector<std::vector<E, A>> : std::true_type {
  using elem = E;
};
template <class T>
struct isStdArray : std::false_type {};
template <class E, size_t N>
struct isStdArray<std::array<E, N>> : std::true_type {
  using elem = E;
  static constexpr size_t size = N;
};
template <class T>
struct isStringMap : std::false_type {};
template <class E, class C, class A>
struct isStringMap<std::map<std::string, E, C, A>> : std::true_type {
  using elem = E;
};

template <class T>
inline constexpr bool isValueModel =
    std::is_same_v<T, ByteArray> || std::is_same_v<T, IntArray> || std::is_same_v<T, LongArray> ||
    std::is_same_v<T, List> || std::is_same_v<T, ByteList> || std::is_same_v<T, IntList> ||
    std::is_same_v<T, LongList> || std::is_same_v<T, Compound>;

// The kind of a value-model type.
template <class T>
constexpr Kind modelKind() {
  if constexpr (std::is_same_v<T, ByteArray>) return Kind::ByteArray;
  else if constexpr (std::is_same_v<T, IntArray>) return Kind::IntArray;
  else if constexpr (std::is_same_v<T, LongArray>) return Kind::LongArray;
  else if constexpr (std::is_same_v<T, List>) return Kind::List;
  else if constexpr (std::is_same_v<T, ByteList>) return Kind::ByteList;
  else if constexpr (std::is_same_v<T, IntList>) return Kind::IntList;
  else if constexpr (std::is_same_v<T, LongList>) return Kind::LongList;
  else return Kind::Compound;
}

// The tag a field type is always written under: a tag id, noTag when the type cannot be
// written, or dynamicTag for nbt::Value (its tag depends on the kind it holds).
inline constexpr int noTag = -1;
inline constexpr int dynamicTag = -2;

template <class T>
constexpr int staticTag() {
  using tt = tagType;
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, uint8_t>) return int(tt::Byte);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && sizeof(T) == 2)
    return int(tt::Short);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && sizeof(T) == 4)
    return int(tt::Int);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && sizeof(T) == 8)
    return int(tt::Long);
  else if constexpr (std::is_same_v<T, float>) return int(tt::Float);
  else if constexpr (std::is_same_v<T, double>) return int(tt::Double);
  else if constexpr (std::is_same_v<T, std::string>) return int(tt::String);
  else if constexpr (isStdArray<T>::value) {
    using E = typename isStdArray<T>::elem;
    if constexpr (std::is_same_v<E, uint8_t>) return int(tt::ByteArray);
    else if constexpr (std::is_same_v<E, int32_t>) return int(tt::IntArray);
    else if constexpr (std::is_same_v<E, int64_t>) return int(tt::LongArray);
    else return noTag;
  } else if constexpr (isStdVector<T>::value) return int(tt::List);
  else if constexpr (isStringMap<T>::value) return int(tt::Compound);
  else if constexpr (std::is_same_v<T, Value>) return dynamicTag;
  else if constexpr (isValueModel<T>) return int(TagOf(modelKind<T>()));
  else if constexpr (IsRecord<T>) return int(tt::Compound);
  else return noTag;
}

// A C++ type's name as errors print it ("uint16", "[]int32", "map[string]nbt.Value").
std::string demangledName(const std::type_info& t);

template <class T>
std::string typeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, char>) return "char";
  else if constexpr (std::is_integral_v<T>)
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_floating_point_v<T>) return "float" + std::to_string(sizeof(T) * 8);
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (isStdArray<T>::value)
    return "[" + std::to_string(isStdArray<T>::size) + "]" + typeName<typename isStdArray<T>::elem>();
  else if constexpr (isStdVector<T>::value) return "[]" + typeName<typename isStdVector<T>::elem>();
  else if constexpr (isStringMap<T>::value) return "map[string]" + typeName<typename isStringMap<T>::elem>();
  else if constexpr (std::is_same_v<T, Value>) return "nbt.Value";
  else if constexpr (isValueModel<T>) return std::string(KindName(modelKind<T>()));
  else return demangledName(typeid(T));
}

}  // namespace detail
}  // namespace nbt

// world/leveldat/fill.h — filling a typed record from a compound by its fields' NBT names,
// with weak typing: the map-to-record decoder behind LevelDat::Unmarshal.
//
// A record is a struct with a static `nbtFields(self, visitor)` listing its fields and their
// NBT names (see nbt/record.h). `fillRecord` visits the fields; each takes the value of the
// compound entry whose name equals its NBT name, exactly or else under Unicode simple case
// folding (the first such entry in compound order). Entries that match no field are
// ignored; fields that no entry matches keep their value.
//
// Conversions, by field type:
//   bool          from a number (true when not 0), a Bool, or a string read as a boolean
//                 ("1", "t", "T", "TRUE", "true", "True", and the same for false; "" is false)
//   integers      from a number of any width (integers cut to the field's width, fractions
//                 truncated toward zero; NaN, infinities and values outside the signed 64-bit
//                 range fail), a Bool (1 or 0), or a string read as an integer in the field's
//                 range (decimal, or with a 0x, 0o, 0b or leading-0 octal prefix; "" is 0)
//   float, double from a number, a Bool, or a string read as a decimal number ("" is 0)
//   std::string   from a string, a number (its decimal text) or a Bool ("1" or "0")
//   std::vector   from any list or array kind, element by element (the vector is replaced)
//   std::map<std::string, T>   from a compound, entry by entry (merged into the map)
//   nbt::Value    from anything (copied)
//   record        from a compound, field by field under these same rules
// Anything else (a list for a number, a compound for a string...) fails that field.
//
// Example:
//   nbt::Compound c = ...;          // keys already lowered
//   Data d;
//   if (platform::Error err = fillRecord(c, d)) ...;   // "2 fields failed: 'Difficulty': ..."
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "nbt/record.h"
#include "nbt/value.h"
#include "platform/error.h"

namespace world::leveldat {

namespace detail {

// The scalar conversions. Each returns an empty string on success, else why it failed.
std::string toBool(const nbt::Value& v, bool& out);
// For a number source, out is the whole (truncated) 64-bit value, to be cut to the field's
// width by the caller; for a string source it is checked against `bits` (8, 16, 32, 64).
std::string toInt(const nbt::Value& v, int bits, int64_t& out);
std::string toFloat(const nbt::Value& v, double& out);
std::string toString(const nbt::Value& v, std::string& out);
// "cannot convert <kind and value> to <type>"
std::string cannot(const nbt::Value& v, std::string_view type);
// The entry whose name equals `name`, exactly first, then under simple case folding.
const nbt::Value* lookup(const nbt::Compound& c, std::string_view name);
// The elements of any list or array kind as values, or false for other kinds.
bool listItems(const nbt::Value& v, std::vector<nbt::Value>& out);
// Joins the failures into one error: "<n> field(s) failed: 'a': ...; 'b': ...".
platform::Error joinFailures(const std::vector<std::string>& failures);

// d as F, rounding to nearest; finite values beyond F's range become infinities, as IEEE
// arithmetic would give them (the plain conversion is undefined there).
template <class F>
F narrowFloat(double d) {
  if constexpr (sizeof(F) < sizeof(double)) {
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<F>::max())) {
      return d > 0 ? std::numeric_limits<F>::infinity() : -std::numeric_limits<F>::infinity();
    }
  }
  return static_cast<F>(d);
}

template <class T>
struct isVector : std::false_type {};
template <class E, class A>
struct isVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class E, class C, class A>
struct isMap<std::map<std::string, E, C, A>> : std::true_type {};

template <class F>
void assign(const nbt::Value& v, F& field, const std::string& path, std::vector<std::string>& fails);

// The visitor over a record's fields.
struct filler {
  const nbt::Compound& src;
  const std::string& prefix;  // "" at the top, "abilities." inside Abilities
  std::vector<std::string>& fails;

  template <class F>
  void operator()(std::string_view name, F& field) {
    if (const nbt::Value* v = lookup(src, name)) assign(*v, field, prefix + std::string(name), fails);
  }
};

template <class F>
void assign(const nbt::Value& v, F& field, const std::string& path, std::vector<std::string>& fails) {
  auto fail = [&](const std::string& why) { fails.push_back("'" + path + "': " + why); };
  if constexpr (std::is_same_v<F, bool>) {
    bool b;
    if (auto why = toBool(v, b); !why.empty()) return fail(why);
    field = b;
  } else if constexpr (std::is_integral_v<F>) {
    int64_t i;
    if (auto why = toInt(v, int(sizeof(F) * 8), i); !why.empty()) return fail(why);
    field = static_cast<F>(static_cast<uint64_t>(i));  // cut to the field's width
  } else if constexpr (std::is_floating_point_v<F>) {
    double d;
    if (auto why = toFloat(v, d); !why.empty()) return fail(why);
    field = narrowFloat<F>(d);
  } else if constexpr (std::is_same_v<F, std::string>) {
    std::string s;
    if (auto why = toString(v, s); !why.empty()) return fail(why);
    field = std::move(s);
  } else if constexpr (std::is_same_v<F, nbt::Value>) {
    field = v;
  } else if constexpr (isVector<F>::value) {
    std::vector<nbt::Value> items;
    if (!listItems(v, items)) return fail(cannot(v, "list"));
    F out(items.size());
    size_t before = fails.size();
    for (size_t i = 0; i < items.size(); i++) assign(items[i], out[i], path + "[" + std::to_string(i) + "]", fails);
    if (fails.size() == before) field = std::move(out);
  } else if constexpr (isMap<F>::value) {
    const auto* c = v.getIf<nbt::Compound>();
    if (!c) return fail(cannot(v, "compound"));
    for (const auto& [name, x] : *c) {
      std::string key = std::string(std::string_view(name));
      assign(x, field[key], path + "." + key, fails);
    }
  } else {
    static_assert(nbt::IsRecord<F>, "field type cannot be filled from NBT");
    const auto* c = v.getIf<nbt::Compound>();
    if (!c) return fail(cannot(v, "compound"));
    std::string prefix = path + ".";
    filler f{*c, prefix, fails};
    F::nbtFields(field, f);
  }
}

}  // namespace detail

// Fills dst from src under the rules above. On failure returns one error naming every field
// that failed ("2 fields failed: 'Difficulty': cannot convert string \"x\" to int32; ...");
// the fields that converted are filled, the failed ones keep their value.
template <class R>
  requires nbt::IsRecord<R>
[[nodiscard]] platform::Error fillRecord(const nbt::Compound& src, R& dst) {
  std::vector<std::string> fails;
  const std::string top;
  detail::filler f{src, top, fails};
  R::nbtFields(dst, f);
  return detail::joinFailures(fails);
}

}  // namespace world::leveldat

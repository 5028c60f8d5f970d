// world/leveldat/fill.cc — the scalar conversions and name lookup of the weakly typed
// compound-to-record filler used for level.dat.
#include "world/leveldat/fill.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/fold.h"
#include "platform/format.h"

namespace world::leveldat::detail {
namespace {

// A number held by v, as an integer or a floating-point value; false for other kinds.
struct number {
  // Tells which of the two members below holds the value; the other stays 0. Callers must test it
  // before they read either one.
  bool isFloat = false;
  int64_t i = 0;
  double f = 0;
};

// Visits whatever v holds and sorts it by C++ type at compile time, so a new numeric kind needs no
// change here. On false n is untouched, which lets callers go on to try the string form.
bool asNumber(const nbt::Value& v, number& n) {
  return v.visit([&](const auto& x) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, bool>) {
      n.i = x ? 1 : 0;
      return true;
    } else if constexpr (std::is_integral_v<T>) {
      n.i = int64_t(x);
      return true;
    } else if constexpr (std::is_floating_point_v<T>) {
      n.isFloat = true;
      n.f = double(x);
      return true;
    } else {
      return false;
    }
  });
}

// Reads an integer as a base-prefixed literal ("-0x1F", "0o17", "017", "0b101", "42") that
// fits in a signed number of `bits` bits.
bool parseInt(std::string_view s, int bits, int64_t& out) {
  // The sign is taken off first because the prefix test looks at the first two characters and
  // from_chars accepts no sign for an unsigned type. A second sign, as in "--5", therefore fails.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" is too short for this branch and stays decimal. Setting bit 0x20 lowers a letter,
  // so "0X1F" works too, and leaves digits as they are. "017" loses only its zero and is read as
  // octal 17, which is 15.
  if (s.size() >= 2 && s[0] == '0') {
    char p = char(s[1] | 0x20);
    if (p == 'x') base = 16, s.remove_prefix(2);
    else if (p == 'o') base = 8, s.remove_prefix(2);
    else if (p == 'b') base = 2, s.remove_prefix(2);
    else base = 8, s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // The whole text must be used up: "12ab" stops early and "08" has no octal digit after its zero,
  // so both fail.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  const uint64_t limit = uint64_t(1) << (bits - 1);  // |min|; max is limit - 1
  // With 8 bits the limit is 128: "-128" passes, while "128" and "-129" fail. Negating in unsigned
  // arithmetic keeps the lowest 64-bit value free of signed overflow.
  if (neg ? mag > limit : mag >= limit) return false;
  out = neg ? int64_t(0 - mag) : int64_t(mag);
  return true;
}

bool parseFloat(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A number beyond double's range, such as "1e999", sets ec and fails here.
  return ec == std::errc() && end == s.data() + s.size();
}

std::string describe(const nbt::Value& v) {
  std::string kind(nbt::KindName(v.kind()));
  if (const auto* s = v.getIf<nbt::String>()) {
    std::string_view text(*s);
    // Long text is cut to 40 bytes to keep the error message short.
    std::string shown = text.size() > 40 ? std::string(text.substr(0, 40)) + "..." : std::string(text);
    return kind + " " + platform::Quote(shown);
  }
  number n;
  if (asNumber(v, n)) return kind + " " + (n.isFloat ? platform::FormatFloat(n.f) : std::to_string(n.i));
  return kind;
}

}  // namespace

std::string cannot(const nbt::Value& v, std::string_view type) {
  return platform::Sprintf("cannot convert %s to %s", describe(v), type);
}

std::string toBool(const nbt::Value& v, bool& out) {
  // NaN compares unequal to 0, so it gives true. Numbers are looser than strings here: the number
  // 2 is true, but the string "2" fails.
  if (number n; asNumber(v, n)) {
    out = n.isFloat ? n.f != 0 : n.i != 0;
    return {};
  }
  if (const auto* s = v.getIf<nbt::String>()) {
    if (*s == "" || *s == "0" || *s == "f" || *s == "F" || *s == "false" || *s == "FALSE" || *s == "False") {
      out = false;
      return {};
    }
    if (*s == "1" || *s == "t" || *s == "T" || *s == "true" || *s == "TRUE" || *s == "True") {
      out = true;
      return {};
    }
  }
  return cannot(v, "bool");
}

std::string toInt(const nbt::Value& v, int bits, int64_t& out) {
  const std::string type = "int" + std::to_string(bits);
  if (number n; asNumber(v, n)) {
    if (!n.isFloat) {
      // The width is not checked: 300 for an 8-bit field comes back as 300, and assign then cuts
      // it to 44.
      out = n.i;
      return {};
    }
    // Whole values in [-2^63, 2^63) convert; anything else has no integer to cut.
    double t = std::trunc(n.f);
    // The upper bound is exclusive because 2^63 is exact as a double but one too large for
    // int64_t. Converting a value outside the range would be undefined behaviour.
    if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return cannot(v, type);
    out = int64_t(t);
    return {};
  }
  if (const auto* s = v.getIf<nbt::String>()) {
    if (s->empty()) {
      out = 0;
      return {};
    }
    if (parseInt(*s, bits, out)) return {};
  }
  return cannot(v, type);
}

std::string toFloat(const nbt::Value& v, double& out) {
  if (number n; asNumber(v, n)) {
    out = n.isFloat ? n.f : double(n.i);
    return {};
  }
  if (const auto* s = v.getIf<nbt::String>()) {
    if (s->empty()) {
      out = 0;
      return {};
    }
    if (parseFloat(*s, out)) return {};
  }
  return cannot(v, "float");
}

std::string toString(const nbt::Value& v, std::string& out) {
  if (const auto* s = v.getIf<nbt::String>()) {
    out.assign(s->data(), s->size());
    return {};
  }
  if (const auto* b = v.getIf<bool>()) {
    out = *b ? "1" : "0";
    return {};
  }
  if (number n; asNumber(v, n)) {
    if (!n.isFloat) {
      out = std::to_string(n.i);
      return {};
    }
    // Fixed notation writes no exponent, so large and tiny values run to over 300 characters,
    // which this buffer holds. A float was widened to double first, so 0.1f gives
    // "0.10000000149011612".
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n.f, std::chars_format::fixed);
    if (ec == std::errc()) {
      out.assign(buf, end);
      return {};
    }
  }
  return cannot(v, "string");
}

const nbt::Value* lookup(const nbt::Compound& c, std::string_view name) {
  // An exact match wins even when an entry differing only in case comes earlier. The result points
  // into c and is valid only as long as that entry is.
  if (const nbt::Value* v = c.find(name)) return v;
  for (const auto& [key, value] : c)
    if (platform::EqualFoldASCII(key, name)) return &value;
  return nullptr;
}

bool listItems(const nbt::Value& v, std::vector<nbt::Value>& out) {
  return v.visit([&](const auto& x) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, nbt::List>) {
      out.assign(x.items.begin(), x.items.end());
      return true;
    } else if constexpr (std::is_same_v<T, nbt::ByteList> || std::is_same_v<T, nbt::IntList> ||
                         std::is_same_v<T, nbt::LongList> || std::is_same_v<T, nbt::ByteArray> ||
                         std::is_same_v<T, nbt::IntArray> || std::is_same_v<T, nbt::LongArray>) {
      // Each plain number is wrapped as a Value, so assign converts it by the same rules as an
      // element of a general list.
      out.assign(x.data.begin(), x.data.end());
      return true;
    } else {
      return false;
    }
  });
}

platform::Error joinFailures(const std::vector<std::string>& failures) {
  // The empty error means success, and fillRecord returns it as it is.
  if (failures.empty()) return {};
  std::string text = platform::Sprintf("%d field%s failed: ", failures.size(), failures.size() == 1 ? "" : "s");
  for (size_t i = 0; i < failures.size(); i++) {
    if (i) text += "; ";
    text += failures[i];
  }
  return platform::NewError(std::move(text));
}

}  // namespace world::leveldat::detail

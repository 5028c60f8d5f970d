// tools/snbt.cc — NBT values as readable text (see snbt.h).
#include "tools/snbt.h"

#include <type_traits>

#include "platform/format.h"

namespace tools {

namespace {

std::string quote(std::string_view s) {
  std::string q = "\"";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and pass for
  // control bytes below 0x20.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      // A newline becomes \x0a, so a string never breaks the line it is written on.
      q += platform::Sprintf("\\x%02x", int(c));
    } else {
      q += char(c);
    }
  }
  return q + "\"";
}

// An empty name is quoted too, as nothing would stand before the colon otherwise. A single
// character outside the set quotes the whole name.
std::string name(std::string_view s) {
  bool bare = !s.empty();
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == '+';
    bare = bare && ok;
  }
  return bare ? std::string(s) : quote(s);
}

template <class T>
std::string array(const char* prefix, const char* suffix, const T& data) {
  // An array names its kind ("[B; 1b]"); a list of numbers has no prefix ("[1b]").
  std::string s = *prefix ? std::string("[") + prefix + ";" : "[";
  size_t shown = std::min(data.size(), kSnbtArrayShown);
  for (size_t i = 0; i < shown; i++) {
    // The space after the semicolon comes with the first element, so an empty array ends up as
    // "[B;]" and an empty list as "[]".
    s += i ? ", " : *prefix ? " " : "";
    if constexpr (std::is_same_v<typename T::value_type, uint8_t>) {
      // NBT bytes are signed but held as uint8_t: 255 has to print as -1.
      s += std::to_string(int(int8_t(data[i])));
    } else {
      s += std::to_string(data[i]);
    }
    s += suffix;
  }
  // An array of exactly kSnbtArrayShown elements is complete and gets no note; one of 33 says 1
  // more, 33 in all.
  if (shown < data.size()) s += platform::Sprintf(", /* %d more, %d in all */", data.size() - shown, data.size());
  return s + "]";
}

std::string pad(int indent) { return std::string(size_t(indent) * 2, ' '); }

}  // namespace

// The branch is chosen at compile time from the stored type, and containers call back in for their
// elements. The first line is never indented, because the caller has already written what stands
// before it; indent only shapes the lines that follow.
std::string Snbt(const nbt::Value& v, int indent) {
  return v.visit([indent](const auto& x) -> std::string {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, bool>) {
      return x ? "true" : "false";
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      return std::to_string(int(int8_t(x))) + "b";
    } else if constexpr (std::is_same_v<T, int16_t>) {
      return std::to_string(x) + "s";
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return std::to_string(x);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return std::to_string(x) + "L";
    } else if constexpr (std::is_same_v<T, float>) {
      return platform::FormatFloat(x, 32) + "f";
    } else if constexpr (std::is_same_v<T, double>) {
      return platform::FormatFloat(x, 64) + "d";
    } else if constexpr (std::is_same_v<T, nbt::String>) {
      return quote(x);
    } else if constexpr (std::is_same_v<T, nbt::ByteArray>) {
      return array("B", "b", x.data);
    } else if constexpr (std::is_same_v<T, nbt::IntArray>) {
      return array("I", "", x.data);
    } else if constexpr (std::is_same_v<T, nbt::LongArray>) {
      return array("L", "L", x.data);
    } else if constexpr (std::is_same_v<T, nbt::ByteList>) {
      return array("", "b", x.data);
    } else if constexpr (std::is_same_v<T, nbt::IntList>) {
      return array("", "", x.data);
    } else if constexpr (std::is_same_v<T, nbt::LongList>) {
      return array("", "L", x.data);
    } else if constexpr (std::is_same_v<T, nbt::List>) {
      if (x.items.empty()) return "[]";
      bool nested = false;
      // One compound or list among the items puts every item on its own line; a list of numbers or
      // strings stays on one.
      for (const nbt::Value& e : x.items) nested = nested || e.kind() == nbt::Kind::Compound || e.kind() == nbt::Kind::List;
      std::string s = "[";
      for (size_t i = 0; i < x.items.size(); i++) {
        if (nested) {
          s += i ? ",\n" : "\n";
          s += pad(indent + 1);
          s += Snbt(x.items[i], indent + 1);
        } else {
          if (i) s += ", ";
          // The item stays on the current line, so the level does not grow.
          s += Snbt(x.items[i], indent);
        }
      }
      if (nested) {
        s += '\n';
        // The closing bracket goes back to the level of the line that opened the list.
        s += pad(indent);
      }
      return s + "]";
    } else {
      // Compound is the last kind left: a type added to Value without a branch above stops the
      // build here.
      static_assert(std::is_same_v<T, nbt::Compound>);
      // Without this an empty compound would be split over two lines.
      if (x.empty()) return "{}";
      std::string s = "{";
      bool first = true;
      // Entries keep the compound's own iteration order; nothing is sorted here.
      for (const auto& [k, e] : x) {
        s += first ? "\n" : ",\n";
        s += pad(indent + 1);
        s += name(k);
        s += ": ";
        s += Snbt(e, indent + 1);
        first = false;
      }
      s += '\n';
      s += pad(indent);
      return s + "}";
    }
  });
}

}  // namespace tools

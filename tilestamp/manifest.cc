// tilestamp/manifest.cc — the manifest reader: JSON text to `entry` rows, with the tool's
// key-matching and value-kind rules, on top of nlohmann-json's event (SAX) parser.
#include "tilestamp/manifest.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/fold.h"
#include "platform/format.h"
#include "platform/utf8.h"

namespace tilestamp {
namespace {

// Where the parser is in the input. The parser pulls bytes through `countingIter`, which
// counts them; `eof` records that it asked for a byte past the end, which tells whether a
// number token was ended by a look-ahead byte or by the end of the input.
struct cursor {
  const char* end = nullptr;
  size_t consumed = 0;
  bool eof = false;
};

class countingIter {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  countingIter() = default;
  countingIter(const char* p, cursor* c) : p_(p), c_(c) {}
  reference operator*() const { return *p_; }
  countingIter& operator++() {
    ++p_;
    ++c_->consumed;
    return *this;
  }
  countingIter operator++(int) {
    countingIter old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const countingIter& a, const countingIter& b) {
    bool same = a.p_ == b.p_;
    if (same && a.c_ && a.p_ == a.c_->end) a.c_->eof = true;
    return same;
  }

 private:
  const char* p_ = nullptr;
  cursor* c_ = nullptr;
};

// The manifest text as the parser reads it. Manifests come from other programs and from
// editors that save in a legacy code page, and a row's name or an unknown key's value
// should not make the whole manifest unreadable, so before parsing:
//   - inside strings (keys and values), every byte that starts no well-formed UTF-8
//     sequence becomes U+FFFD, and every \u escape of a surrogate without its other half
//     becomes \uFFFD;
//   - a number too large for a double (1e999), which the parser refuses outright, becomes
//     the number 0e0, so that only a field that would use it fails, with its original text.
// Bytes outside strings are left alone: what is not JSON there stays a syntax error. The
// edits are kept so that offsets and number texts in messages refer to the original text.
class readableText {
 public:
  explicit readableText(std::string_view in) : in_(in) {
    for (size_t i = 0; i < in.size();) {
      char c = in[i];
      if (c == '"') {
        i = string(i);
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        i = number(i);
      } else {
        i++;
      }
    }
    if (!edits_.empty()) copyTail(in.size());
  }

  // The text to parse: the input itself when nothing needed replacing.
  std::string_view text() const { return edits_.empty() ? in_ : std::string_view(out_); }

  // The original offset of offset off of text(); an offset inside a replacement maps to
  // the start of what it replaced.
  size_t original(size_t off) const {
    ptrdiff_t shift = 0;
    for (const edit& e : edits_) {
      if (off >= e.at + e.len) {
        shift += ptrdiff_t(e.origLen) - ptrdiff_t(e.len);
      } else {
        if (off > e.at) return e.origAt;
        break;
      }
    }
    return size_t(ptrdiff_t(off) + shift);
  }

  // The original text of a number token of text() that ends at end; raw when it was not
  // replaced.
  std::string numberText(size_t end, const std::string& raw) const {
    for (const edit& e : edits_)
      if (e.number && e.at + e.len == end) return std::string(in_.substr(e.origAt, e.origLen));
    return raw;
  }

 private:
  struct edit {
    size_t at, len;          // in text()
    size_t origAt, origLen;  // in the input
    bool number;
  };

  // Copies the input up to `upto` that is not copied yet.
  void copyTail(size_t upto) {
    out_.append(in_.substr(copied_, upto - copied_));
    copied_ = upto;
  }
  void replace(size_t at, size_t len, std::string_view with, bool number = false) {
    copyTail(at);
    edits_.push_back({out_.size(), with.size(), at, len, number});
    out_.append(with);
    copied_ = at + len;
  }

  static int hexValue(std::string_view s) {
    if (s.size() < 4) return -1;
    int v = 0;
    for (char c : s.substr(0, 4)) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Walks the string that starts with the quote at i; returns the offset after it.
  size_t string(size_t i) {
    i++;
    while (i < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[i]);
      if (c == '"') return i + 1;
      if (c == '\\') {
        if (i + 1 < in_.size() && in_[i + 1] == 'u') {
          int u = hexValue(in_.substr(i + 2));
          if (u >= 0xD800 && u <= 0xDBFF) {
            int low = in_.substr(i + 6).starts_with("\\u") ? hexValue(in_.substr(i + 8)) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              i += 12;  // a whole pair
              continue;
            }
            replace(i, 6, "\\uFFFD");
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            replace(i, 6, "\\uFFFD");
          }
          i += u >= 0 ? 6 : 2;
        } else {
          i += 2;
        }
        continue;
      }
      if (c < 0x80) {
        i++;
        continue;
      }
      platform::DecodedRune r = platform::DecodeRune(in_.substr(i));
      if (r.rune == platform::RuneError && r.size == 1) replace(i, 1, "\xEF\xBF\xBD");
      i += r.size;
    }
    return i;
  }

  // Walks the number token at i; returns the offset after it.
  size_t number(size_t i) {
    size_t end = i;
    while (end < in_.size() && std::string_view("0123456789+-.eE").find(in_[end]) != std::string_view::npos) end++;
    std::string token(in_.substr(i, end - i));
    double v = std::strtod(token.c_str(), nullptr);
    if (std::isinf(v)) replace(i, end - i, "0e0", true);
    return end;
  }

  std::string_view in_;
  std::string out_;
  size_t copied_ = 0;
  std::vector<edit> edits_;
};

enum class field { none, mapId, raw, slot, nameIndex, name };

struct fieldName {
  field f;
  std::string_view name;
};
constexpr fieldName kFields[] = {
    {field::mapId, "mapId"}, {field::raw, "raw"}, {field::slot, "slot"},
    {field::nameIndex, "nameIndex"}, {field::name, "name"},
};

field lookupField(std::string_view key) {
  for (const auto& f : kFields)
    if (key == f.name) return f.f;
  for (const auto& f : kFields)
    if (platform::EqualFoldASCII(key, f.name)) return f.f;
  return field::none;
}

std::string_view nameOf(field f) {
  for (const auto& x : kFields)
    if (x.f == f) return x.name;
  return "";
}

bool isIntegerField(field f) { return f == field::mapId || f == field::slot || f == field::nameIndex; }

using json = nlohmann::json;

// Collects rows from the parser's events. Kind errors are recorded (the first one wins)
// and parsing goes on, so that a syntax error later in the input is still found and
// reported instead.
class rowsHandler {
 public:
  rowsHandler(const char* begin, cursor* c, const readableText* t) : begin_(begin), c_(c), t_(t) {}

  std::vector<entry> rows;
  platform::Error kindErr;
  platform::Error syntaxErr;

  bool null() {
    if (depth_ == 0) return true;  // no rows
    if (atElement()) {
      elements_++;
      rows.emplace_back();  // every field zero
      return true;
    }
    return true;  // a null field value keeps the field; elsewhere ignored
  }
  bool boolean(bool) { return scalar("boolean", "boolean"); }
  bool number_integer(json::number_integer_t v) {
    if (atFieldValue() && isIntegerField(pending_)) {
      setInt(v);
      return true;
    }
    return scalar("number", "number " + std::to_string(v), numberEnd());
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (atFieldValue() && isIntegerField(pending_)) {
      if (v <= uint64_t(std::numeric_limits<int64_t>::max())) {
        setInt(int64_t(v));
      } else {
        fieldError(platform::Sprintf("number %d is outside the signed 64-bit range", v), numberEnd());
      }
      return true;
    }
    return scalar("number", "number " + std::to_string(v), numberEnd());
  }
  bool number_float(json::number_float_t, const json::string_t& token) {
    const std::string raw = t_->numberText(numberEnd(), token);
    if (atFieldValue() && isIntegerField(pending_)) {
      if (raw.find_first_of(".eE") == std::string::npos) {
        fieldError(platform::Sprintf("number %s is outside the signed 64-bit range", raw), numberEnd());
      } else {
        fieldError(platform::Sprintf("expected a whole number for %s, found number %s with a fraction or exponent",
                                     nameOf(pending_), raw),
                   numberEnd());
      }
      return true;
    }
    return scalar("number", "number " + raw, numberEnd());
  }
  bool string(json::string_t& v) {
    if (atFieldValue() && !isIntegerField(pending_)) {
      entry& r = rows.back();
      (pending_ == field::raw ? r.Raw : r.Name) = std::move(v);
      return true;
    }
    return scalar("string", "string");
  }
  bool binary(json::binary_t&) { return true; }  // JSON text has no binary values

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      topError("object");
    } else if (atElement()) {
      elements_++;
      rows.emplace_back();
      inRow_ = true;
    } else if (atFieldValue()) {
      containerValue("object");
    }
    depth_++;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) {
      topIsArray_ = true;
    } else if (atElement()) {
      elements_++;
      elementError("array", c_->consumed);
    } else if (atFieldValue()) {
      containerValue("array");
    }
    depth_++;
    return true;
  }
  bool key(json::string_t& k) {
    if (depth_ == 2 && inRow_) {
      pending_ = lookupField(k);
      pendingKey_ = std::move(k);
    }
    return true;
  }
  bool end_object() { return endContainer(); }
  bool end_array() { return endContainer(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..."
    if (auto p = what.find("] "); what.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
      what.erase(0, p + 2);
    if (what.rfind("parse error at ", 0) == 0) what.erase(0, 15);
    // The parser counts the end of the input as one more character; offsets stop at the end.
    syntaxErr = platform::Errorf("invalid JSON at offset %d, %s", t_->original(std::min(position, size_t(c_->end - begin_))), what);
    return false;
  }

 private:
  bool atElement() const { return depth_ == 1 && topIsArray_; }
  bool atFieldValue() const { return depth_ == 2 && inRow_ && pending_ != field::none; }

  // Offset just past the number token the lexer has read: it looked one byte ahead unless
  // the input ended.
  size_t numberEnd() const { return c_->eof ? c_->consumed : c_->consumed - 1; }

  bool scalar(const char* kind, const std::string& shown, std::optional<size_t> end = std::nullopt) {
    size_t off = end ? *end : c_->consumed;
    if (depth_ == 0) {
      topError(kind, off);
    } else if (atElement()) {
      elements_++;
      elementError(kind, off);
    } else if (atFieldValue()) {
      fieldError(platform::Sprintf("expected %s for %s, found %s", expected(), nameOf(pending_), shown), off);
    }
    return true;
  }
  void containerValue(const char* kind) {
    fieldError(platform::Sprintf("expected %s for %s, found %s", expected(), nameOf(pending_), kind),
               c_->consumed);
  }
  const char* expected() const { return isIntegerField(pending_) ? "a whole number" : "a string"; }

  void setInt(int64_t v) {
    entry& r = rows.back();
    switch (pending_) {
      case field::mapId: r.MapID = v; break;
      case field::slot: r.Slot = v; break;
      case field::nameIndex: r.NameIndex = v; break;
      default: break;
    }
  }

  void topError(const char* kind, std::optional<size_t> off = std::nullopt) {
    record(platform::Errorf("expected a JSON array of rows or null, found %s at offset %d", kind,
                            t_->original(off ? *off : c_->consumed)));
  }
  void elementError(const char* kind, size_t off) {
    record(platform::Errorf("row %d: expected an object, found %s at offset %d", elements_, kind, t_->original(off)));
  }
  void fieldError(const std::string& what, size_t off) {
    record(platform::Errorf("row %d, key %q: %s at offset %d", elements_, pendingKey_, what, t_->original(off)));
  }
  void record(platform::Error err) {
    if (!kindErr) kindErr = std::move(err);
  }

  bool endContainer() {
    depth_--;
    if (depth_ == 1 && inRow_) {
      inRow_ = false;
      pending_ = field::none;
    }
    return true;
  }

  const char* begin_;
  cursor* c_;
  const readableText* t_;
  int depth_ = 0;             // containers open
  bool topIsArray_ = false;   // the top-level value is an array (of rows)
  bool inRow_ = false;        // the container at depth 2 is a row object
  size_t elements_ = 0;       // elements of the top array seen so far
  field pending_ = field::none;
  std::string pendingKey_;
};

}  // namespace

platform::Result<std::vector<entry>> parseManifest(std::string_view input) {
  readableText readable(input);
  std::string_view text = readable.text();
  cursor c{text.data() + text.size(), 0, false};
  rowsHandler h(text.data(), &c, &readable);
  countingIter first(text.data(), &c), last(text.data() + text.size(), &c);
  bool ok = json::sax_parse(first, last, &h, json::input_format_t::json, /*strict=*/true);
  if (h.syntaxErr) return {{}, h.syntaxErr};
  if (!ok) return {{}, platform::NewError("invalid JSON")};
  if (h.kindErr) return {{}, h.kindErr};
  return {std::move(h.rows), {}};
}

}  // namespace tilestamp

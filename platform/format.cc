// platform/format.cc — the printf-style formatter, quoting and duration text.
#include "platform/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/utf8.h"

namespace platform {

namespace {

// Turns a printf-like format string and a list of typed arguments into text, and supplies the
// quoted, float and duration forms used for values. formatArgs scans the format, fills one
// Directive per % sequence and hands it with the next argument to formatOne, which picks a
// rendering by argument kind and verb. Each rendering is built without regard to width, and pad
// then adds the fill. Mistakes in the format never stop the work: they appear in the output as %!
// notes. The functions share no mutable state, but formatOne may change the argument it is given.
struct Directive {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  // -1 means not given, which differs from an explicit 0: "%.0d" prints nothing for the value 0,
  // while "%d" prints "0".
  int width = -1, prec = -1;
  char verb = 0;
};

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// Appends body, filled up to the width; a longer body is never cut. A minus flag wins over a zero
// flag, and zeros are used only when the caller says the body is numeric. With width 6 and the
// zero flag, "-0x1f" becomes "-0x01f".
void pad(std::string& out, std::string_view body, const Directive& sp, bool numeric) {
  size_t w = sp.width < 0 ? 0 : size_t(sp.width);
  if (body.size() >= w) {
    out += body;
    return;
  }
  size_t n = w - body.size();
  if (sp.minus) {
    out += body;
    out.append(n, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go after a sign or a 0x prefix.
    size_t lead = 0;
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) lead = 1;
    // The prefix is looked for after any sign already counted in lead, so both stay in front of
    // the zeros.
    if (body.size() >= lead + 2 && body[lead] == '0' && (body[lead + 1] == 'x' || body[lead + 1] == 'X')) lead += 2;
    out += body.substr(0, lead);
    out.append(n, '0');
    out += body.substr(lead);
  } else {
    out.append(n, ' ');
    out += body;
  }
}

// Collects digits from the lowest up, filling buf from its end so that no reversal is needed. The
// base must be between 2 and 16, the size of the digit tables.
std::string digitsOf(uint64_t v, int base, bool upper) {
  // The loop below would produce no digit at all for zero.
  if (v == 0) return "0";
  const char* d = upper ? kUpperHex : kLowerHex;
  // Base 2 needs the most room: 64 digits for a 64-bit value.
  char buf[72];
  int i = sizeof buf;
  while (v) {
    buf[--i] = d[v % unsigned(base)];
    v /= unsigned(base);
  }
  return std::string(buf + i, sizeof buf - size_t(i));
}

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space. What is
// left out are controls, format characters, separators other than the space, private-use
// code points, non-characters and the planes with no assigned characters.
bool isPrint(uint32_t r) {
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (r < 0x7F) return true;
  struct Range { uint32_t lo, hi; };
  // Must stay sorted and without overlaps: the search stops at the first range that starts above r
  // and takes r as printable. U+00E9, for example, passes U+00AD and stops at U+0600.
  static const Range kNotPrint[] = {
      {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
      {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680}, {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},
      {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const auto& g : kNotPrint) {
    if (r < g.lo) return true;
    if (r <= g.hi) return false;
  }
  return true;
}

void appendEscapedRune(std::string& out, uint32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (isPrint(r)) {
    appendUTF8(out, r);
    return;
  }
  if (r < 0x10000) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 0xF];
  } else {
    out += "\\U";
    for (int sh = 28; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 0xF];
  }
}

// Declared ahead because formatOne and badVerb call each other.
void badVerb(std::string& out, const Directive& sp, const FmtArg& a);

// Builds sign, prefix and digits in that order, without the width. Hex, octal and binary show a
// negative number as a minus and its magnitude, so -255 under %x is "-ff".
std::string formatInt(const FmtArg& a, const Directive& sp) {
  bool neg = a.kind == FmtArg::kInt && a.i < 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude does not
  // fit the signed type.
  uint64_t mag = a.kind == FmtArg::kInt ? (neg ? uint64_t(0) - uint64_t(a.i) : uint64_t(a.i)) : a.u;
  std::string digits;
  std::string_view prefix;
  switch (sp.verb) {
    case 'v': case 'd': digits = digitsOf(mag, 10, false); break;
    case 'x': digits = digitsOf(mag, 16, false); if (sp.sharp) prefix = "0x"; break;
    case 'X': digits = digitsOf(mag, 16, true); if (sp.sharp) prefix = "0X"; break;
    case 'o': digits = digitsOf(mag, 8, false); if (sp.sharp) prefix = "0"; break;
    case 'b': digits = digitsOf(mag, 2, false); break;
    default: break;
  }
  // Precision is a minimum count of digits; sign and prefix are not counted. -5 under "%.3d" gives
  // "-005".
  if (sp.prec >= 0 && int(digits.size()) < sp.prec) digits.insert(0, size_t(sp.prec) - digits.size(), '0');
  if (sp.prec == 0 && mag == 0) digits.clear();
  std::string out;
  out.reserve(2 + prefix.size() + digits.size());
  if (neg) out.push_back('-');
  else if (sp.plus) out.push_back('+');
  else if (sp.space) out.push_back(' ');
  out.append(prefix);
  out.append(digits);
  return out;
}

// Uses the shortest text that reads back as the same value for v, and for g and G without a
// precision; the other cases go through snprintf.
std::string formatFloatVerb(const FmtArg& a, const Directive& sp) {
  double f = a.f;
  std::string body;
  if (!std::isfinite(f)) {
    body = FormatFloat(f, 64);  // NaN, +Inf, -Inf
  } else if (sp.verb == 'v' || ((sp.verb == 'g' || sp.verb == 'G') && sp.prec < 0)) {
    body = FormatFloat(f, a.bits);
    if (sp.verb == 'G') for (auto& c : body) if (c == 'e') c = 'E';
  } else {
    char fmtbuf[16];
    int prec = sp.prec < 0 ? 6 : sp.prec;
    // Only the sharp flag and the precision are passed on. The sign flags are applied below and
    // the width by pad, so putting them here would apply them twice.
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%%s.%d%c", sp.sharp ? "#" : "", prec, sp.verb == 'F' ? 'f' : sp.verb);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmtbuf, f);
    // snprintf returns the length the full text would have, so the count is held to what buf
    // really contains.
    body.assign(buf, n > 0 ? size_t(std::min(n, int(sizeof buf) - 1)) : 0);
  }
  // A positive infinity already carries its plus, and NaN never gets a sign.
  if (body[0] != '-' && body[0] != '+' && (sp.plus || sp.space) && body != "NaN") body.insert(0, sp.plus ? "+" : " ");
  return body;
}

std::string hexOfBytes(std::string_view s, const Directive& sp) {
  const char* d = sp.verb == 'X' ? kUpperHex : kLowerHex;
  std::string out;
  out.reserve(s.size() * 2 + 2);
  if (sp.sharp) out += sp.verb == 'X' ? "0X" : "0x";
  // Reading each byte as unsigned keeps the table index between 0 and 15 for bytes of 0x80 and up.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 0xF];
  }
  return out;
}

// Every kind accepts the verb v; badVerb relies on that to end its call back into this function. A
// pair of kind and verb that has no rendering leaves the switch and reaches badVerb.
void formatOne(std::string& out, const Directive& sp, FmtArg& a) {
  switch (a.kind) {
    case FmtArg::kInt:
    case FmtArg::kUint:
      switch (sp.verb) {
        case 'v': case 'd': case 'x': case 'X': case 'o': case 'b':
          pad(out, formatInt(a, sp), sp, !sp.minus);
          return;
        case 'c': {
          std::string s;
          appendUTF8(s, uint32_t(a.kind == FmtArg::kInt ? a.i : int64_t(a.u)));
          pad(out, s, sp, false);
          return;
        }
        case 'q': {
          std::string s = "'";
          uint32_t r = uint32_t(a.kind == FmtArg::kInt ? a.i : int64_t(a.u));
          // Inside single quotes the roles swap: the single quote needs the backslash and the
          // double quote does not, so both are handled before appendEscapedRune.
          if (r == '\'') s += "\\'";
          else if (r == '"') s += '"';
          else appendEscapedRune(s, r);
          s += "'";
          pad(out, s, sp, false);
          return;
        }
        default: break;
      }
      break;
    case FmtArg::kChar:
      switch (sp.verb) {
        case 'v': case 's': case 'c': pad(out, std::string(1, char(a.i)), sp, false); return;
        // Changes the kind in the caller's argument and starts again as an integer, so 'A' under
        // %d gives "65".
        case 'd': case 'x': case 'X': a.kind = FmtArg::kInt; formatOne(out, sp, a); return;
        case 'q': { Directive s2 = sp; a.kind = FmtArg::kInt; formatOne(out, s2, a); return; }
        default: break;
      }
      break;
    case FmtArg::kFloat:
      switch (sp.verb) {
        case 'v': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
          // Infinities and NaN are padded with spaces even under the zero flag.
          pad(out, formatFloatVerb(a, sp), sp, std::isfinite(a.f));
          return;
        default: break;
      }
      break;
    case FmtArg::kBool:
      if (sp.verb == 'v' || sp.verb == 't') {
        pad(out, a.b ? "true" : "false", sp, false);
        return;
      }
      break;
    case FmtArg::kString:
    case FmtArg::kBytes:
    case FmtArg::kError: {
      std::string msg;
      std::string_view s;
      if (a.kind == FmtArg::kError) {
        // msg is declared outside this branch because s only views it and is read until the end of
        // the case.
        msg = a.err->message();
        s = msg;
      } else {
        s = a.owned.empty() ? a.s : std::string_view(a.owned);
      }
      switch (sp.verb) {
        case 'v':
          if (a.kind == FmtArg::kBytes) {
            std::string t = "[";
            for (size_t i = 0; i < s.size(); i++) {
              if (i) t += ' ';
              // Without the uint8_t step, a byte such as 0xC8 could print as a huge number instead
              // of 200 where char is signed.
              t += std::to_string(unsigned(uint8_t(s[i])));
            }
            t += "]";
            pad(out, t, sp, false);
            return;
          }
          [[fallthrough]];
        case 's':
        case 'w':
          // For text the precision is a maximum, counted in bytes.
          if (sp.prec >= 0 && size_t(sp.prec) < s.size()) s = s.substr(0, size_t(sp.prec));
          pad(out, s, sp, false);
          return;
        case 'q':
          pad(out, Quote(s), sp, false);
          return;
        case 'x':
        case 'X':
          pad(out, hexOfBytes(s, sp), sp, false);
          return;
        default: break;
      }
      break;
    }
    case FmtArg::kPointer:
      if (sp.verb == 'v' || sp.verb == 'p') {
        pad(out, "0x" + digitsOf(a.u, 16, false), sp, false);
        return;
      }
      break;
  }
  badVerb(out, sp, a);
}

// Writes the note for a verb that does not suit its argument: the verb, the type name and the
// value as v would show it, in the form "%!d(type=value)".
void badVerb(std::string& out, const Directive& sp, const FmtArg& a) {
  out += "%!";
  out += sp.verb;
  out += '(';
  out += a.typeName;
  out += '=';
  Directive v;
  v.verb = 'v';
  // formatOne may alter its argument, and this one is const.
  FmtArg copy = a;
  formatOne(out, v, copy);
  out += ')';
}

}  // namespace

namespace detail {

// Arguments are consumed strictly in order, one per directive other than %%. When wrapped is not
// null, it receives the first non-empty error formatted with %w.
std::string formatArgs(std::string_view fmt, std::vector<FmtArg>& args, Error* wrapped) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t argi = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      size_t j = fmt.find('%', i);
      if (j == std::string_view::npos) j = fmt.size();
      out.append(fmt.substr(i, j - i));
      i = j;
      continue;
    }
    i++;
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Directive sp;
    // Flags may come in any order and repeat. A zero is a flag only here, before the first other
    // digit: "%08x" has the zero flag and width 8, "%10d" has width 10.
    for (; i < fmt.size(); i++) {
      char f = fmt[i];
      if (f == '-') sp.minus = true;
      else if (f == '+') sp.plus = true;
      else if (f == ' ') sp.space = true;
      else if (f == '0') sp.zero = true;
      else if (f == '#') sp.sharp = true;
      else break;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (fmt[i] - '0');
      // Capping after each digit keeps the next multiplication within int and bounds the padding
      // one directive can ask for.
      if (sp.width > 1 << 20) sp.width = 1 << 20;
      i++;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      i++;
      // A dot without digits therefore means precision 0.
      sp.prec = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        sp.prec = sp.prec * 10 + (fmt[i] - '0');
        if (sp.prec > 1 << 20) sp.prec = 1 << 20;
        i++;
      }
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = fmt[i++];
    // Handled before an argument is taken, so %% uses none up.
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    FmtArg& a = args[argi++];
    if (sp.verb == 'w') {
      if (a.kind != FmtArg::kError) {
        badVerb(out, sp, a);
        continue;
      }
      // An error already stored is kept; later %w arguments are still printed.
      if (wrapped && !*wrapped) *wrapped = *a.err;
    }
    formatOne(out, sp, a);
  }
  // Leftover arguments are listed with type and value, separated by commas, so that none is lost
  // silently.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); k++) {
      if (k > argi) out += ", ";
      out += args[k].typeName;
      out += '=';
      Directive v;
      v.verb = 'v';
      formatOne(out, v, args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace detail

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = DecodeRune(s.substr(i));
    // A U+FFFD properly encoded in the input also decodes to RuneError but is three bytes long, so
    // the length tells it from a broken byte.
    if (r == RuneError && n == 1) {  // not UTF-8: the byte itself
      out += "\\x";
      out += kLowerHex[uint8_t(s[i]) >> 4];
      out += kLowerHex[uint8_t(s[i]) & 0xF];
      i++;
      continue;
    }
    appendEscapedRune(out, r);
    i += n;
  }
  out += '"';
  return out;
}

// Takes the shortest digits that read back as the same value and lays them out again. Decimal
// exponents from -4 to 5 give plain notation, others the e form with at least two exponent digits:
// 1234.5 stays "1234.5", 1500000 becomes "1.5e+06".
std::string FormatFloat(double f, int bits) {
  if (!std::isfinite(f)) return std::isnan(f) ? "NaN" : (f < 0 ? "-Inf" : "+Inf");
  char buf[64];
  std::to_chars_result res;
  // A float must be shortened as a float: 0.1f widened to double would otherwise show the extra
  // digits of the widened value.
  if (bits == 32) {
    res = std::to_chars(buf, buf + sizeof buf, float(f), std::chars_format::scientific);
  } else {
    res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  }
  // to_chars writes no terminating zero; the string ends at res.ptr and gives atoi below the
  // terminated text it needs.
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e±XX": split into sign, digits and exponent.
  bool neg = sci[0] == '-';
  size_t start = neg ? 1 : 0;
  size_t e = sci.find('e');
  std::string digits;
  for (size_t k = start; k < e; k++)
    if (sci[k] != '.') digits += sci[k];
  int exp = std::atoi(sci.c_str() + e + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ax = exp < 0 ? -exp : exp;
    if (ax < 10) out += '0';
    out += std::to_string(ax);
  } else if (exp < 0) {
    out += "0.";
    // For 0.00012 the digits are "12" and exp is -4, so three zeros go in after "0.".
    out.append(size_t(-exp - 1), '0');
    out += digits;
  } else {
    if (digits.size() <= size_t(exp) + 1) {
      out += digits;
      // Puts back the zeros that the digits lack: 100 arrives as "1" with exp 2 and gets two.
      out.append(size_t(exp) + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, size_t(exp) + 1);
      out += '.';
      out += digits.substr(size_t(exp) + 1);
    }
  }
  return out;
}

// Below one second it uses a single unit, ns, µs or ms; from there on, hours, minutes and seconds,
// starting at the largest that is not zero. 1500 ns gives "1.5µs", and exactly one hour gives
// "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Unsigned negation covers the lowest count too.
  uint64_t u = neg ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  // Renders u / unit with the fraction's trailing zeros dropped.
  auto frac = [](uint64_t v, uint64_t unit) {
    std::string s = std::to_string(v / unit);
    uint64_t rem = v % unit;
    if (rem) {
      std::string fs;
      // Walks down the powers of ten, so unit must be one itself, and zeros after the point are
      // kept: 1050 over 1000 gives "050", trimmed to "1.05".
      for (uint64_t p = unit / 10; p > 0; p /= 10) {
        fs += char('0' + (rem / p) % 10);
      }
      while (!fs.empty() && fs.back() == '0') fs.pop_back();
      s += "." + fs;
    }
    return s;
  };
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) out = std::to_string(u) + "ns";
    else if (u < 1000000ULL) out = frac(u, 1000ULL) + "\xC2\xB5s";
    else out = frac(u, 1000000ULL) + "ms";
  } else {
    uint64_t totalSec = u / 1000000000ULL;
    uint64_t h = totalSec / 3600, m = (totalSec / 60) % 60;
    // The remainder within the minute is taken in nanoseconds so that the fraction survives: 90.25
    // s leaves 30.25 and gives "1m30.25s".
    std::string secs = frac(u % 60000000000ULL, 1000000000ULL) + "s";
    if (h > 0) out = std::to_string(h) + "h" + std::to_string(m) + "m" + secs;
    else if (m > 0) out = std::to_string(m) + "m" + secs;
    else out = secs;
  }
  return neg ? "-" + out : out;
}

}  // namespace platform

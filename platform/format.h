// platform/format.h — printf-style text formatting with the verbs the system's messages use,
// error construction with a wrapped cause, and the duration text of the logs.
//
// Verbs: %v (default form), %d (decimal), %s (string), %q (double-quoted, escaped),
// %x / %X (hex of a number, or of each byte of a string), %f / %e / %g, %c, %t (bool), %%.
// Flags '-', '+', ' ', '0', '#' (0x prefix for %x), a width and a precision work as in
// printf: "%06d", "%.2f", "%#x", "%-8s". %w prints an error's message and, in Errorf,
// makes that error the cause of the new one. A verb that does not fit its argument prints
// "%!d(string=abc)"; a missing argument prints "%!d(MISSING)"; extra ones are appended as
// "%!(EXTRA int=1)".
//
// Any type with a `std::string String() const` member prints that text for %v and %s, and
// an Error prints its message.
//
// Example:
//   platform::Sprintf("%06d.ldb", 42);                    // "000042.ldb"
//   platform::Sprintf("name %q", "a\"b");                 // "name \"a\\\"b\""
//   platform::Errorf("open db: %w", err);                 // wraps err
//   platform::FormatDuration(std::chrono::milliseconds(1500)); // "1.5s"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"

namespace platform {

// One formatting argument, captured by value or by view for the duration of the call.
struct FmtArg {
  enum Kind { kInt, kUint, kFloat, kBool, kString, kBytes, kError, kChar, kPointer } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::string_view s;   // kString / kBytes
  std::string owned;    // text of String() types
  const Error* err = nullptr;
  const char* typeName = "";
  int bits = 64;        // width of float arguments (32 or 64), for %v
};

namespace detail {
template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

template <class T>
FmtArg toArg(const T& v) {
  FmtArg a{};
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FmtArg::kBool; a.b = v; a.typeName = "bool";
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = FmtArg::kChar; a.i = static_cast<unsigned char>(v); a.typeName = "char";
  } else if constexpr (std::is_enum_v<D> && !HasString<D>) {
    using U = std::underlying_type_t<D>;
    if constexpr (std::is_signed_v<U>) { a.kind = FmtArg::kInt; a.i = static_cast<int64_t>(v); }
    else { a.kind = FmtArg::kUint; a.u = static_cast<uint64_t>(v); }
    a.typeName = "int";
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FmtArg::kInt; a.i = v; a.typeName = "int";
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FmtArg::kUint; a.u = v; a.typeName = "uint";
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FmtArg::kFloat; a.f = static_cast<double>(v); a.typeName = "float64";
    a.bits = sizeof(D) == 4 ? 32 : 64;
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = FmtArg::kError; a.err = &v; a.typeName = "error";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = FmtArg::kString; a.s = std::string_view(v); a.typeName = "string";
  } else if constexpr (std::is_same_v<D, std::vector<uint8_t>>) {
    a.kind = FmtArg::kBytes;
    a.s = std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
    a.typeName = "[]uint8";
  } else if constexpr (HasString<D>) {
    a.kind = FmtArg::kString; a.owned = v.String(); a.typeName = "string";
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = FmtArg::kPointer; a.u = reinterpret_cast<uintptr_t>(v); a.typeName = "pointer";
  } else {
    static_assert(sizeof(D) == 0, "type cannot be formatted: give it a String() member");
  }
  return a;
}

// Formats with the given arguments; when `wrapped` is non-null, the error argument of the
// first %w verb is stored there.
std::string formatArgs(std::string_view fmt, std::vector<FmtArg>& args, Error* wrapped);
}  // namespace detail

// Formats like printf with the verbs listed above.
template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  std::vector<FmtArg> v{detail::toArg(args)...};
  return detail::formatArgs(fmt, v, nullptr);
}

// Makes an error with the formatted text; the Error argument of a %w verb becomes its cause.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  std::vector<FmtArg> v{detail::toArg(args)...};
  Error cause;
  std::string text = detail::formatArgs(fmt, v, &cause);
  if (cause) return MakeError<WrappedError>(std::move(text), std::move(cause));
  return NewError(std::move(text));
}

// Double-quotes `s`: printable characters stay as they are, '"' and '\' get a backslash,
// \a \b \f \n \r \t \v stand for those controls, other non-printable characters become
// \uXXXX (or \UXXXXXXXX above U+FFFF), and bytes that are not valid UTF-8 become \xXX.
std::string Quote(std::string_view s);

// The duration text of the logs: "0s"; below one second a decimal number in the largest
// fitting unit of ns, µs or ms without trailing zeros ("1.5ms"); from one second on
// hours, minutes and seconds with leading zero units left out ("1m30.5s", "2h0m0s").
std::string FormatDuration(std::chrono::nanoseconds d);

// Shortest text of a float that reads back exactly, in %g style with the exponent form
// used for exponents below -4 or from 6 on ("1e+06", "0.0001", "1.5"); `bits` is 32 or 64.
std::string FormatFloat(double f, int bits = 64);

}  // namespace platform

// platform/error.h — the one error model of the system.
//
// Failures are values, returned beside results. An `Error` is a cheap-to-copy handle that
// is empty on success. Its text is exactly the system's text. An error may wrap a cause
// (the `%w` verb of `Errorf`), which can be unwrapped; sentinel errors are compared by
// identity along the wrap chain (`Is`), and typed errors carrying fields are found by kind
// along the chain (`As`).
//
// Example:
//
//   const platform::Error ErrNotFound = platform::NewError("leveldb: not found");
//
//   struct BufferOverrunError : platform::ErrorBase {
//     std::string Op;
//     explicit BufferOverrunError(std::string op) : Op(std::move(op)) {}
//     std::string message() const override { return "nbt: unexpected buffer end ..."; }
//   };
//
//   platform::Error f() { return platform::MakeError<BufferOverrunError>("Int32"); }
//
//   platform::Error err = platform::Errorf("open db: %w", f());
//   if (err) {
//     err.message();                              // "open db: nbt: unexpected ..."
//     if (auto* e = err.As<BufferOverrunError>()) use(e->Op);
//     err.Is(ErrNotFound);                        // false
//   }
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform {

class Error;

// ErrorBase is the payload behind every non-empty Error. Typed errors derive from it and
// add their fields; `message` gives the exact text, `cause` the wrapped error (if any).
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string message() const = 0;
  // The wrapped error, or an empty Error when there is none.
  virtual Error cause() const;
  // Extra identity rule: return true when this error should be considered equal to
  // `target` by `Error::Is` (beyond pointer identity). Default: no extra rule.
  virtual bool is(const Error& target) const;
};

// Error: empty on success; otherwise shares one immutable ErrorBase.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> p) : p_(std::move(p)) {}

  // True when this is a failure.
  explicit operator bool() const { return p_ != nullptr; }
  bool ok() const { return p_ == nullptr; }

  // The error's full text; "" for success.
  std::string message() const { return p_ ? p_->message() : std::string(); }

  // The wrapped cause, or empty.
  Error Unwrap() const;

  // True when this error or any error along its wrap chain is `target` (same identity),
  // or claims to be it through ErrorBase::is. An empty target matches only an empty error.
  bool Is(const Error& target) const;

  // The first error along the wrap chain whose payload is a T, or nullptr.
  template <class T>
  const T* As() const {
    static_assert(std::is_base_of_v<ErrorBase, T>);
    for (Error e = *this; e; e = e.Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e.p_.get())) return t;
    }
    return nullptr;
  }

  const ErrorBase* get() const { return p_.get(); }

  // Identity comparison (not text comparison).
  friend bool operator==(const Error& a, const Error& b) { return a.p_ == b.p_; }

  // Explicitly ignores an error where dropping it is the intended behaviour.
  void Ignore() const {}

 private:
  std::shared_ptr<const ErrorBase> p_;
};

// A plain error with a fixed text; each call makes a new identity (use for sentinels).
Error NewError(std::string text);

// Makes a typed error.
template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// An error with a text and a wrapped cause; what `Errorf` builds for "%w".
class WrappedError : public ErrorBase {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  Error cause() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

// An operating-system failure: "op path: reason", for example
// "open /w/db/CURRENT: no such file or directory". `Errno` is the system error number.
class SysError : public ErrorBase {
 public:
  SysError(std::string op, std::string path, int err) : Op(std::move(op)), Path(std::move(path)), Errno(err) {}
  std::string message() const override;
  bool is(const Error& target) const override;
  std::string Op;
  std::string Path;
  int Errno;
};

// Makes a SysError from the given errno value (default: the current errno).
Error SysErr(std::string op, std::string path, int err = errno);

// Sentinels matched by SysError through Is: a missing file, an existing file, a denied access.
extern const Error ErrNotExist;
extern const Error ErrExist;
extern const Error ErrPermission;

// True when err (or its chain) says a file does not exist.
bool IsNotExist(const Error& err);

// Result<T>: a value and an error side by side, for operations that return both.
//   auto [value, err] = f();
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace platform

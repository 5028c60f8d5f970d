// platform/error.cc — error values: wrapping, identity along the chain, system errors.
#include "platform/error.h"

#include <cstring>

namespace platform {

namespace {
class TextError : public ErrorBase {
 public:
  explicit TextError(std::string t) : text_(std::move(t)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};
}  // namespace

Error ErrorBase::cause() const { return Error(); }
bool ErrorBase::is(const Error&) const { return false; }

// An empty error unwraps to an empty error, which is what ends the loops in Is and As.
Error Error::Unwrap() const { return p_ ? p_->cause() : Error(); }

bool Error::Is(const Error& target) const {
  // An empty target is answered before the loop, because the loop visits non-empty errors and
  // stops at the first empty one.
  if (!target) return !p_;
  for (Error e = *this; e; e = e.Unwrap()) {
    if (e.p_ == target.p_ || e.p_->is(target)) return true;
  }
  return false;
}

Error NewError(std::string text) { return MakeError<TextError>(std::move(text)); }

// The pointer made here is the identity: copies of the handle match it, while another NewError
// with the same text does not.
const Error ErrNotExist = NewError("file does not exist");
const Error ErrExist = NewError("file already exists");
const Error ErrPermission = NewError("permission denied");

// Empty parts drop out along with their separators: no Op gives "/x: reason", and neither Op nor
// Path gives the bare reason.
std::string SysError::message() const {
  std::string reason = std::strerror(Errno);
  // Lower-case first letter, as the rest of the system's texts.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  std::string out = Op;
  if (!Path.empty()) {
    if (!out.empty()) out.push_back(' ');
    out.append(Path);
  }
  if (out.empty()) return reason;
  out.append(": ");
  out.append(reason);
  return out;
}

// These comparisons look at handles and never call Is, so there is no recursion. ENOTDIR counts as
// missing because a path that runs through a non-folder cannot lead to a file.
bool SysError::is(const Error& target) const {
  if (target == ErrNotExist) return Errno == ENOENT || Errno == ENOTDIR;
  if (target == ErrExist) return Errno == EEXIST || Errno == ENOTEMPTY;
  if (target == ErrPermission) return Errno == EACCES || Errno == EPERM;
  return false;
}

Error SysErr(std::string op, std::string path, int err) {
  return MakeError<SysError>(std::move(op), std::move(path), err);
}

bool IsNotExist(const Error& err) { return err && err.Is(ErrNotExist); }

}  // namespace platform

// platform/random_posix.cc — secure random bytes from /dev/urandom.
#ifndef _WIN32

#include "platform/file.h"
#include "platform/format.h"
#include "platform/random.h"

namespace platform {

Result<std::string> SecureRandomBytes(size_t n) {
  auto [f, err] = OpenForRead("/dev/urandom");
  if (err) return {"", err};
  std::string out(n, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop goes on from got: with n = 32 and a
  // first read of 20, the next asks for 12.
  while (got < n) {
    auto [k, rerr] = f.Read(reinterpret_cast<uint8_t*>(out.data()) + got, n - got);
    if (rerr) return {"", Errorf("read /dev/urandom: %w", rerr)};
    got += k;
  }
  return {std::move(out), {}};
}

}  // namespace platform

#endif  // _WIN32

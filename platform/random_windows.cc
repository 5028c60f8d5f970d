// platform/random_windows.cc — secure random bytes from the system's BCrypt generator.
#ifdef _WIN32

#include "platform/format.h"
#include "platform/random.h"
#include "platform/win32.h"

#include <bcrypt.h>

namespace platform {

Result<std::string> SecureRandomBytes(size_t n) {
  std::string out(n, '\0');
  NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), ULONG(n),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st < 0) return {"", Errorf("BCryptGenRandom: status %#x", uint32_t(st))};
  return {std::move(out), {}};
}

}  // namespace platform

#endif  // _WIN32

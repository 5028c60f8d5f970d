// platform/panic.cc — stopping the process on a broken internal invariant.
#include "platform/panic.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void Panic(std::string_view msg) {
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(msg.size()), msg.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform

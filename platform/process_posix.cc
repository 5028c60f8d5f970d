// platform/process_posix.cc — arguments and standard output on POSIX systems, where both
// are plain bytes already.
#ifndef _WIN32

#include "platform/process.h"

namespace platform {

std::vector<std::string> Args(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

void RawStdout() {}

}  // namespace platform

#endif  // _WIN32

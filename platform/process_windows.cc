// platform/process_windows.cc — arguments from the UTF-16 command line (CommandLineToArgvW,
// the same splitting rules as the C runtime's), and standard output in binary mode.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/win32.h"

#include <shellapi.h>

namespace platform {

std::vector<std::string> Args(int argc, char** argv) {
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wargv) {
    // Out of memory at start-up: the runtime's own split is the best left.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  }
  std::vector<std::string> out;
  for (int i = 1; i < n; i++) out.push_back(win32::Narrow(wargv[i]));
  ::LocalFree(wargv);
  return out;
}

void RawStdout() {
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace platform

#endif  // _WIN32

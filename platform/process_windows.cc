// platform/process_windows.cc — arguments from the UTF-16 command line (CommandLineToArgvW,
// the same splitting rules as the C runtime's), standard output in binary mode, the
// environment in UTF-16, console control events as interrupts, and the shell's default
// handler for web addresses.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/format.h"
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

std::string Getenv(const std::string& name) {
  std::wstring wname = win32::Widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), v.data(), n);
  v.resize(n);
  return win32::Narrow(v);
}

namespace {
std::function<void()>* interruptFn = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
  // The system calls this on a thread of its own; returning TRUE keeps the process alive.
  if (interruptFn) (*interruptFn)();
  return TRUE;
}
}  // namespace

void OnInterrupt(std::function<void()> fn) {
  interruptFn = new std::function<void()>(std::move(fn));  // kept for the process's life
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Error OpenInBrowser(const std::string& url) {
  auto r = reinterpret_cast<intptr_t>(
      ::ShellExecuteW(nullptr, L"open", win32::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports failure as a value of 32 or less.
  if (r <= 32) return Errorf("open %s in the browser: the shell refused (%d)", url, int(r));
  return {};
}

}  // namespace platform

#endif  // _WIN32

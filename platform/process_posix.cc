// platform/process_posix.cc — arguments and standard output on POSIX systems, where both
// are plain bytes already; the environment; interrupts through a signal-waiting thread;
// the browser through the desktop's opener (xdg-open, or open on macOS).
#ifndef _WIN32

#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

std::vector<std::string> Args(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

void RawStdout() {}

std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

void OnInterrupt(std::function<void()> fn) {
  // The signals are blocked here and in every thread started from now on, so only the
  // waiting thread below receives them, as ordinary events rather than in a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, fn = std::move(fn)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) fn();
    }
  }).detach();  // lives as long as the process: there is always a next interrupt to wait for
}

Error OpenInBrowser(const std::string& url) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  std::string prog = opener, arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (int err = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ)) return SysErr("start", opener, err);
  // The opener hands the address to the browser and ends; reap it so it leaves no zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace platform

#endif  // _WIN32

// platform/testing.h — helpers shared by tests of several packages: a fresh temporary
// folder, running code in a child process (for locks that are held per process; POSIX
// only: on Windows the folder lock is an open handle, which excludes a second opener inside
// one process as well, and the tests check that directly), and copying a folder tree (the
// read-only fixture worlds are copied before a test opens them).
//
// Example:
//   std::string dir = platform::testing::MakeTempDir("ts-storage");
//   int st = platform::testing::ExitStatusInChild([&] { return LockFile(p, false).err ? 1 : 0; });
//   EXPECT_EQ(st, 1);  // the lock is held by this process
//   platform::testing::CopyTree(fixtures / "worlds/minigame", tmp / "minigame");
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace platform::testing {

// Creates a new, empty folder in the system's temporary folder, named after prefix, and
// returns its path with "/" separators (as the code under test joins its own names). Records
// a test failure and returns "" when no folder can be made.
inline std::string MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  static std::atomic<uint64_t> counter{0};
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    ADD_FAILURE() << "temp_directory_path: " << ec.message();
    return "";
  }
  auto stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int i = 0; i < 100; i++) {
    fs::path p = base / (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    if (fs::create_directory(p, ec)) return p.generic_string();
    if (ec && ec != std::errc::file_exists) break;
  }
  ADD_FAILURE() << "cannot create a temporary folder in " << base << ": " << ec.message();
  return "";
}

#ifndef _WIN32

// Runs fn (returning an exit status 0..255) in a forked child and returns that status. When
// the child cannot be started or waited for, or ends without exiting (a signal), it records
// a test failure and returns -1, which no expected status equals: a test that cannot run
// its child never passes.
template <class Fn>
int ExitStatusInChild(Fn fn) {
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (pid == 0) ::_exit(fn());
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    return -1;
  }
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "child did not exit (wait status " << status << ")";
    return -1;
  }
  return WEXITSTATUS(status);
}
#endif  // _WIN32

// Copies the tree at from into to (created when missing), every copy readable and
// writable by its owner whatever the source's bits, so that a copy of a read-only fixture
// can be locked, written and removed.
inline void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    fs::path target = to / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(target);
      fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    } else {
      fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

}  // namespace platform::testing

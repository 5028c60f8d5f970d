// platform/file_posix.cc — the file system of platform/file.h on POSIX systems: plain
// descriptors, rename(2) for replacing renames, fsync(2) of files and folders, and flock(2)
// for the lock file. flock locks belong to an open file description, so two opens of the
// lock file conflict even inside one process (fcntl record locks would not).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"

namespace platform {

// The source is left at -1, so its destructor does not close the descriptor that moved here. pos_
// is not carried over because the kernel keeps the read position on POSIX.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file and then take over the -1 left behind.
  if (this != &other) {
    Close().Ignore();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (valid()) Close().Ignore();
}

Result<size_t> File::Read(uint8_t* buf, size_t n) {
  if (!valid()) return {0, SysErr("read", path_, EBADF)};
  // A zero-byte read must return before the system call, whose result of 0 would be taken for the
  // end of the file.
  if (n == 0) return {0, Error()};
  for (;;) {
    ssize_t r = ::read(int(handle_), buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {0, SysErr("read", path_)};
    if (r == 0) return {0, ErrEOF};
    return {size_t(r), Error()};
  }
}

// Short reads are repeated until n bytes are in. With a 10-byte file, n = 8 and offset 6, the
// first pread gives 4 bytes and the next gives 0, so the result is 4 with ErrEOF. A read that gets
// all n bytes returns no ErrEOF, even if it stops exactly at the end.
Result<size_t> File::ReadAt(uint8_t* buf, size_t n, int64_t offset) {
  if (!valid()) return {0, SysErr("read", path_, EBADF)};
  if (offset < 0) return {0, SysErr("read", path_, EINVAL)};
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(int(handle_), buf + got, n - got, off_t(offset + int64_t(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {got, SysErr("read", path_)};
    if (r == 0) return {got, ErrEOF};
    got += size_t(r);
  }
  return {got, Error()};
}

// Partial writes are continued from where they stopped. On failure the value tells how many bytes
// had already gone out, so the file may hold a part of buf.
Result<size_t> File::Write(const uint8_t* buf, size_t n) {
  if (!valid()) return {0, SysErr("write", path_, EBADF)};
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(int(handle_), buf + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {done, SysErr("write", path_)};
    // No progress on a non-empty request ends the write, as going on could loop forever.
    if (r == 0) return {done, ErrShortWrite};
    done += size_t(r);
  }
  return {done, Error()};
}

// Use this on a file opened with WriteMode::Truncate: on Linux, pwrite on an O_APPEND descriptor
// appends whatever the offset.
Result<size_t> File::WriteAt(const uint8_t* buf, size_t n, int64_t offset) {
  if (!valid()) return {0, SysErr("write", path_, EBADF)};
  if (offset < 0) return {0, SysErr("write", path_, EINVAL)};
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(int(handle_), buf + done, n - done, off_t(offset + int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {done, SysErr("write", path_)};
    if (r == 0) return {done, ErrShortWrite};
    done += size_t(r);
  }
  return {done, Error()};
}

Error File::Sync() {
  if (!valid()) return SysErr("sync", path_, EBADF);
  if (::fsync(int(handle_)) != 0) return SysErr("sync", path_);
  return Error();
}

Result<int64_t> File::Size() {
  struct stat st;
  if (!valid()) return {0, SysErr("stat", path_, EBADF)};
  if (::fstat(int(handle_), &st) != 0) return {0, SysErr("stat", path_)};
  return {int64_t(st.st_size), Error()};
}

Error File::Close() {
  if (!valid()) return SysErr("close", path_, EBADF);
  // The handle is cleared before the call, so whatever close reports, a later Close or the
  // destructor cannot close a number the system has since given to another file.
  int fd = int(std::exchange(handle_, -1));
  // The descriptor is released even when close reports an error; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return SysErr("close", path_);
  return Error();
}

namespace {
// O_CLOEXEC keeps the descriptor from leaking into programs started by exec. perm matters when
// O_CREAT creates the file, and the process's umask still applies to it.
Result<File> openPath(const std::string& path, int flags, uint32_t perm) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode_t(perm));
    if (fd < 0 && errno == EINTR) continue;
    if (fd < 0) return {File(), SysErr("open", path)};
    return {File(fd, path), Error()};
  }
}
}  // namespace

Result<File> OpenForRead(const std::string& path) { return openPath(path, O_RDONLY, 0); }

Result<File> OpenForWrite(const std::string& path, uint32_t perm, WriteMode mode) {
  int flags = O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
  return openPath(path, flags, perm);
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {FileInfo{}, SysErr("stat", path)};
  return {FileInfo{S_ISDIR(st.st_mode), int64_t(st.st_size)}, Error()};
}

// Recurses upwards until it meets an existing folder, then creates the levels on the way back.
// With only /a present, "/a/b/c" recurses to "/a/b" and "/a", then makes /a/b and /a/b/c.
Error MkdirAll(const std::string& path, uint32_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return SysErr("mkdir", path, ENOTDIR);
  }
  // Create the parent first (trailing slashes are not a level of their own).
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') end--;
  // For "/a/b/" end is 4, so the slash found is at 2 and the parent is "/a". A slash at 0 (parent
  // is the root) or none at all (a relative name) needs no recursion.
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(path.substr(0, slash), perm)) return err;
  }
  if (::mkdir(path.c_str(), mode_t(perm)) != 0) {
    // Saved because the stat below may overwrite errno.
    int e = errno;
    // Lost a race with another creator: fine when the result is a folder.
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return SysErr("mkdir", path, e);
  }
  return Error();
}

Result<DirNames> ReadDirNames(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return {DirNames{}, SysErr("open", path)};
  DirNames out;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno before each call is what
    // tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        // Built before closedir, which could change errno.
        Error err = SysErr("readdirent", path);
        ::closedir(d);
        return {DirNames{}, err};
      }
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // Copied into a string, since the entry's memory belongs to the folder stream and may be
    // reused by the next readdir.
    out.names.emplace_back(name);
  }
  if (::closedir(d) != 0) out.closeErr = SysErr("close", path);
  return {std::move(out), Error()};
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  int e = errno;
  // unlink refuses a folder with EISDIR on Linux and EPERM on other systems, so both lead to a try
  // with rmdir.
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Error();
    // ENOTDIR means the path was no folder after all, so unlink's own error is the one to report.
    // Otherwise rmdir's reason, such as ENOTEMPTY, replaces it.
    if (errno != ENOTDIR) e = errno;
  }
  return SysErr("remove", path, e);
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return SysErr("rename", from + " " + to);
  return Error();
}

Error SyncDir(const std::string& path) {
  // O_DIRECTORY makes the open fail on anything but a folder.
  auto [f, err] = openPath(path, O_RDONLY | O_DIRECTORY, 0);
  if (err) return err;
  Error serr = f.Sync();
  Error cerr = f.Close();
  // The folder is closed even after a failed sync, and the sync error takes precedence.
  return serr ? serr : cerr;
}

Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, bool shared) {
  int access = shared ? O_RDONLY : O_RDWR;
  auto [f, err] = openPath(path, access, 0);
  // O_CREAT is added when the first open finds nothing. Without O_EXCL, two processes creating the
  // file at once both get it open, and flock decides between them.
  if (err && IsNotExist(err)) {
    auto r = openPath(path, access | O_CREAT, 0644);
    f = std::move(r.value);
    err = r.err;
  }
  if (err) return {nullptr, err};
  for (;;) {
    // LOCK_NB turns waiting for a held lock into an immediate error; f then closes itself on
    // return.
    if (::flock(int(f.handle()), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    return {nullptr, SysErr("lock", path)};
  }
  // The descriptor must move into the lock object: closing it here would drop the flock at once.
  return {newOpenFileLock(std::move(f)), Error()};
}

}  // namespace platform

#endif  // _WIN32

// platform/replace_file_posix.cc — ReplacementFile on POSIX systems: a temporary created
// with O_EXCL beside the target, fchmod to the old file's bits, fsync, rename(2) and an
// fsync of the folder. replace_file_windows.cc is the Windows counterpart.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/replace_file.h"

namespace platform {

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::unique_ptr<ReplacementFile>> ReplacementFile::Create(const std::string& path, uint32_t perm) {
  int mode = -1;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {nullptr, SysErr("open", path, EISDIR)};
    // An in-place rewrite would have been refused here; so is the replacement.
    if (::access(path.c_str(), W_OK) != 0) return {nullptr, SysErr("open", path)};
    mode = int(st.st_mode & 07777);
  }
  std::string tmp = path + ".tmp";
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return {nullptr, SysErr("remove", tmp)};
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, SysErr("open", tmp)};
  return {std::unique_ptr<ReplacementFile>(new ReplacementFile(path, tmp, File(fd, tmp), mode)), {}};
}

ReplacementFile::~ReplacementFile() {
  if (committed_) return;
  if (f_.valid()) f_.Close().Ignore();  // abandoned: its content no longer matters
  ::unlink(tmp_.c_str());               // best effort; the next replacement removes it too
}

Result<size_t> ReplacementFile::Write(const uint8_t* buf, size_t n) { return f_.Write(buf, n); }

Error ReplacementFile::Commit() {
  if (!f_.valid()) return SysErr("close", tmp_, EBADF);
  if (mode_ >= 0 && ::fchmod(int(f_.handle()), mode_t(mode_)) != 0) return SysErr("chmod", tmp_);
  if (Error err = f_.Sync()) return err;
  if (Error err = f_.Close()) return err;
  if (Error err = Rename(tmp_, path_)) return err;
  committed_ = true;
  // The new content is in place; flushing the folder makes the rename itself durable.
  return SyncDir(folderOf(path_));
}

}  // namespace platform

#endif  // _WIN32

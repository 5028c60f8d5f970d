// platform/replace_file_windows.cc — ReplacementFile on Windows: a temporary created with
// CREATE_NEW beside the target, FlushFileBuffers, and MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, which replaces the target in one
// step and returns once the rename is on the disk (so there is no folder flush to do).
// Permission bits have no counterpart here beyond the read-only attribute: a read-only
// target is refused as an open for writing would refuse it.
#ifdef _WIN32

#include <cerrno>

#include "platform/replace_file.h"
#include "platform/win32.h"

namespace platform {

using win32::LastError;
using win32::Widen;

Result<std::unique_ptr<ReplacementFile>> ReplacementFile::Create(const std::string& path, uint32_t perm) {
  DWORD attrs = ::GetFileAttributesW(Widen(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {nullptr, SysErr("open", path, EISDIR)};
    // An in-place rewrite would have been refused here; so is the replacement.
    if (attrs & FILE_ATTRIBUTE_READONLY) return {nullptr, win32::SysErrCode("open", path, ERROR_ACCESS_DENIED)};
  }
  std::string tmp = path + ".tmp";
  std::wstring wtmp = Widen(tmp);
  if (!::DeleteFileW(wtmp.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return {nullptr, LastError("remove", tmp)};
  DWORD fileAttrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = ::CreateFileW(wtmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, fileAttrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {nullptr, LastError("open", tmp)};
  File f(reinterpret_cast<intptr_t>(h), tmp);
  return {std::unique_ptr<ReplacementFile>(new ReplacementFile(path, tmp, std::move(f), -1)), {}};
}

ReplacementFile::~ReplacementFile() {
  if (committed_) return;
  if (f_.valid()) f_.Close().Ignore();  // abandoned: its content no longer matters
  ::DeleteFileW(Widen(tmp_).c_str());   // best effort; the next replacement removes it too
}

Result<size_t> ReplacementFile::Write(const uint8_t* buf, size_t n) { return f_.Write(buf, n); }

Error ReplacementFile::Commit() {
  if (!f_.valid()) return SysErr("close", tmp_, EBADF);
  if (Error err = f_.Sync()) return err;
  if (Error err = f_.Close()) return err;
  if (Error err = Rename(tmp_, path_)) return err;
  committed_ = true;
  return Error();
}

}  // namespace platform

#endif  // _WIN32

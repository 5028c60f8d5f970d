// platform/file_windows.cc — the file system of platform/file.h on Windows: CreateFileW
// handles opened with read, write and delete sharing, reads at explicit offsets,
// FlushFileBuffers, MoveFileExW for replacing renames, FindFirstFileW for listing, and the
// lock file held open with share mode 0 (exclusive) or shared reading.
//
// Windows refuses by default to remove or replace a file that another handle has open.
// Every file but the lock file is therefore opened with FILE_SHARE_DELETE beside read and
// write sharing: a table that a reader still holds can be removed, and CURRENT replaced
// while it is read, as on POSIX.
#ifdef _WIN32

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/win32.h"

namespace platform {

using win32::LastError;
using win32::SysErrCode;
using win32::Widen;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool isSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)), pos_(std::exchange(other.pos_, 0)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close().Ignore();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    pos_ = std::exchange(other.pos_, 0);
  }
  return *this;
}

File::~File() {
  if (valid()) Close().Ignore();
}

namespace {

// One ReadFile of at most n bytes at offset; 0 bytes at the end of the file.
Result<size_t> readAt(intptr_t h, const std::string& path, uint8_t* buf, size_t n, int64_t offset) {
  DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n);
  OVERLAPPED ov{};
  ov.Offset = DWORD(uint64_t(offset) & 0xffffffffu);
  ov.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD got = 0;
  if (!::ReadFile(handleOf(h), buf, want, &got, &ov)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return {0, Error()};
    return {0, SysErrCode("read", path, e)};
  }
  return {size_t(got), Error()};
}

}  // namespace

Result<size_t> File::Read(uint8_t* buf, size_t n) {
  if (!valid()) return {0, SysErr("read", path_, EBADF)};
  if (n == 0) return {0, Error()};
  auto [got, err] = readAt(handle_, path_, buf, n, pos_);
  if (err) return {0, err};
  if (got == 0) return {0, ErrEOF};
  pos_ += int64_t(got);
  return {got, Error()};
}

Result<size_t> File::ReadAt(uint8_t* buf, size_t n, int64_t offset) {
  if (!valid()) return {0, SysErr("read", path_, EBADF)};
  if (offset < 0) return {0, SysErr("read", path_, EINVAL)};
  size_t got = 0;
  while (got < n) {
    auto [r, err] = readAt(handle_, path_, buf + got, n - got, offset + int64_t(got));
    if (err) return {got, err};
    if (r == 0) return {got, ErrEOF};
    got += r;
  }
  return {got, Error()};
}

Result<size_t> File::Write(const uint8_t* buf, size_t n) {
  if (!valid()) return {0, SysErr("write", path_, EBADF)};
  size_t done = 0;
  while (done < n) {
    size_t left = n - done;
    DWORD want = left > 0x40000000 ? 0x40000000 : DWORD(left);
    DWORD put = 0;
    if (!::WriteFile(handleOf(handle_), buf + done, want, &put, nullptr)) return {done, LastError("write", path_)};
    if (put == 0) return {done, ErrShortWrite};
    done += put;
  }
  return {done, Error()};
}

Result<size_t> File::WriteAt(const uint8_t* buf, size_t n, int64_t offset) {
  if (!valid()) return {0, SysErr("write", path_, EBADF)};
  if (offset < 0) return {0, SysErr("write", path_, EINVAL)};
  size_t done = 0;
  while (done < n) {
    size_t left = n - done;
    DWORD want = left > 0x40000000 ? 0x40000000 : DWORD(left);
    OVERLAPPED ov{};
    uint64_t at = uint64_t(offset) + done;
    ov.Offset = DWORD(at & 0xffffffffu);
    ov.OffsetHigh = DWORD(at >> 32);
    DWORD put = 0;
    if (!::WriteFile(handleOf(handle_), buf + done, want, &put, &ov)) return {done, LastError("write", path_)};
    if (put == 0) return {done, ErrShortWrite};
    done += put;
  }
  return {done, Error()};
}

Error File::Sync() {
  if (!valid()) return SysErr("sync", path_, EBADF);
  if (!::FlushFileBuffers(handleOf(handle_))) return LastError("sync", path_);
  return Error();
}

Result<int64_t> File::Size() {
  if (!valid()) return {0, SysErr("stat", path_, EBADF)};
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handleOf(handle_), &size)) return {0, LastError("stat", path_)};
  return {int64_t(size.QuadPart), Error()};
}

Error File::Close() {
  if (!valid()) return SysErr("close", path_, EBADF);
  HANDLE h = handleOf(std::exchange(handle_, -1));
  if (!::CloseHandle(h)) return LastError("close", path_);
  return Error();
}

namespace {

Result<File> openPath(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD attrs) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {File(), LastError("open", path)};
  return {File(reinterpret_cast<intptr_t>(h), path), Error()};
}

// Files created without the owner's write bit are made read-only, as a POSIX create with
// such bits would leave them.
DWORD attrsFor(uint32_t perm) { return (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY; }

}  // namespace

Result<File> OpenForRead(const std::string& path) {
  return openPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

Result<File> OpenForWrite(const std::string& path, uint32_t perm, WriteMode mode) {
  if (mode == WriteMode::Append) {
    // Append-only data access: every write goes to the end of the file, whoever else writes.
    // The other write rights (attributes, flushing) stay.
    DWORD access = (FILE_GENERIC_WRITE & ~DWORD(FILE_WRITE_DATA)) | FILE_APPEND_DATA;
    return openPath(path, access, kShareAll, OPEN_ALWAYS, attrsFor(perm));
  }
  return openPath(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS, attrsFor(perm));
}

Result<FileInfo> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &d)) {
    return {FileInfo{}, LastError("stat", path)};
  }
  FileInfo info;
  info.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = int64_t((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  return {info, Error()};
}

Error MkdirAll(const std::string& path, uint32_t perm) {
  auto st = Stat(path);
  if (!st.err) {
    if (st.value.isDir) return Error();
    return SysErrCode("mkdir", path, ERROR_DIRECTORY);
  }
  // Create the parent first (trailing separators are not a level of their own). A drive
  // ("C:") or the start of a UNC path is never created.
  size_t end = path.size();
  while (end > 1 && isSep(path[end - 1])) end--;
  size_t sep = end;
  while (sep > 0 && !isSep(path[sep - 1])) sep--;
  if (sep > 1) {
    std::string parent = path.substr(0, sep - 1);
    bool drive = parent.size() == 2 && parent[1] == ':';
    bool unc = parent.find_first_not_of("/\\") == std::string::npos;
    if (!drive && !unc) {
      if (Error err = MkdirAll(parent, perm)) return err;
    }
  }
  if (!::CreateDirectoryW(Widen(path).c_str(), nullptr)) {
    DWORD e = ::GetLastError();
    // Lost a race with another creator: fine when the result is a folder.
    if (e == ERROR_ALREADY_EXISTS) {
      auto again = Stat(path);
      if (!again.err && again.value.isDir) return Error();
    }
    return SysErrCode("mkdir", path, e);
  }
  return Error();
}

Result<DirNames> ReadDirNames(const std::string& path) {
  std::string pattern = path;
  if (pattern.empty() || !isSep(pattern.back())) pattern.push_back('\\');
  pattern.push_back('*');
  WIN32_FIND_DATAW e;
  HANDLE h = ::FindFirstFileW(Widen(pattern).c_str(), &e);
  DirNames out;
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // No entry at all (not even "."): an empty folder, such as the root of a drive.
    if (code == ERROR_FILE_NOT_FOUND) return {std::move(out), Error()};
    return {DirNames{}, SysErrCode("open", path, code)};
  }
  for (;;) {
    std::wstring_view name(e.cFileName);
    if (name != L"." && name != L"..") out.names.push_back(win32::Narrow(name));
    if (!::FindNextFileW(h, &e)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      ::FindClose(h);
      return {DirNames{}, SysErrCode("readdirent", path, code)};
    }
  }
  if (!::FindClose(h)) out.closeErr = LastError("close", path);
  return {std::move(out), Error()};
}

Error Remove(const std::string& path) {
  std::wstring w = Widen(path);
  if (::DeleteFileW(w.c_str())) return Error();
  DWORD e = ::GetLastError();
  // DeleteFileW refuses folders (access denied); try it as an empty folder, and keep the
  // first error when it is not one.
  if (e == ERROR_ACCESS_DENIED) {
    if (::RemoveDirectoryW(w.c_str())) return Error();
    DWORD e2 = ::GetLastError();
    if (e2 != ERROR_DIRECTORY) e = e2;
  }
  return SysErrCode("remove", path, e);
}

namespace {

// Replaces to with from when MoveFileExW has refused because a reader holds to open. Systems
// that apply POSIX semantics to renames replace such a file directly; Wine and older
// Windows refuse, though they let an open file (shared for deletion) be renamed and removed.
// So: move to aside, move from into its place, remove the aside copy (its name goes when the
// last reader closes). If the second move fails, to is put back. Between the two moves to
// is briefly absent: the callers' recovery covers that (CURRENT has its pending and backup
// copies; a replaced file's temporary is still there).
bool replaceHeld(const std::wstring& from, const std::wstring& to) {
  static std::atomic<uint64_t> counter{0};
  std::wstring aside = to + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(counter.fetch_add(1)) + L".replaced";
  if (!::MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD e = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    ::SetLastError(e);
    return false;
  }
  ::DeleteFileW(aside.c_str());  // best effort: a leftover is only a stray file
  return true;
}

}  // namespace

Error Rename(const std::string& from, const std::string& to) {
  std::wstring wfrom = Widen(from), wto = Widen(to);
  // Write-through: the call returns once the rename is on the disk, which is what a flush
  // of the folder gives on POSIX.
  if (::MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Error();
  DWORD e = ::GetLastError();
  if (e == ERROR_ACCESS_DENIED) {
    DWORD fromAttrs = ::GetFileAttributesW(wfrom.c_str());
    DWORD toAttrs = ::GetFileAttributesW(wto.c_str());
    bool files = fromAttrs != INVALID_FILE_ATTRIBUTES && toAttrs != INVALID_FILE_ATTRIBUTES &&
                 !((fromAttrs | toAttrs) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    if (files) {
      if (replaceHeld(wfrom, wto)) return Error();
      e = ::GetLastError();
    }
  }
  return SysErrCode("rename", from + " " + to, e);
}

Error SyncDir(const std::string& path) {
  // Windows has no flush of a folder's entries: NTFS journals them itself, and renames are
  // made write-through (Rename above). The folder must still exist, as on POSIX.
  auto st = Stat(path);
  if (st.err) return IsNotExist(st.err) ? SysErrCode("open", path, ERROR_PATH_NOT_FOUND) : st.err;
  if (!st.value.isDir) return SysErrCode("open", path, ERROR_DIRECTORY);
  return Error();
}

Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, bool shared) {
  // A writer shares the file with nobody; readers share reading with each other only.
  DWORD access = shared ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = shared ? FILE_SHARE_READ : 0;
  std::wstring w = Widen(path);
  HANDLE h = ::CreateFileW(w.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    h = ::CreateFileW(w.c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return {nullptr, LastError("lock", path)};
  return {newOpenFileLock(File(reinterpret_cast<intptr_t>(h), path)), Error()};
}

}  // namespace platform

#endif  // _WIN32

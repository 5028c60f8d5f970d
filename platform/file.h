// platform/file.h — the file system as the system needs it: open files for reading,
// writing and appending, whole-file reads and writes with permission bits, durable flushes
// of a file and of a folder, stat, folder creation and listing, removal, a rename that
// replaces its target, and an exclusive lock on a lock file that holds across processes
// and within one process.
//
// Everything operating-system specific sits behind these declarations; file_posix.cc is
// the implementation for POSIX systems, file_windows.cc the one for Windows. Failures are
// SysError values ("open /w/db/CURRENT: no such file or directory"), so
// `platform::IsNotExist(err)` recognises a missing file. Paths are UTF-8 everywhere; on
// Windows both "/" and "\\" separate folders.
//
// On Windows, files are opened sharing reading, writing and deletion with other handles
// (all but the lock file), so that removing or replacing a file that another handle still
// reads behaves as on POSIX: the reader keeps its content, the name is gone or replaced.
//
// Example:
//   auto [lock, err] = platform::LockFile("/w/db/LOCK", /*shared=*/false);
//   if (err) return err;                     // another writer holds the folder
//   auto [f, oerr] = platform::OpenForWrite("/w/db/CURRENT.5", 0644, platform::WriteMode::Truncate);
//   ...
//   err = platform::Rename("/w/db/CURRENT.5", "/w/db/CURRENT");   // replaces CURRENT
//   err = platform::SyncDir("/w/db");
//   err = lock->Release();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace platform {

// An open file. Closes itself on destruction (errors ignored there); move-only.
// Reads, writes and syncs may run on different files from several threads at once; one
// File must not be used by two threads at the same time.
class File : public Reader, public Writer {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Adopts an open system handle (a file descriptor on POSIX, a HANDLE on Windows); path is
  // for messages.
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~File() override;

  // True while the file is open.
  bool valid() const { return handle_ >= 0; }
  const std::string& path() const { return path_; }
  // The system handle (a file descriptor on POSIX, a HANDLE on Windows), -1 when closed.
  // Still owned by the File.
  intptr_t handle() const { return handle_; }

  // Reads up to n bytes from the current position; ErrEOF at the end of the file.
  Result<size_t> Read(uint8_t* buf, size_t n) override;
  // Reads up to n bytes at offset without moving the position. A read that reaches the end
  // of the file returns what it got with ErrEOF.
  Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t offset);
  // Writes all n bytes (appending when opened with WriteMode::Append).
  Result<size_t> Write(const uint8_t* buf, size_t n) override;
  Result<size_t> Write(std::string_view s) { return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Writes all n bytes at offset. Where a later Write continues is unspecified: a file is
  // written either by Write or by WriteAt.
  Result<size_t> WriteAt(const uint8_t* buf, size_t n, int64_t offset);
  // Flushes the file's data to stable storage.
  [[nodiscard]] Error Sync();
  // The file's current size in bytes.
  Result<int64_t> Size();
  // Closes the file; a second close returns an error naming the path.
  [[nodiscard]] Error Close();

 private:
  intptr_t handle_ = -1;
  std::string path_;
  // Where Read continues (Windows only: a read at an offset moves the system's file pointer
  // there, so sequential reads keep their own).
  int64_t pos_ = 0;
};

enum class WriteMode {
  Truncate,  // create or truncate, write from the start
  Append,    // create if missing, keep the content, every write goes to the end
};

// Opens an existing file read-only.
Result<File> OpenForRead(const std::string& path);
// Opens for writing, creating the file with permission bits perm when it is missing.
Result<File> OpenForWrite(const std::string& path, uint32_t perm, WriteMode mode);

// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);
// Replaces the content of a file (created with perm when missing). Not flushed to stable
// storage; a short write is ErrShortWrite.
[[nodiscard]] Error WriteFile(const std::string& path, std::string_view data, uint32_t perm);

struct FileInfo {
  bool isDir = false;
  int64_t size = 0;
};
// Facts about a path (following symbolic links).
Result<FileInfo> Stat(const std::string& path);

// Creates a folder and every missing parent with permission bits perm; an existing folder
// is success, an existing non-folder an error.
[[nodiscard]] Error MkdirAll(const std::string& path, uint32_t perm);

// The entries of a folder, in the folder's own order, without "." and "..".
struct DirNames {
  std::vector<std::string> names;
  Error closeErr;  // failure to close the folder handle (the names are still complete)
};
Result<DirNames> ReadDirNames(const std::string& path);

// Removes a file (or an empty folder).
[[nodiscard]] Error Remove(const std::string& path);
// Renames from to to, atomically replacing to when it exists.
[[nodiscard]] Error Rename(const std::string& from, const std::string& to);
// Flushes a folder's entries (creations, renames, removals) to stable storage. A no-op
// where the system has no such operation.
[[nodiscard]] Error SyncDir(const std::string& path);

// The lock on a lock file. Exclusive locks exclude every other lock on the same file;
// shared locks exclude only exclusive ones. The exclusion holds between processes and
// between two locks taken inside one process. The lock file is never written or removed.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Releases the lock (also done, errors ignored, on destruction).
  [[nodiscard]] virtual Error Release() = 0;
};

// Takes the lock on path, creating the file (0644) when it is missing. Fails at once, with
// the system's error for a held lock, when a conflicting lock is held: "would block" on
// POSIX (flock), the sharing violation on Windows (the lock is the open handle itself:
// no sharing for an exclusive lock, shared reading for a shared one).
Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, bool shared);

// The lock that the open file f holds (a flock, or the handle's sharing mode): releasing
// it closes f. For LockFile's implementations.
std::unique_ptr<FileLock> newOpenFileLock(File f);

}  // namespace platform

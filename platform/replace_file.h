// platform/replace_file.h — replacing a file's whole content so that a crash or a full disk
// at any moment leaves either the old content or the new one at the path, never a mix or
// an empty file.
//
// The new content is written to a temporary file beside the target ("<path>.tmp", in the
// same folder so the rename cannot cross file systems), flushed to stable storage, closed,
// renamed over the target (a replacing rename, atomic on POSIX systems) and the folder's
// entries are flushed. Until Commit succeeds the target is untouched; a replacement that
// is dropped uncommitted removes its temporary. A temporary left behind by a crash is
// removed by the next replacement of the same path.
//
// The file ends up with the permission bits the old file had; a new file gets `perm`
// (under the process's umask), as a plain create would give it. A target the process may
// not write to is refused as a plain open for writing would refuse it. A symbolic link at
// the path is replaced by the new file rather than followed.
//
// Example:
//   auto [f, err] = platform::ReplacementFile::Create(dir + "/level.dat", 0644);
//   if (err) return err;                     // "open /w/level.dat.tmp: ..."
//   if (auto [n, werr] = f->Write(bytes); werr) return werr;
//   if (auto cerr = f->Commit()) return cerr;  // "sync ...", "rename ...", ...
//
//   platform::Error e = platform::ReplaceFile(dir + "/levelname.txt", name, 0644);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/io.h"

namespace platform {

class ReplacementFile final : public Writer {
 public:
  // Starts replacing path: removes a leftover temporary and creates a fresh one. Fails
  // with the open error of path when path exists and may not be written, or with the
  // errors of removing or creating the temporary ("open /w/level.dat.tmp: ...").
  static Result<std::unique_ptr<ReplacementFile>> Create(const std::string& path, uint32_t perm);

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary unless Commit succeeded.
  ~ReplacementFile() override;

  // Appends to the temporary. Fails with the system's write error (the target is
  // untouched).
  Result<size_t> Write(const uint8_t* buf, size_t n) override;
  Result<size_t> Write(std::string_view s) { return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  // Makes what was written the content of path: sets the permission bits, flushes the
  // temporary to stable storage, closes it, renames it over path and flushes the folder.
  // Fails with the step's system error ("sync /w/level.dat.tmp: ...", "rename ...");
  // unless the failure is the folder flush, path still has its old content and the
  // temporary is removed. Call at most once.
  [[nodiscard]] Error Commit();

  // The target and the temporary paths.
  const std::string& path() const { return path_; }
  const std::string& tempPath() const { return tmp_; }

 private:
  ReplacementFile(std::string path, std::string tmp, File f, int mode)
      : path_(std::move(path)), tmp_(std::move(tmp)), f_(std::move(f)), mode_(mode) {}

  std::string path_, tmp_;
  File f_;
  int mode_;  // permission bits to give the file; -1 to keep those it was created with
  bool committed_ = false;
};

// Replaces the content of path with data through a ReplacementFile.
[[nodiscard]] Error ReplaceFile(const std::string& path, std::string_view data, uint32_t perm);

}  // namespace platform

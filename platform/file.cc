// platform/file.cc — whole-file reads and writes, the same on every system (built on File).
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/file.h"

namespace platform {

Result<std::string> ReadFile(const std::string& path) {
  auto [f, err] = OpenForRead(path);
  if (err) return {"", err};
  std::string out;
  uint8_t buf[16384];
  for (;;) {
    auto [n, rerr] = f.Read(buf, sizeof buf);
    out.append(reinterpret_cast<const char*>(buf), n);
    if (rerr.Is(ErrEOF)) break;
    if (rerr) return {"", rerr};
  }
  return {std::move(out), f.Close()};
}

Error WriteFile(const std::string& path, std::string_view data, uint32_t perm) {
  auto [f, err] = OpenForWrite(path, perm, WriteMode::Truncate);
  if (err) return err;
  auto [n, werr] = f.Write(data);
  Error cerr = f.Close();
  return werr ? werr : cerr;
}

namespace {

class openFileLock : public FileLock {
 public:
  explicit openFileLock(File f) : f_(std::move(f)) {}
  ~openFileLock() override {
    if (f_.valid()) Release().Ignore();
  }
  Error Release() override {
    if (!f_.valid()) return SysErr("unlock", f_.path(), EBADF);
    // The lock lives as long as the file is open: closing it lets other openers in.
    return f_.Close();
  }

 private:
  File f_;
};

}  // namespace

std::unique_ptr<FileLock> newOpenFileLock(File f) { return std::make_unique<openFileLock>(std::move(f)); }

}  // namespace platform

// leveldb/storage/file_storage.cc — the store's folder on the local file system: opening
// and locking it, the text log with day banners and rotation, the crash-safe CURRENT
// pointer and its repair, listing, and opening, creating and removing store files.
#include "leveldb/storage/file_storage.h"

#include <algorithm>
#include <charconv>

#include "platform/format.h"

namespace leveldb::storage {

namespace {

constexpr uint32_t kFilePerm = 0644;
constexpr uint32_t kDirPerm = 0755;
// A valid pointer file is one short line. Larger ones are damaged; they are never read
// whole, so a hostile file cannot exhaust memory.
constexpr size_t kMaxPointerSize = 4096;

const platform::Error errCorruptedCurrent =
    platform::NewError("leveldb/storage: corrupted or incomplete CURRENT file");

bool isCorrupted(const platform::Error& err) { return err.As<ErrCorrupted>() != nullptr; }

// Reads at most limit bytes of a file; `whole` is false when the file holds more.
struct smallFile {
  std::string data;
  bool whole = true;
};
platform::Result<smallFile> readSmallFile(const std::string& path, size_t limit) {
  auto [f, err] = platform::OpenForRead(path);
  if (err) return {smallFile{}, err};
  std::string buf(limit + 1, '\0');
  auto [n, rerr] = platform::ReadFull(f, reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  if (rerr && !rerr.Is(platform::ErrEOF) && !rerr.Is(platform::ErrUnexpectedEOF)) return {smallFile{}, rerr};
  smallFile out;
  out.whole = n <= limit;
  buf.resize(std::min(n, limit));
  out.data = std::move(buf);
  f.Close().Ignore();  // read-only: nothing to lose
  return {std::move(out), platform::Error()};
}

// The file a pointer file's content names: a file name and a line feed, nothing else.
std::optional<FileDesc> parsePointer(const smallFile& content) {
  const std::string& data = content.data;
  if (!content.whole || data.empty() || data.back() != '\n') return std::nullopt;
  return fsParseName(std::string_view(data).substr(0, data.size() - 1));
}

// A signed 64-bit decimal number with an optional sign, nothing else.
std::optional<int64_t> parseSigned(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the most negative value fits.
  std::string text = (neg ? "-" : "") + std::string(s);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Files opened through the storage.

class fileWrap final : public Reader, public Writer {
 public:
  fileWrap(platform::File f, std::shared_ptr<fileStorage> fs, FileDesc fd)
      : f(std::move(f)), fs(std::move(fs)), fd(fd) {}
  ~fileWrap() override {
    if (!closed) Close().Ignore();
  }

  platform::Result<size_t> Read(uint8_t* buf, size_t n) override { return f.Read(buf, n); }
  platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t offset) override {
    return f.ReadAt(buf, n, offset);
  }
  platform::Result<int64_t> Size() override { return f.Size(); }
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override { return f.Write(buf, n); }
  platform::Error Sync() override { return f.Sync(); }

  platform::Error Close() override {
    platform::MutexLock lk(fs->mu);
    if (closed) return ErrClosed;
    closed = true;
    fs->open--;
    platform::Error err = f.Close();
    if (err) fs->logLocked(platform::Sprintf("close %s: %v", fd.String(), err));
    return err;
  }

 private:
  platform::File f;
  std::shared_ptr<fileStorage> fs;
  FileDesc fd;
  bool closed GUARDED_BY(fs->mu) = false;
};

// ---------------------------------------------------------------------------------------
// The in-process lock.

class fileStorageLock final : public Locker {
 public:
  fileStorageLock(std::shared_ptr<fileStorage> fs, uint64_t id) : fs(std::move(fs)), id(id) {}
  ~fileStorageLock() override { Unlock(); }
  void Unlock() override {
    if (!fs) return;  // a lock of a read-only storage, or already unlocked
    {
      platform::MutexLock lk(fs->mu);
      if (fs->slock == id) fs->slock = 0;
    }
    fs.reset();
  }

 private:
  std::shared_ptr<fileStorage> fs;
  uint64_t id;
};

// ---------------------------------------------------------------------------------------

platform::Result<std::shared_ptr<Storage>> OpenFile(const std::string& path, bool readOnly) {
  auto st = platform::Stat(path);
  if (st.err) {
    if (!platform::IsNotExist(st.err) || readOnly) return {nullptr, st.err};
    if (platform::Error err = platform::MkdirAll(path, kDirPerm)) return {nullptr, err};
  } else if (!st.value.isDir) {
    return {nullptr, platform::Errorf("leveldb/storage: open %s: not a directory", path)};
  }

  auto [flock, err] = platform::LockFile(path + "/LOCK", readOnly);
  if (err) return {nullptr, err};

  platform::File logw;
  int64_t logSize = 0;
  if (!readOnly) {
    auto lr = platform::OpenForWrite(path + "/LOG", kFilePerm, platform::WriteMode::Append);
    if (!lr.err) {
      auto size = lr.value.Size();
      lr.err = size.err;
      logSize = size.value;
    }
    if (lr.err) {
      flock->Release().Ignore();
      return {nullptr, lr.err};
    }
    logw = std::move(lr.value);
  }
  return {std::make_shared<fileStorage>(path, readOnly, std::move(flock), std::move(logw), logSize),
          platform::Error()};
}

fileStorage::fileStorage(std::string path, bool readOnly, std::unique_ptr<platform::FileLock> flock,
                         platform::File logw, int64_t logSize)
    : path(std::move(path)), readOnly(readOnly), flock(std::move(flock)), logw(std::move(logw)),
      logSize(logSize) {}

fileStorage::~fileStorage() {
  bool stillOpen;
  {
    platform::MutexLock lk(mu);
    stillOpen = open >= 0;
  }
  if (stillOpen) Close().Ignore();
}

std::string fileStorage::join(std::string_view name) const { return path + "/" + std::string(name); }

platform::Result<std::unique_ptr<Locker>> fileStorage::Lock() {
  platform::MutexLock lk(mu);
  if (open < 0) return {nullptr, ErrClosed};
  if (readOnly) return {std::make_unique<fileStorageLock>(nullptr, 0), platform::Error()};
  if (slock != 0) return {nullptr, ErrLocked};
  slock = nextLockId++;
  return {std::make_unique<fileStorageLock>(shared_from_this(), slock), platform::Error()};
}

// ---------------------------------------------------------------------------------------
// The text log.

void fileStorage::Log(std::string_view text) {
  if (readOnly) return;
  platform::LocalTime t = now();
  platform::MutexLock lk(mu);
  if (open < 0) return;
  doLog(t, text);
}

void fileStorage::logLocked(std::string_view text) {
  // A closed storage has given up LOG; reopening it here would leak the file.
  if (readOnly || open < 0) return;
  doLog(now(), text);
}

void fileStorage::doLog(const platform::LocalTime& t, std::string_view text) {
  if (logSize > kLogRotateSize) {
    logw.Close().Ignore();
    logSize = 0;
    platform::Rename(join("LOG"), join("LOG.old")).Ignore();
  }
  if (!logw.valid()) {
    auto [f, err] = platform::OpenForWrite(join("LOG"), kFilePerm, platform::WriteMode::Append);
    if (err) return;  // the log never fails an operation
    logw = std::move(f);
    day = 0;
  }
  if (t.day != day) {
    day = t.day;
    std::string banner = platform::Sprintf("=============== %s %d, %04d (%s) ===============\n",
                                           platform::MonthAbbrev(t.month), t.day, t.year, t.zone);
    logw.Write(banner).err.Ignore();
  }
  buf = platform::Sprintf("%02d:%02d:%02d.%06d ", t.hour, t.minute, t.second, t.microsecond);
  buf.append(text);
  buf.push_back('\n');
  auto [n, err] = logw.Write(buf);
  err.Ignore();
  logSize += int64_t(n);
}

// ---------------------------------------------------------------------------------------
// CURRENT.

platform::Error fileStorage::writeFileSynced(const std::string& file, std::string_view data) {
  if (platform::Error err = injected("open", file)) return err;
  auto [f, err] = platform::OpenForWrite(file, kFilePerm, platform::WriteMode::Truncate);
  if (err) return err;
  platform::Error werr = injected("write", file);
  if (!werr) {
    auto [n, e] = f.Write(data);
    werr = e;
    if (!werr && n < data.size()) werr = platform::ErrShortWrite;
  }
  platform::Error serr;
  if (!werr) serr = injected("sync", file);
  if (!werr && !serr) serr = f.Sync();
  platform::Error cerr = f.Close();
  if (!cerr) cerr = injected("close", file);
  if (werr) return werr;
  if (serr) return serr;
  return cerr;
}

platform::Error fileStorage::SetMeta(FileDesc fd) {
  if (!FileDescOk(fd)) return ErrInvalidFile;
  if (readOnly) return errReadOnly;
  platform::MutexLock lk(mu);
  if (open < 0) return ErrClosed;
  return setMetaLocked(fd);
}

platform::Error fileStorage::syncFile(const std::string& file) {
  if (platform::Error err = injected("open", file)) return err;
  auto [f, err] = platform::OpenForWrite(file, kFilePerm, platform::WriteMode::Append);
  if (err) return err;
  platform::Error serr = injected("sync", file);
  if (!serr) serr = f.Sync();
  platform::Error cerr = f.Close();
  if (!cerr) cerr = injected("close", file);
  return serr ? serr : cerr;
}

platform::Error fileStorage::setMetaLocked(FileDesc fd) {
  const std::string content = fd.String() + "\n";
  const std::string current = join("CURRENT");

  // Keep the old pointer as CURRENT.bak so that a damaged CURRENT can be recovered. Only a
  // pointer that leads to an existing file is worth keeping: a damaged or dangling CURRENT
  // (which is what GetMeta's repair replaces) must not overwrite a backup that may be the
  // folder's last usable pointer, or a failure before the rename below would leave none.
  auto st = platform::Stat(current);
  if (!st.err) {
    auto [old, rerr] = readSmallFile(current, kMaxPointerSize);
    if (rerr) {
      logLocked(platform::Sprintf("backup CURRENT: %v", rerr));
      return rerr;
    }
    if (old.whole && old.data == content) return platform::Error();
    if (auto oldFd = parsePointer(old); oldFd && !platform::Stat(join(oldFd->String())).err) {
      if (platform::Error err = writeFileSynced(join("CURRENT.bak"), old.data)) {
        logLocked(platform::Sprintf("backup CURRENT: %v", err));
        return err;
      }
    }
  } else if (!platform::IsNotExist(st.err)) {
    return st.err;
  }

  // Durable pending pointer first, then the atomic switch. A pending file that already
  // names fd (left by an interrupted update, and chosen by GetMeta) is only flushed:
  // rewriting it would truncate, for a moment, what may be the folder's only usable pointer.
  const std::string pending = platform::Sprintf("%s.%d", current, fd.Num);
  auto [left, lerr] = readSmallFile(pending, kMaxPointerSize);
  bool reuse = !lerr && parsePointer(left) == fd;
  if (platform::Error err = reuse ? syncFile(pending) : writeFileSynced(pending, content)) {
    logLocked(platform::Sprintf("create CURRENT.%d: %v", fd.Num, err));
    return err;
  }
  platform::Error rerr = injected("rename", pending);
  if (!rerr) rerr = platform::Rename(pending, current);
  if (platform::Error err = rerr) {
    logLocked(platform::Sprintf("rename CURRENT.%d: %v", fd.Num, err));
    return err;
  }
  // Make the rename itself durable. The switch has already happened: the error says so,
  // and the caller keeps the manifest CURRENT named before, which a crash may bring back.
  platform::Error derr = injected("syncdir", path);
  if (!derr) derr = platform::SyncDir(path);
  if (platform::Error err = derr) {
    logLocked(platform::Sprintf("sync dir: %v", err));
    return platform::Errorf("%w (sync dir: %v)", ErrMetaNotDurable, err);
  }
  return platform::Error();
}

platform::Result<fileStorage::currentFile> fileStorage::readCurrentFile(const std::string& name) {
  auto [content, err] = readSmallFile(join(name), kMaxPointerSize);
  if (err) return {currentFile{}, err};  // not-found included, unchanged
  std::optional<FileDesc> fd = parsePointer(content);
  if (!fd) {
    logLocked(platform::Sprintf("%s: corrupted content: %q", name, content.data));
    return {currentFile{}, platform::MakeError<ErrCorrupted>(FileDesc{}, errCorruptedCurrent)};
  }
  auto st = platform::Stat(join(fd->String()));
  if (st.err) {
    if (platform::IsNotExist(st.err)) logLocked(platform::Sprintf("%s: missing target file: %s", name, fd->String()));
    return {currentFile{}, st.err};
  }
  return {currentFile{name, *fd}, platform::Error()};
}

platform::Result<fileStorage::currentFile> fileStorage::tryCurrent(const std::vector<std::string>& names) {
  platform::Error lastCorrupted;
  platform::Error notFound = platform::SysErr("open", join("CURRENT"), ENOENT);
  for (const auto& name : names) {
    auto [cur, err] = readCurrentFile(name);
    if (!err) return {cur, err};
    if (isCorrupted(err)) {
      lastCorrupted = err;
    } else if (platform::IsNotExist(err)) {
      notFound = err;
    } else {
      return {currentFile{}, err};
    }
  }
  return {currentFile{}, lastCorrupted ? lastCorrupted : notFound};
}

platform::Result<std::vector<std::string>> fileStorage::readDirNames() {
  auto [dir, err] = platform::ReadDirNames(path);
  if (err) return {{}, err};
  if (dir.closeErr) logLocked(platform::Sprintf("close dir: %v", dir.closeErr));
  return {std::move(dir.names), platform::Error()};
}

platform::Result<FileDesc> fileStorage::GetMeta() {
  platform::MutexLock lk(mu);
  if (open < 0) return {FileDesc{}, ErrClosed};
  auto [names, err] = readDirNames();
  if (err) return {FileDesc{}, err};

  // Pending pointers left by an interrupted SetMeta, newest first. The names are kept as
  // found (not re-formatted from their numbers) so that "CURRENT.05" is read and removed
  // under its own name.
  std::vector<std::pair<int64_t, std::string>> pending;
  for (const auto& name : names) {
    constexpr std::string_view prefix = "CURRENT.";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 || name == "CURRENT.bak") continue;
    if (auto num = parseSigned(std::string_view(name).substr(prefix.size()))) pending.emplace_back(*num, name);
  }
  std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> pendingNames;
  for (const auto& p : pending) pendingNames.push_back(p.second);

  auto [pend, perr] = tryCurrent(pendingNames);
  if (perr && !isCorrupted(perr) && !platform::IsNotExist(perr)) return {FileDesc{}, perr};
  auto [cur, cerr] = tryCurrent({"CURRENT", "CURRENT.bak"});
  if (cerr && !isCorrupted(cerr) && !platform::IsNotExist(cerr)) return {FileDesc{}, cerr};

  const currentFile* winner = nullptr;
  if (!cerr) winner = &cur;
  if (!perr && (cerr || cur.fd.Num < pend.fd.Num)) winner = &pend;

  if (!winner) {
    if (perr && isCorrupted(perr)) return {FileDesc{}, perr};
    return {FileDesc{}, cerr};
  }
  if (!readOnly && (winner->name != "CURRENT" || !pending.empty())) {
    if (!setMetaLocked(winner->fd)) {
      for (const auto& name : pendingNames) {
        platform::Error rerr = injected("remove", join(name));
        if (!rerr) rerr = platform::Remove(join(name));
        // The winner's own pending file was just renamed to CURRENT: already gone.
        if (rerr && !platform::IsNotExist(rerr)) logLocked(platform::Sprintf("remove %s: %v", name, rerr));
      }
    }
  }
  return {winner->fd, platform::Error()};
}

// ---------------------------------------------------------------------------------------
// Store files.

platform::Result<std::vector<FileDesc>> fileStorage::List(FileType mask) {
  platform::MutexLock lk(mu);
  if (open < 0) return {{}, ErrClosed};
  auto [names, err] = readDirNames();
  if (err) return {{}, err};
  std::vector<FileDesc> out;
  for (const auto& name : names) {
    auto fd = fsParseName(name);
    if (fd && (fd->Type & mask) != 0) out.push_back(*fd);
  }
  return {std::move(out), platform::Error()};
}

platform::Result<std::unique_ptr<Reader>> fileStorage::Open(FileDesc fd) {
  if (!FileDescOk(fd)) return {nullptr, ErrInvalidFile};
  platform::MutexLock lk(mu);
  if (open < 0) return {nullptr, ErrClosed};
  auto r = platform::OpenForRead(join(fd.String()));
  if (r.err && fd.Type == FileTypeTable && platform::IsNotExist(r.err)) r = platform::OpenForRead(join(fsGenOldName(fd)));
  if (r.err) return {nullptr, r.err};
  open++;
  return {std::make_unique<fileWrap>(std::move(r.value), shared_from_this(), fd), platform::Error()};
}

platform::Result<std::unique_ptr<Writer>> fileStorage::Create(FileDesc fd) {
  if (!FileDescOk(fd)) return {nullptr, ErrInvalidFile};
  if (readOnly) return {nullptr, errReadOnly};
  platform::MutexLock lk(mu);
  if (open < 0) return {nullptr, ErrClosed};
  auto [f, err] = platform::OpenForWrite(join(fd.String()), kFilePerm, platform::WriteMode::Truncate);
  if (err) return {nullptr, err};
  open++;
  return {std::make_unique<fileWrap>(std::move(f), shared_from_this(), fd), platform::Error()};
}

platform::Error fileStorage::Remove(FileDesc fd) {
  if (!FileDescOk(fd)) return ErrInvalidFile;
  if (readOnly) return errReadOnly;
  platform::MutexLock lk(mu);
  if (open < 0) return ErrClosed;
  platform::Error err = platform::Remove(join(fd.String()));
  if (!err) return err;
  if (fd.Type == FileTypeTable && platform::IsNotExist(err)) {
    platform::Error oldErr = platform::Remove(join(fsGenOldName(fd)));
    if (oldErr && platform::IsNotExist(oldErr)) return err;
    logLocked(platform::Sprintf("remove %s: %v (old name)", fd.String(), err));
    return oldErr;
  }
  logLocked(platform::Sprintf("remove %s: %v", fd.String(), err));
  return err;
}

platform::Result<std::string> fileStorage::MoveToLost(FileDesc fd) {
  if (!FileDescOk(fd)) return {{}, ErrInvalidFile};
  if (readOnly) return {{}, errReadOnly};
  platform::MutexLock lk(mu);
  if (open < 0) return {{}, ErrClosed};
  std::string name = fd.String();
  if (platform::Stat(join(name)).err && fd.Type == FileTypeTable) name = fsGenOldName(fd);
  const std::string lost = join("lost");
  if (platform::Error err = platform::MkdirAll(lost, 0755)) return {{}, err};
  std::string to = lost + "/" + name;
  for (int i = 1; !platform::Stat(to).err; i++) to = platform::Sprintf("%s/%s.%d", lost, name, i);
  platform::Error err = platform::Rename(join(name), to);
  // The folder the file left and the one it entered must both remember the move.
  if (!err) err = platform::SyncDir(lost);
  if (!err) err = platform::SyncDir(path);
  if (err) {
    logLocked(platform::Sprintf("move %s to lost: %v", name, err));
    return {{}, err};
  }
  return {to, platform::Error()};
}

platform::Error fileStorage::SyncDir() {
  if (readOnly) return errReadOnly;
  {
    platform::MutexLock lk(mu);
    if (open < 0) return ErrClosed;
  }
  return platform::SyncDir(path);
}

platform::Error fileStorage::Close() {
  platform::MutexLock lk(mu);
  if (open < 0) return ErrClosed;
  if (open > 0) logLocked(platform::Sprintf("close: warning, %d files still open", open));
  open = -1;
  if (logw.valid()) logw.Close().Ignore();
  platform::Error err = flock->Release();
  return err;
}

}  // namespace leveldb::storage

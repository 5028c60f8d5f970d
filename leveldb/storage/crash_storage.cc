// leveldb/storage/crash_storage.cc — the in-memory folder that models a power cut: file
// and folder durability, the crash image, and planned failures.
#include "leveldb/storage/crash_storage.h"

#include <algorithm>
#include <cerrno>

#include "leveldb/storage/fault_storage.h"
#include "platform/format.h"

namespace leveldb::storage {

namespace {


// splitmix64: a small, fixed generator, so that a seed always picks the same prefixes.
uint64_t next(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

// Nothing is held here: Unlock does nothing and Lock keeps no record, so a second Lock succeeds
// while the first locker is still alive.
class CrashStorage::locker final : public Locker {
 public:
  void Unlock() override {}
};

// Holds the inode rather than looking the name up again, so it keeps reading the same contents
// after Remove, MoveToLost or a Create of the same name. s is a plain pointer: the storage must
// outlive its readers.
class CrashStorage::reader final : public Reader {
 public:
  reader(CrashStorage* s, std::shared_ptr<inode> f, FileType t) : s_(s), f_(std::move(f)), t_(t) {}
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
    // mu_ is not held here, since ReadAt takes it and std::mutex is not recursive. An injected
    // failure returns 0 bytes, so pos_ stays put.
    auto [got, err] = ReadAt(buf, n, pos_);
    pos_ += int64_t(got);
    return {got, err};
  }
  platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t offset) override {
    std::lock_guard lk(s_->mu_);
    if (s_->failLocked(kRead, t_)) return {0, ErrInjected};
    const std::string& d = f_->data;
    if (offset < 0 || size_t(offset) >= d.size()) return {0, platform::ErrEOF};
    // With 10 bytes of data, asking for 8 at offset 6 gives 4 and ErrEOF; asking for 4 there gives
    // 4 and no error, and the end shows on the next read.
    size_t got = std::min(n, d.size() - size_t(offset));
    std::copy_n(d.data() + offset, got, buf);
    return {got, got < n ? platform::ErrEOF : platform::Error()};
  }
  platform::Result<int64_t> Size() override {
    std::lock_guard lk(s_->mu_);
    // Size takes an operation number too, as a kRead.
    if (s_->failLocked(kRead, t_)) return {0, ErrInjected};
    return {int64_t(f_->data.size()), {}};
  }
  platform::Error Close() override { return {}; }

 private:
  CrashStorage* s_;
  std::shared_ptr<inode> f_;
  FileType t_;
  int64_t pos_ = 0;
};

class CrashStorage::writer final : public Writer {
 public:
  writer(CrashStorage* s, std::shared_ptr<inode> f, FileType t) : s_(s), f_(std::move(f)), t_(t) {}
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
    std::lock_guard lk(s_->mu_);
    if (s_->failLocked(kWrite, t_)) {
      size_t k = s_->shortWriteLocked(n);
      // After a crash this prefix still reaches the live file, but the image Crashed() returns was
      // copied before it.
      f_->data.append(reinterpret_cast<const char*>(buf), k);
      return {k, ErrInjected};
    }
    f_->data.append(reinterpret_cast<const char*>(buf), n);
    return {n, {}};
  }
  platform::Error Sync() override {
    std::lock_guard lk(s_->mu_);
    if (s_->failLocked(kSync, t_)) return ErrInjected;
    // Marks the contents alone; a new file's name still needs a folder sync before it appears in a
    // crash image.
    f_->synced = f_->data.size();
    return {};
  }
  platform::Error Close() override { return {}; }

 private:
  CrashStorage* s_;
  std::shared_ptr<inode> f_;
  FileType t_;
};

CrashStorage::CrashStorage(const Image& image) {
  for (auto& [name, data] : image) {
    auto f = std::make_shared<inode>();
    f->data = data;
    f->synced = data.size();
    live_[name] = f;
  }
  // Copies the names but shares the inodes, so a later writer Sync counts for the durable entry
  // without another folder sync.
  durable_ = live_;
}

void CrashStorage::Plan(Plan_ p) {
  std::lock_guard lk(mu_);
  plan_ = p;
  // matched_ restarts while ops_ runs on, so p.at counts from this call. Clearing crashed_ below
  // lets operations succeed again; crashImage_ is kept.
  matched_ = 0;
  hit_ = false;
  staying_.reset();
  crashed_ = false;
  rng_ = p.seed;
}

int64_t CrashStorage::Ops() const {
  std::lock_guard lk(mu_);
  return ops_;
}

int64_t CrashStorage::Matched() const {
  std::lock_guard lk(mu_);
  return matched_;
}

bool CrashStorage::Hit() const {
  std::lock_guard lk(mu_);
  return hit_;
}

CrashStorage::Image CrashStorage::CrashImage() const {
  std::lock_guard lk(mu_);
  return imageLocked(plan_.seed);
}

CrashStorage::Image CrashStorage::Crashed() const {
  std::lock_guard lk(mu_);
  return crashImage_;
}

CrashStorage::Image CrashStorage::Files() const {
  std::lock_guard lk(mu_);
  Image out;
  for (auto& [name, f] : live_) out[name] = f->data;
  return out;
}

CrashStorage::Image CrashStorage::imageLocked(uint64_t seed) const {
  uint64_t x = seed ^ 0x5bd1e995;
  Image out;
  // A file created since the last folder sync is missing here, and one removed since then is back.
  // The map's name order fixes which draw each file gets.
  for (auto& [name, f] : durable_) {
    size_t extra = f->data.size() - f->synced;
    // With 10 bytes of which 6 are synced, extra is 4, the draw is 0 to 4, and 6 to 10 bytes stay.
    size_t keep = f->synced + (extra ? size_t(next(x) % (extra + 1)) : 0);
    out[name] = f->data.substr(0, keep);
  }
  return out;
}

// The result is below n, so a failed write of 8 bytes keeps 0 to 7; the test for zero avoids a
// modulo by zero.
size_t CrashStorage::shortWriteLocked(size_t n) { return n ? size_t(next(rng_) % n) : 0; }

bool CrashStorage::fail(Op op) {
  std::lock_guard lk(mu_);
  return failLocked(op, FileType(0));
}

// Needs mu_ held. Callers ask before they change anything for the step, which is why a kCrash
// image shows the folder without it.
bool CrashStorage::failLocked(Op op, FileType t) {
  ops_++;
  // Kind 0 shares no bit with any mask, hence the separate test for FileTypeAll.
  const bool counted = plan_.types == FileTypeAll || (t & plan_.types) != 0;
  // With types set to journals and at = 1, a table write gets -1, the first journal operation 0,
  // and the second 1, which fails.
  int64_t n = counted ? matched_++ : -1;
  // A crash fails operations whatever their kind, while a staying failure needs the same op and a
  // counted kind.
  if (crashed_) return true;
  if (staying_ && *staying_ == op && counted) return true;
  if (plan_.at < 0 || n != plan_.at) return false;
  hit_ = true;
  switch (plan_.mode) {
    case kOnce:
      break;
    case kStaying:
      staying_ = op;
      break;
    case kCrash:
      crashImage_ = imageLocked(plan_.seed);
      crashed_ = true;
      break;
  }
  return true;
}

platform::Result<std::unique_ptr<Locker>> CrashStorage::Lock() {
  if (fail(kLock)) return {nullptr, ErrInjected};
  return {std::make_unique<locker>(), {}};
}

void CrashStorage::Log(std::string_view text) {
  std::lock_guard lk(mu_);
  log_.append(text).append("\n");
}

std::string CrashStorage::LogText() const {
  std::lock_guard lk(mu_);
  return log_;
}

platform::Error CrashStorage::SetMeta(FileDesc fd) {
  if (!FileDescOk(fd)) return ErrInvalidFile;
  // One lock spans five numbered steps, so no other operation comes between them. A failure at the
  // write, sync or rename leaves the pending entry in live_ and CURRENT as it was.
  std::lock_guard lk(mu_);
  // As a file system does it: a synced pending file, a replacing rename, a folder sync.
  const std::string pending = platform::Sprintf("CURRENT.%d", fd.Num);
  if (failLocked(kCreate, FileTypeManifest)) return ErrInjected;
  auto f = std::make_shared<inode>();
  live_[pending] = f;
  if (failLocked(kWrite, FileTypeManifest)) return ErrInjected;
  f->data = fd.String() + "\n";
  if (failLocked(kSync, FileTypeManifest)) return ErrInjected;
  f->synced = f->data.size();
  if (failLocked(kRename, FileTypeManifest)) return ErrInjected;
  live_["CURRENT"] = f;
  live_.erase(pending);
  // The live CURRENT already names the new manifest while durable_ has the old entry, so this
  // failure gets its own error: a crash could still undo the switch.
  if (failLocked(kSyncDir, FileTypeManifest)) return platform::Errorf("%w (sync dir: %v)", ErrMetaNotDurable, ErrInjected);
  // Takes the whole folder, so earlier creations and removals of other files become durable too.
  durable_ = live_;
  return {};
}

platform::Result<FileDesc> CrashStorage::GetMeta() {
  std::lock_guard lk(mu_);
  if (failLocked(kGetMeta, FileTypeManifest)) return {FileDesc{}, ErrInjected};
  auto it = live_.find("CURRENT");
  if (it == live_.end()) return {FileDesc{}, platform::SysErr("open", "CURRENT", ENOENT)};
  const std::string& d = it->second->data;
  std::optional<FileDesc> fd;
  // A CURRENT cut short by a crash lacks its final newline and is reported as corrupted; the empty
  // test keeps back() valid.
  if (!d.empty() && d.back() == '\n') fd = fsParseName(std::string_view(d).substr(0, d.size() - 1));
  if (!fd || fd->Type != FileTypeManifest) {
    return {FileDesc{}, platform::MakeError<ErrCorrupted>(FileDesc{}, platform::NewError("corrupted CURRENT"))};
  }
  if (!live_.count(fd->String())) return {FileDesc{}, platform::SysErr("open", fd->String(), ENOENT)};
  return {*fd, {}};
}

platform::Result<std::vector<FileDesc>> CrashStorage::List(FileType mask) {
  std::lock_guard lk(mu_);
  if (failLocked(kList, FileType(0))) return {{}, ErrInjected};
  std::vector<FileDesc> out;
  for (auto& [name, f] : live_) {
    if (auto fd = fsParseName(name); fd && (fd->Type & mask) != 0) out.push_back(*fd);
  }
  return {std::move(out), {}};
}

platform::Result<std::unique_ptr<Reader>> CrashStorage::Open(FileDesc fd) {
  if (!FileDescOk(fd)) return {nullptr, ErrInvalidFile};
  std::lock_guard lk(mu_);
  if (failLocked(kOpen, fd.Type)) return {nullptr, ErrInjected};
  auto it = live_.find(fd.String());
  if (it == live_.end()) return {nullptr, platform::SysErr("open", fd.String(), ENOENT)};
  return {std::make_unique<reader>(this, it->second, fd.Type), {}};
}

platform::Result<std::unique_ptr<Writer>> CrashStorage::Create(FileDesc fd) {
  if (!FileDescOk(fd)) return {nullptr, ErrInvalidFile};
  std::lock_guard lk(mu_);
  if (failLocked(kCreate, fd.Type)) return {nullptr, ErrInjected};
  auto f = std::make_shared<inode>();
  // An existing name gets a fresh, empty inode. durable_ keeps the old one until a folder sync, so
  // a crash before that brings the old contents back.
  live_[fd.String()] = f;
  return {std::make_unique<writer>(this, f, fd.Type), {}};
}

platform::Error CrashStorage::Remove(FileDesc fd) {
  if (!FileDescOk(fd)) return ErrInvalidFile;
  std::lock_guard lk(mu_);
  if (failLocked(kRemove, fd.Type)) return ErrInjected;
  if (!live_.erase(fd.String())) return platform::SysErr("remove", fd.String(), ENOENT);
  return {};
}

platform::Error CrashStorage::SyncDir() {
  std::lock_guard lk(mu_);
  if (failLocked(kSyncDir, FileType(0))) return ErrInjected;
  // Synced marks do not change, so a file whose bytes were not synced may come back empty.
  durable_ = live_;
  return {};
}

platform::Result<std::string> CrashStorage::MoveToLost(FileDesc fd) {
  if (!FileDescOk(fd)) return {{}, ErrInvalidFile};
  std::lock_guard lk(mu_);
  if (failLocked(kRename, fd.Type)) return {{}, ErrInjected};
  auto it = live_.find(fd.String());
  if (it == live_.end()) return {{}, platform::SysErr("rename", fd.String(), ENOENT)};
  std::string to = "lost/" + fd.String();
  // The first file moved keeps its plain name under lost/; later ones of the same name get .1,
  // then .2.
  for (int i = 1; live_.count(to); i++) to = platform::Sprintf("lost/%s.%d", fd.String(), i);
  live_[to] = it->second;
  // Inserting into a std::map leaves iterators valid, so it still points at the old entry.
  live_.erase(it);
  // On failure the file has already moved in live_, yet a crash image still shows it under its old
  // name.
  if (failLocked(kSyncDir, fd.Type)) return {{}, ErrInjected};
  durable_ = live_;
  return {to, {}};
}

platform::Error CrashStorage::Close() { return {}; }

}  // namespace leveldb::storage

// leveldb/storage/file_storage.h — fileStorage, the one Storage: a folder on the local
// file system. Exposed for the package's own tests (a replaceable clock); the store uses
// it only through the Storage interface returned by OpenFile.
//
//   auto [st, err] = storage::OpenFile(dir, false);
//   auto* fs = static_cast<storage::fileStorage*>(st.get());
//   fs->setClock([] { return fixedTime; });   // tests only
//   fs->setFaultHook([](std::string_view op, const std::string& path) {   // tests only
//     return op == "rename" ? platform::NewError("injected") : platform::Error();
//   });
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "leveldb/storage/storage.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread_annotations.h"

namespace leveldb::storage {

// Size above which LOG is moved to LOG.old before the next line (exactly this size stays).
inline constexpr int64_t kLogRotateSize = 1 << 20;

class fileStorage : public Storage, public std::enable_shared_from_this<fileStorage> {
 public:
  fileStorage(std::string path, bool readOnly, std::unique_ptr<platform::FileLock> flock, platform::File logw,
              int64_t logSize);
  ~fileStorage() override;

  platform::Result<std::unique_ptr<Locker>> Lock() override;
  void Log(std::string_view text) override;
  platform::Error SetMeta(FileDesc fd) override;
  platform::Result<FileDesc> GetMeta() override;
  platform::Result<std::vector<FileDesc>> List(FileType mask) override;
  platform::Result<std::unique_ptr<Reader>> Open(FileDesc fd) override;
  platform::Result<std::unique_ptr<Writer>> Create(FileDesc fd) override;
  platform::Error Remove(FileDesc fd) override;
  platform::Error SyncDir() override;
  platform::Result<std::string> MoveToLost(FileDesc fd) override;
  platform::Error Close() override;

  // Replaces the clock that stamps log lines (tests).
  void setClock(std::function<platform::LocalTime()> clock) { now = std::move(clock); }

  // Consulted before each step that changes the CURRENT files (tests). op is one of
  // "open" (for writing), "write", "sync", "close", "rename", "syncdir" and "remove"; path
  // is the file or folder. A returned error stands for the step's own failure: the step is
  // not done (a failed "close" still releases the file). Called with the storage's mutex
  // held, so it must not call back into the storage.
  using faultHook = std::function<platform::Error(std::string_view op, const std::string& path)>;
  void setFaultHook(faultHook hook) {
    platform::MutexLock lk(mu);
    fault = std::move(hook);
  }

 private:
  friend class fileWrap;
  friend class fileStorageLock;

  // The result of reading one pointer file.
  struct currentFile {
    std::string name;
    FileDesc fd;
  };

  std::string join(std::string_view name) const;
  // Writes one log line; the mutex is held by the caller.
  void doLog(const platform::LocalTime& t, std::string_view text) REQUIRES(mu);
  // doLog with the current time; for messages of operations that hold the mutex.
  void logLocked(std::string_view text) REQUIRES(mu);
  platform::Error setMetaLocked(FileDesc fd) REQUIRES(mu);
  platform::Result<currentFile> readCurrentFile(const std::string& name) REQUIRES(mu);
  platform::Result<currentFile> tryCurrent(const std::vector<std::string>& names) REQUIRES(mu);
  platform::Error writeFileSynced(const std::string& file, std::string_view data) REQUIRES(mu);
  // Flushes an existing file to stable storage without changing it.
  platform::Error syncFile(const std::string& file) REQUIRES(mu);
  // The test seam's verdict on a step (see setFaultHook); no error without a hook.
  platform::Error injected(std::string_view op, const std::string& path) const REQUIRES(mu) {
    return fault ? fault(op, path) : platform::Error();
  }
  // Reads the folder's names; a failure to close the folder is only logged.
  platform::Result<std::vector<std::string>> readDirNames() REQUIRES(mu);

  const std::string path;
  const bool readOnly;
  std::function<platform::LocalTime()> now = platform::LocalNow;
  platform::Mutex mu;
  faultHook fault GUARDED_BY(mu);

  std::unique_ptr<platform::FileLock> flock;
  uint64_t slock = 0;       // id of the current in-process lock holder, 0 = none
  uint64_t nextLockId = 1;  // ids are never reused
  platform::File logw;
  int64_t logSize = 0;
  std::string buf;
  int day = 0;
  int64_t open = 0;  // files open through Open and Create; -1 once closed
};

}  // namespace leveldb::storage

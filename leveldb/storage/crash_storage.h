// leveldb/storage/crash_storage.h — an in-memory store folder for tests that models what a
// power cut keeps, and fails any chosen operation: the proof that the store loses nothing
// it acknowledged, at every point of a workload.
//
// CrashStorage keeps every file in memory with two marks: the bytes written, and how many
// of them a Sync made durable. The folder has two states too: its entries as they are, and
// as the last SyncDir left them (creations, removals and renames, the switch of CURRENT
// among them, become durable only with a folder sync). CrashImage() builds the folder a
// power cut at this moment could leave: the durable entries, each file cut to its synced
// bytes plus an arbitrary prefix of the rest (chosen by a seed). A CrashStorage made from
// that image is the disk found after the restart.
//
// Every operation is numbered as it happens (Lock, List, GetMeta, Open, each Read and
// ReadAt, Create, each Write, Sync, Remove, each step of SetMeta and MoveToLost, SyncDir).
// A plan makes the n-th one fail with ErrInjected (of FaultStorage): once, or from then on for every
// operation of its kind (a full disk, a dead reader), or by "crashing" there: the image is
// taken just before operation n and every later operation fails. A failed Write writes a
// prefix of its bytes, as a real short write may.
//
// Example:
//   auto st = std::make_shared<storage::CrashStorage>();
//   st->Plan({.at = 120, .mode = storage::CrashStorage::kCrash, .seed = 7});
//   ... run the store on st until it stops ...
//   auto after = std::make_shared<storage::CrashStorage>(st->Crashed());
//   ... open the store on after: everything acknowledged with Sync must be there ...
//
// Safe for concurrent use (one mutex around the model).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "leveldb/storage/storage.h"

namespace leveldb::storage {

class CrashStorage final : public Storage {
 public:
  // The kinds of operation, for plans and counts.
  enum Op { kLock, kList, kGetMeta, kOpen, kRead, kCreate, kWrite, kSync, kRemove, kRename, kSyncDir, kOps };
  enum Mode { kOnce, kStaying, kCrash };
  struct Plan_ {
    int64_t at = -1;  // the operation number (from 0) that fails; -1: none
    Mode mode = kOnce;
    // Only operations on files of these kinds are numbered for the plan (for SetMeta and
    // GetMeta the kind is the manifest's; List, Lock and SyncDir have none and count only
    // for FileTypeAll), and a staying failure stays on them alone.
    uint64_t seed = 0;  // chooses the unsynced prefixes kept by a crash and short writes
    FileType types = FileTypeAll;
  };
  // A folder: file name → contents. What CrashImage() returns and the constructor takes.
  using Image = std::map<std::string, std::string>;

  CrashStorage() = default;
  // A storage whose folder holds image, all of it durable.
  explicit CrashStorage(const Image& image);

  // Arms a plan, replacing the previous one; Plan({}) disarms. Operation numbers count on.
  void Plan(Plan_ p);
  // Operations made so far, and those numbered for the current plan.
  int64_t Ops() const;
  int64_t Matched() const;
  // Whether the planned operation has been reached.
  bool Hit() const;
  // The folder a power cut now would leave (seeded by the plan's seed).
  Image CrashImage() const;
  // The image taken when a kCrash plan was hit (empty before).
  Image Crashed() const;
  // The folder as it is, unsynced bytes and entries included.
  Image Files() const;
  // Every line logged through Log, one per line (kept in memory only).
  std::string LogText() const;

  platform::Result<std::unique_ptr<Locker>> Lock() override;
  void Log(std::string_view text) override;
  [[nodiscard]] platform::Error SetMeta(FileDesc fd) override;
  platform::Result<FileDesc> GetMeta() override;
  platform::Result<std::vector<FileDesc>> List(FileType mask) override;
  platform::Result<std::unique_ptr<Reader>> Open(FileDesc fd) override;
  platform::Result<std::unique_ptr<Writer>> Create(FileDesc fd) override;
  [[nodiscard]] platform::Error Remove(FileDesc fd) override;
  [[nodiscard]] platform::Error SyncDir() override;
  platform::Result<std::string> MoveToLost(FileDesc fd) override;
  [[nodiscard]] platform::Error Close() override;

 private:
  struct inode {
    std::string data;
    size_t synced = 0;
  };
  using dir = std::map<std::string, std::shared_ptr<inode>>;
  class reader;
  class writer;
  class locker;

  // Numbers one operation of kind op and answers whether it fails. Takes mu_.
  bool fail(Op op);
  bool failLocked(Op op, FileType t);
  Image imageLocked(uint64_t seed) const;
  // How many bytes of a write of n bytes a failed Write still writes.
  size_t shortWriteLocked(size_t n);

  mutable std::mutex mu_;
  dir live_, durable_;
  Plan_ plan_;
  std::string log_;
  int64_t ops_ = 0;
  int64_t matched_ = 0;
  bool hit_ = false;
  std::optional<Op> staying_;  // the kind that fails from now on
  bool crashed_ = false;
  Image crashImage_;
  uint64_t rng_ = 0;
};

}  // namespace leveldb::storage

// leveldb/storage/fault_storage.h — a storage for tests that fails chosen operations on
// demand, so that the engine's handling of failed creates, writes, syncs, CURRENT updates
// and removals can be exercised.
//
// FaultStorage wraps another Storage and forwards every call to it, except the calls a test
// has armed to fail. An armed call returns ErrInjected without reaching the wrapped
// storage: a failed Create creates nothing, a failed Write writes nothing, a failed Sync
// does not sync, a failed SetMeta leaves CURRENT as it was, a failed Remove removes
// nothing, a failed Close closes the file and reports the failure. A rule may be limited
// to some kinds of file, may let a number of matching calls
// pass first, and may fail a number of calls or every call until it is cleared. Every call
// of the six operations is counted per operation and kind of file, failed or not.
//
// Example:
//   auto fst = std::make_shared<storage::FaultStorage>(base);
//   fst->Fail(storage::FaultOp::Sync, {.types = storage::FileTypeJournal, .times = 1});
//   ... drive the engine on fst: its next journal sync fails ...
//   EXPECT_TRUE(err.Is(storage::ErrInjected));
//   EXPECT_EQ(fst->Injected(storage::FaultOp::Sync), 1);
//   fst->Fail(storage::FaultOp::Write, {.skip = 3});      // the 4th write on, until cleared
//   fst->ClearAll();
//
// Safe for concurrent use: the engine calls its storage from background tasks, and a test
// may arm and clear rules while they run. Whether a call fails is decided, and the call
// counted, in one step under a lock; the forwarded call itself runs outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "leveldb/storage/storage.h"
#include "platform/error.h"

namespace leveldb::storage {

// The error of every injected failure: "injected fault". Compare by identity (err.Is).
extern const platform::Error ErrInjected;

// The operations a FaultStorage can fail. Write, Sync and Close are those of the writers its
// Create hands out (a failed Close still closes the file); SetMeta is the update of CURRENT.
enum class FaultOp { Create, Write, Sync, SetMeta, Remove, Close };

// FaultRule::times for a rule that fails every matching call until cleared.
inline constexpr int64_t kUntilCleared = -1;

// Which calls of one operation fail.
struct FaultRule {
  // The kinds of file the rule applies to (for SetMeta, the kind of the file CURRENT is
  // to name); calls on other kinds pass and do not count towards skip or times.
  FileType types = FileTypeAll;
  // Matching calls that still succeed before the first failure.
  int64_t skip = 0;
  // Matching calls that fail after the skipped ones; then the rule is spent and the
  // operation passes again. kUntilCleared: every one until Clear.
  int64_t times = kUntilCleared;
};

class FaultStorage final : public Storage {
 public:
  // Wraps base, which the FaultStorage keeps alive. No rule is armed.
  explicit FaultStorage(std::shared_ptr<Storage> base);

  // Arms op with rule, replacing the rule op had. skip must not be negative, and times
  // must be positive or kUntilCleared (anything else stops the process).
  void Fail(FaultOp op, FaultRule rule = {});
  // Disarms op; a rule already spent is cleared too.
  void Clear(FaultOp op);
  // Disarms every operation. Counts are kept.
  void ClearAll();

  // Calls of op on files whose kind is in types, failed ones included. Calls with an
  // invalid FileDesc are passed straight on (the wrapped storage refuses them) and neither
  // counted nor failed.
  int64_t Calls(FaultOp op, FileType types = FileTypeAll) const;
  // Of those calls, the ones that failed with ErrInjected.
  int64_t Injected(FaultOp op, FileType types = FileTypeAll) const;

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
  class faults;
  class writer;

  std::shared_ptr<Storage> base_;
  // The rules and counts, shared with the writers handed out, which may outlive this
  // object.
  std::shared_ptr<faults> faults_;
};

}  // namespace leveldb::storage

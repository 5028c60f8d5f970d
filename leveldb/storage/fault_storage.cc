// leveldb/storage/fault_storage.cc — the fault-injecting storage of the store's tests: rule
// matching and counting, and the forwarding of every call to the wrapped storage.
#include "leveldb/storage/fault_storage.h"

#include <array>
#include <bit>
#include <mutex>

#include "platform/format.h"
#include "platform/panic.h"

namespace leveldb::storage {

const platform::Error ErrInjected = platform::NewError("injected fault");

namespace {

constexpr size_t kOps = 6;
constexpr size_t kKinds = 4;  // manifest, journal, table, temp: one bit each

size_t opIndex(FaultOp op) { return static_cast<size_t>(op); }

// The counter slot of a valid kind: the position of its bit.
size_t kindIndex(FileType t) { return static_cast<size_t>(std::countr_zero(static_cast<unsigned>(t))); }

}  // namespace

class FaultStorage::faults {
 public:
  void arm(FaultOp op, FaultRule rule) {
    if (rule.skip < 0 || (rule.times <= 0 && rule.times != kUntilCleared)) {
      platform::Panic(platform::Sprintf("BUG: fault rule with skip %d and times %d", rule.skip, rule.times));
    }
    std::lock_guard lk(mu_);
    rules_[opIndex(op)] = rule;
    armed_[opIndex(op)] = true;
  }

  void clear(FaultOp op) {
    std::lock_guard lk(mu_);
    armed_[opIndex(op)] = false;
  }

  void clearAll() {
    std::lock_guard lk(mu_);
    armed_.fill(false);
  }

  // Counts one call of op on a file of kind t and answers whether it is to fail. The
  // decision and the counts change together, so concurrent callers each see a consistent
  // rule: a rule for n failures fails exactly n calls.
  bool hit(FaultOp op, FileType t) {
    const size_t o = opIndex(op), k = kindIndex(t);
    std::lock_guard lk(mu_);
    calls_[o][k]++;
    if (!armed_[o] || (rules_[o].types & t) == 0) return false;
    FaultRule& r = rules_[o];
    if (r.skip > 0) {
      r.skip--;
      return false;
    }
    if (r.times != kUntilCleared && --r.times == 0) armed_[o] = false;
    injected_[o][k]++;
    return true;
  }

  int64_t calls(FaultOp op, FileType types) const { return sum(calls_, op, types); }
  int64_t injected(FaultOp op, FileType types) const { return sum(injected_, op, types); }

 private:
  using counts = std::array<std::array<int64_t, kKinds>, kOps>;

  int64_t sum(const counts& c, FaultOp op, FileType types) const {
    std::lock_guard lk(mu_);
    int64_t n = 0;
    for (size_t k = 0; k < kKinds; k++) {
      if (types & (1 << k)) n += c[opIndex(op)][k];
    }
    return n;
  }

  mutable std::mutex mu_;
  std::array<FaultRule, kOps> rules_{};
  std::array<bool, kOps> armed_{};
  counts calls_{};
  counts injected_{};
};

// A writer handed out by Create: Write, Sync and Close may fail; Close is always passed on,
// so a test never leaks a file it made fail.
class FaultStorage::writer final : public Writer {
 public:
  writer(std::unique_ptr<Writer> w, std::shared_ptr<faults> f, FileType t)
      : w_(std::move(w)), f_(std::move(f)), t_(t) {}

  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
    if (f_->hit(FaultOp::Write, t_)) return {0, ErrInjected};
    return w_->Write(buf, n);
  }
  platform::Error Sync() override {
    if (f_->hit(FaultOp::Sync, t_)) return ErrInjected;
    return w_->Sync();
  }
  platform::Error Close() override {
    platform::Error err = w_->Close();
    if (f_->hit(FaultOp::Close, t_)) return ErrInjected;
    return err;
  }

 private:
  std::unique_ptr<Writer> w_;
  std::shared_ptr<faults> f_;
  FileType t_;
};

FaultStorage::FaultStorage(std::shared_ptr<Storage> base)
    : base_(std::move(base)), faults_(std::make_shared<faults>()) {}

void FaultStorage::Fail(FaultOp op, FaultRule rule) { faults_->arm(op, rule); }
void FaultStorage::Clear(FaultOp op) { faults_->clear(op); }
void FaultStorage::ClearAll() { faults_->clearAll(); }

int64_t FaultStorage::Calls(FaultOp op, FileType types) const { return faults_->calls(op, types); }
int64_t FaultStorage::Injected(FaultOp op, FileType types) const { return faults_->injected(op, types); }

platform::Result<std::unique_ptr<Locker>> FaultStorage::Lock() { return base_->Lock(); }

void FaultStorage::Log(std::string_view text) { base_->Log(text); }

platform::Error FaultStorage::SetMeta(FileDesc fd) {
  if (FileDescOk(fd) && faults_->hit(FaultOp::SetMeta, fd.Type)) return ErrInjected;
  return base_->SetMeta(fd);
}

platform::Result<FileDesc> FaultStorage::GetMeta() { return base_->GetMeta(); }

platform::Result<std::vector<FileDesc>> FaultStorage::List(FileType mask) { return base_->List(mask); }

platform::Result<std::unique_ptr<Reader>> FaultStorage::Open(FileDesc fd) { return base_->Open(fd); }

platform::Result<std::unique_ptr<Writer>> FaultStorage::Create(FileDesc fd) {
  if (!FileDescOk(fd)) return base_->Create(fd);
  if (faults_->hit(FaultOp::Create, fd.Type)) return {nullptr, ErrInjected};
  auto [w, err] = base_->Create(fd);
  if (err) return {nullptr, err};
  return {std::make_unique<writer>(std::move(w), faults_, fd.Type), platform::Error()};
}

platform::Error FaultStorage::Remove(FileDesc fd) {
  if (FileDescOk(fd) && faults_->hit(FaultOp::Remove, fd.Type)) return ErrInjected;
  return base_->Remove(fd);
}

platform::Error FaultStorage::SyncDir() { return base_->SyncDir(); }

platform::Result<std::string> FaultStorage::MoveToLost(FileDesc fd) { return base_->MoveToLost(fd); }

platform::Error FaultStorage::Close() { return base_->Close(); }

}  // namespace leveldb::storage

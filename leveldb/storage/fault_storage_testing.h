// leveldb/storage/fault_storage_testing.h — an in-memory storage that records the calls
// that reach it, for the tests of FaultStorage: what a wrapper passed on and what it kept
// back can be read off the record.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "leveldb/storage/storage.h"

namespace leveldb::storage::testing {

// Records one line per call ("Create 000002.log", "Write 000002.log ab", "Sync ...",
// "Close ...", "SetMeta MANIFEST-000004", "Remove ...", "Open ...", "List 15", "GetMeta",
// "Log text", "SyncDir", "Lock", "Close") and succeeds at everything. Safe for concurrent
// use.
class recordingStorage final : public Storage {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void record(std::string line) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(line));
  }

  platform::Result<std::unique_ptr<Locker>> Lock() override {
    record("Lock");
    return {std::make_unique<locker>(), {}};
  }
  void Log(std::string_view text) override { record("Log " + std::string(text)); }
  platform::Error SetMeta(FileDesc fd) override {
    record("SetMeta " + fd.String());
    return {};
  }
  platform::Result<FileDesc> GetMeta() override {
    record("GetMeta");
    return {FileDesc{FileTypeManifest, 1}, {}};
  }
  platform::Result<std::vector<FileDesc>> List(FileType mask) override {
    record("List " + std::to_string(int(mask)));
    return {{}, {}};
  }
  platform::Result<std::unique_ptr<Reader>> Open(FileDesc fd) override {
    record("Open " + fd.String());
    return {std::make_unique<reader>(), {}};
  }
  platform::Result<std::unique_ptr<Writer>> Create(FileDesc fd) override {
    record("Create " + fd.String());
    return {std::make_unique<writer>(this, fd.String()), {}};
  }
  platform::Error Remove(FileDesc fd) override {
    record("Remove " + fd.String());
    return {};
  }
  platform::Error SyncDir() override {
    record("SyncDir");
    return {};
  }
  platform::Error Close() override {
    record("Close");
    return {};
  }

 private:
  struct locker final : Locker {
    void Unlock() override {}
  };
  struct reader final : Reader {
    platform::Result<size_t> Read(uint8_t*, size_t) override { return {0, platform::ErrEOF}; }
    platform::Result<size_t> ReadAt(uint8_t*, size_t, int64_t) override { return {0, platform::ErrEOF}; }
    platform::Error Close() override { return {}; }
  };
  struct writer final : Writer {
    writer(recordingStorage* s, std::string name) : s(s), name(std::move(name)) {}
    platform::Result<size_t> Write(const uint8_t* b, size_t n) override {
      s->record("Write " + name + " " + std::string(reinterpret_cast<const char*>(b), n));
      return {n, {}};
    }
    platform::Error Sync() override {
      s->record("Sync " + name);
      return {};
    }
    platform::Error Close() override {
      s->record("Close " + name);
      return {};
    }
    recordingStorage* s;
    std::string name;
  };

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace leveldb::storage::testing

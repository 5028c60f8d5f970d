// leveldb/storage/storage.h — the store's only access to the disk.
//
// A Storage is one folder. Every store file in it is named by a FileDesc; beside those the
// storage keeps `LOCK` (held for the storage's whole life so that no second writer opens
// the folder), the text log `LOG` (rotated to `LOG.old`), and `CURRENT` with `CURRENT.bak`
// and `CURRENT.<n>`, the crash-safe pointer to the live manifest.
//
// Example:
//   auto [st, err] = storage::OpenFile("/w/db", /*readOnly=*/false);
//   if (err) return err;                       // e.g. another process holds the folder
//   auto [w, cerr] = st->Create({storage::FileTypeManifest, 5});
//   ... w->Write(...); w->Sync(); w->Close();
//   err = st->SetMeta({storage::FileTypeManifest, 5});   // CURRENT now names it
//   auto [fd, merr] = st->GetMeta();                     // MANIFEST-000005
//   st->Log("db@open opening");
//   err = st->Close();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/storage/file_desc.h"
#include "platform/error.h"
#include "platform/io.h"

namespace leveldb::storage {

// The in-process lock of a storage (one holder at a time for a writable storage).
class Locker {
 public:
  virtual ~Locker() = default;
  // Releases the lock if it is still the storage's current one; later calls do nothing.
  // Destroying a Locker unlocks it too.
  virtual void Unlock() = 0;
};

// A store file opened for reading. Not safe for concurrent Read calls; ReadAt may be called
// from several threads at once. Usable after the storage is closed.
class Reader : public platform::Reader {
 public:
  // Reads up to n bytes at offset; a short count comes with platform::ErrEOF.
  virtual platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t offset) = 0;
  // The file's length in bytes. The default finds it with ReadAt probes (about twice the
  // bits of the length in one-byte reads); a file storage asks the system.
  virtual platform::Result<int64_t> Size();
  // Closes the file; a second close gives ErrClosed. Errors are also logged.
  [[nodiscard]] virtual platform::Error Close() = 0;
};

// A store file opened for writing (created or truncated).
class Writer : public platform::Writer {
 public:
  // Flushes the file to stable storage.
  [[nodiscard]] virtual platform::Error Sync() = 0;
  // Closes the file; a second close gives ErrClosed. Errors are also logged.
  [[nodiscard]] virtual platform::Error Close() = 0;
};

// The store's folder. Every operation is safe to call from several threads. After Close
// every operation gives ErrClosed, except closing files opened earlier.
class Storage {
 public:
  virtual ~Storage() = default;

  // Takes the in-process lock: ErrLocked while another Locker holds it. A read-only
  // storage hands out locks that guard nothing.
  virtual platform::Result<std::unique_ptr<Locker>> Lock() = 0;

  // Appends one time-stamped line to LOG. Never fails; does nothing when read-only.
  virtual void Log(std::string_view text) = 0;

  // Makes CURRENT name fd, crash-safely (backup, durable pending file, replacing rename).
  // ErrInvalidFile for an invalid fd, errReadOnly when read-only. An error that wraps
  // ErrMetaNotDurable means the switch happened but may not survive a crash: the caller
  // must keep both the old and the new manifest.
  [[nodiscard]] virtual platform::Error SetMeta(FileDesc fd) = 0;

  // The file CURRENT names, resolving leftovers of an interrupted SetMeta and repairing
  // CURRENT when writable. A store without CURRENT gives the system's not-found error
  // (platform::IsNotExist); a damaged one a storage ErrCorrupted.
  virtual platform::Result<FileDesc> GetMeta() = 0;

  // Every store file whose type is in mask, in the folder's own order.
  virtual platform::Result<std::vector<FileDesc>> List(FileType mask) = 0;

  // Opens fd for reading (a table also under its older ".sst" name).
  virtual platform::Result<std::unique_ptr<Reader>> Open(FileDesc fd) = 0;

  // Creates or truncates fd for writing.
  virtual platform::Result<std::unique_ptr<Writer>> Create(FileDesc fd) = 0;

  // Removes fd (a table also under its older name).
  [[nodiscard]] virtual platform::Error Remove(FileDesc fd) = 0;

  // Flushes the folder itself to stable storage, so that files created in it (and renames
  // and removals) survive a crash. A storage without a folder of its own has nothing to
  // flush; wrappers pass the call on.
  [[nodiscard]] virtual platform::Error SyncDir() { return {}; }

  // Sets fd aside, durably, into the subfolder "lost" of the store's folder (made when
  // missing), where the store never looks again: for a file that may hold data the store
  // can no longer place, and must not delete. Returns the file's new path. A file of that
  // name already there is kept; the newcomer gets a numbered suffix. ErrNotSupported for
  // a storage without folders, errReadOnly when read-only.
  virtual platform::Result<std::string> MoveToLost(FileDesc fd) { return {{}, ErrNotSupported}; }

  // Closes LOG and releases the folder lock; ErrClosed the second time.
  [[nodiscard]] virtual platform::Error Close() = 0;
};

// Opens a storage on the folder path, creating it (0755, with parents) when missing and
// writable, and taking the folder lock: a writable storage excludes every other opener of
// the folder, in this process or another; read-only ones share with each other.
platform::Result<std::shared_ptr<Storage>> OpenFile(const std::string& path, bool readOnly);

}  // namespace leveldb::storage

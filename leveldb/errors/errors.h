// leveldb/errors/errors.h — the error kinds shared by every part of the store.
//
//   platform::Error err = errors::NewErrCorrupted(fd, platform::NewError("bad block"));
//   errors::IsCorrupted(err);           // true
//   err.Is(errors::ErrNotFound);        // false
#pragma once

#include <vector>

#include "leveldb/storage/file_desc.h"
#include "platform/error.h"

namespace leveldb::errors {

extern const platform::Error ErrNotFound;     // "leveldb: not found"
extern const platform::Error ErrReleased;     // "leveldb: resource already relesed" (sic)
extern const platform::Error ErrHasReleaser;  // "leveldb: releaser already defined"
// The store, or the part of it asked (the table operations, a version), is closed.
extern const platform::Error ErrClosed;       // "leveldb: closed"

// Damage found in stored data. Text: the inner error's text, followed by " [file=<name>]"
// when Fd is not zero. `Fd` is mutable so that SetFd can name the file once it is known.
struct ErrCorrupted : platform::ErrorBase {
  ErrCorrupted(storage::FileDesc fd, platform::Error err) : Fd(fd), Err(std::move(err)) {}
  std::string message() const override;
  platform::Error cause() const override { return Err; }
  mutable storage::FileDesc Fd;
  platform::Error Err;
};

// Files the manifest names but the folder lacks. Text: "file missing".
struct ErrMissingFiles : platform::ErrorBase {
  explicit ErrMissingFiles(std::vector<storage::FileDesc> fds) : Fds(std::move(fds)) {}
  std::string message() const override { return "file missing"; }
  std::vector<storage::FileDesc> Fds;
};

// A plain error with the given text.
platform::Error New(std::string text);

// Makes an ErrCorrupted around err, naming fd (zero fd: no file).
platform::Error NewErrCorrupted(storage::FileDesc fd, platform::Error err);

// When err itself is an ErrCorrupted of this package, sets its Fd and returns err;
// any other error is returned unchanged.
platform::Error SetFd(platform::Error err, storage::FileDesc fd);

// True when err or its chain holds an ErrCorrupted of this package or of storage.
bool IsCorrupted(const platform::Error& err);

}  // namespace leveldb::errors

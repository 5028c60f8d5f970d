// leveldb/errors/errors.cc — the store's shared error kinds.
#include "leveldb/errors/errors.h"

#include "platform/format.h"

namespace leveldb::errors {

const platform::Error ErrNotFound = platform::NewError("leveldb: not found");
const platform::Error ErrReleased = platform::NewError("leveldb: resource already relesed");
const platform::Error ErrHasReleaser = platform::NewError("leveldb: releaser already defined");
const platform::Error ErrClosed = platform::NewError("leveldb: closed");

std::string ErrCorrupted::message() const {
  // A zero Fd means no file is known, so the inner text stands alone: "bad block" gains "
  // [file=000007.ldb]" only once Fd names table 7.
  if (Fd.Zero()) return Err.message();
  return platform::Sprintf("%v [file=%v]", Err, Fd);
}

platform::Error New(std::string text) { return platform::NewError(std::move(text)); }

platform::Error NewErrCorrupted(storage::FileDesc fd, platform::Error err) {
  return platform::MakeError<ErrCorrupted>(fd, std::move(err));
}

platform::Error SetFd(platform::Error err, storage::FileDesc fd) {
  // Only the outermost error is tested, so corruption inside a wrap keeps its Fd. The write lands
  // in the shared error object, so other handles to it show the new file too.
  if (auto* c = dynamic_cast<const ErrCorrupted*>(err.get())) c->Fd = fd;
  return err;
}

bool IsCorrupted(const platform::Error& err) {
  // Unlike SetFd, As also searches the wrapped causes. An empty error gives false.
  return err.As<ErrCorrupted>() != nullptr || err.As<storage::ErrCorrupted>() != nullptr;
}

}  // namespace leveldb::errors

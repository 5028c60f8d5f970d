// leveldb/iterator/releaser.cc — the release state shared by every iterator.
#include "leveldb/iterator/releaser.h"

#include "leveldb/errors/errors.h"
#include "platform/panic.h"

namespace leveldb::iterator {

void BasicReleaser::Release() {
  if (released_) return;
  if (releaser_) {
    // Forget it before running it, so that a releaser that releases us again is harmless.
    auto r = std::move(releaser_);
    releaser_.reset();
    r->Release();
  }
  released_ = true;
}

void BasicReleaser::SetReleaser(std::shared_ptr<Releaser> r) {
  if (released_) platform::Panic(errors::ErrReleased.message());
  if (releaser_ && r) platform::Panic(errors::ErrHasReleaser.message());
  releaser_ = std::move(r);
}

}  // namespace leveldb::iterator

// leveldb/iterator/releaser.h — releasable resources and the key range of iterators.
//
// A `Releaser` frees something once its holder is done with it. Iterators embed a
// `BasicReleaser`, which lets their creator attach one more releaser (for example the
// cache handle of the block an iterator walks) that runs exactly once, when the iterator
// is released.
//
// Example:
//   iterator::BasicReleaser r;
//   r.SetReleaser(std::make_shared<HandleReleaser>(handle));
//   r.Release();    // runs HandleReleaser::Release once
//   r.Release();    // does nothing
//   r.Released();   // true
//
//   iterator::Range rg{"b", "d"};   // keys from "b" (inclusive) up to "d" (exclusive)
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace leveldb::iterator {

// Something that frees resources when its holder lets go of it.
class Releaser {
 public:
  virtual ~Releaser() = default;
  // Frees the resources. Implementations say whether a second call is allowed.
  virtual void Release() = 0;
};

// A releaser that does nothing.
class NoopReleaser final : public Releaser {
 public:
  void Release() override {}
};

// The release state that iterators embed: an optional attached releaser and a flag.
// Not safe for concurrent use (an iterator belongs to one task at a time).
class BasicReleaser {
 public:
  // True once Release has run.
  bool Released() const { return released_; }

  // The first call runs and forgets the attached releaser (if any) and marks the state
  // released; later calls do nothing.
  void Release();

  // Attaches r, to run at Release; a null r detaches the current one. Calling it after
  // Release (ErrReleased), or attaching a second non-null releaser while one is attached
  // (ErrHasReleaser), is a programming error that stops the process.
  void SetReleaser(std::shared_ptr<Releaser> r);

 private:
  std::shared_ptr<Releaser> releaser_;
  bool released_ = false;
};

// The keys an iterator is limited to: from Start (inclusive; absent: from the first key)
// up to Limit (exclusive; absent: to the end).
struct Range {
  std::optional<std::string> Start;
  std::optional<std::string> Limit;
};

}  // namespace leveldb::iterator

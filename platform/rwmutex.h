// platform/rwmutex.h — a read/write lock whose read side a thread may take again while it
// already holds the lock.
//
// `RWMutex` separates many readers from one writer and prefers writers: once a writer
// waits, threads that do not hold the lock yet queue behind it, so a steady stream of
// readers cannot starve it. A thread that already holds the lock (for reading or for
// writing) takes it for reading again at once, without waiting, even while a writer
// waits. That is what lets code that holds the read lock call, through callbacks it does
// not control, into code that takes the same read lock (a cache whose eviction policy
// releases handles inside a lookup).
//
// Taking and dropping the read side while no writer holds or waits for the lock is one
// atomic operation on a shared word, with no mutex: the store's caches take it several
// times per lookup.
//
// The nesting depth is counted per thread: a lock must be released by the thread that took
// it. Taking the write lock while holding the read lock would wait forever and stops the
// process instead.
//
// Example:
//   platform::RWMutex mu;
//   {
//     std::shared_lock outer(mu);
//     std::shared_lock inner(mu);   // same thread: no waiting, even with a writer queued
//   }
//   std::unique_lock writer(mu);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>  // std::shared_lock works with RWMutex

namespace platform {

class RWMutex {
 public:
  RWMutex() = default;
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  // Takes the lock for reading: at once when this thread already holds it in either mode,
  // else once no writer holds it or waits for it.
  void lock_shared();
  // Drops one read acquisition of this thread.
  void unlock_shared();
  // Takes the lock for writing, waiting for every reader to leave. Stops the process when
  // this thread holds it already.
  void lock();
  void unlock();

  // Number of threads waiting for the write lock; for tests that need a writer to be
  // queued before they go on.
  int WaitingWriters() const;

 private:
  // state_: the number of threads holding the lock for reading (outermost acquisitions)
  // plus kBlocked while a writer holds the lock or waits for it. kBlocked changes only
  // under mu_; readers take and drop their count with atomic operations alone while it is
  // clear, and wait on readerCv_ while it is set.
  static constexpr uint32_t kBlocked = uint32_t{1} << 31;

  mutable std::mutex mu_;
  std::condition_variable readerCv_, writerCv_;
  std::atomic<uint32_t> state_{0};
  int waitingWriters_ = 0;  // threads inside lock(), not yet holding it; guarded by mu_
  bool writer_ = false;     // a thread holds the lock for writing; guarded by mu_
};

}  // namespace platform

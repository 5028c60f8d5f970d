// platform/thread_annotations.h — lock rules the compiler checks: state marked GUARDED_BY a
// mutex may only be touched while it is held, and functions marked REQUIRES may only be
// called with it held. Clang checks them (-Wthread-safety, on in every clang build of the
// project: the fuzz build); other compilers read the marks as nothing.
//
// libstdc++'s std::mutex carries no marks, so guarded state uses `Mutex` and `MutexLock`.
//
// Example:
//   platform::Mutex mu;
//   std::list<int> items GUARDED_BY(mu);
//   void add(int v) {
//     platform::MutexLock lk(mu);
//     items.push_back(v);          // without lk: a compile error under clang
//   }
#pragma once

#include <mutex>

#if defined(__clang__)
#define TS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TS_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TS_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) TS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace platform {

// A std::mutex the thread-safety analysis knows.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace platform

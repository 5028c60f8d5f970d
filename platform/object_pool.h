// platform/object_pool.h — a free list of reusable objects (compressors, scratch buffers)
// shared by every thread of the process.
//
// A thread takes an object for one piece of work and gives it back, so threads work side
// by side and each object is used by one thread at a time. Objects belong to the pool, not
// to a thread: none is made or destroyed when a thread starts or ends (thread-local objects
// with destructors are not safe on every system this program runs on).
//
// Example:
//   static platform::ObjectPool<Deflater> pool([] { return std::make_unique<Deflater>(5); });
//   auto d = pool.Take();          // given back when d goes
//   d->Compress(...);
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

template <class T>
class ObjectPool {
 public:
  explicit ObjectPool(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}
  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // An object taken from the pool until the lease goes.
  class Lease {
   public:
    Lease(ObjectPool* p, std::unique_ptr<T> v) : p_(p), v_(std::move(v)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { p_->put(std::move(v_)); }
    T& operator*() const { return *v_; }
    T* operator->() const { return v_.get(); }

   private:
    ObjectPool* p_;
    std::unique_ptr<T> v_;
  };

  // One given back earlier, or a new one.
  Lease Take() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        std::unique_ptr<T> v = std::move(free_.back());
        free_.pop_back();
        return Lease(this, std::move(v));
      }
    }
    return Lease(this, make_());
  }

 private:
  void put(std::unique_ptr<T> v) {
    std::lock_guard lk(mu_);
    free_.push_back(std::move(v));
  }

  std::function<std::unique_ptr<T>()> make_;
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace platform

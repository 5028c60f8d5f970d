// platform/workers.cc — the helper threads behind ParallelFor.
#include "platform/workers.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/chan.h"

namespace platform {
namespace {

// One ParallelFor call: its pieces and who is still working on them. It lives on the
// caller's stack until every helper that took it has said Done.
struct job {
  size_t n;
  const std::function<void(size_t)>* fn;
  std::atomic<size_t> next{0};
  WaitGroup helpers;

  void work() {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      (*fn)(i);
    }
  }
};

class pool {
 public:
  explicit pool(size_t size) {
    for (size_t i = 0; i < size; i++) {
      std::thread([this] {
        while (auto j = jobs.Recv()) {
          (*j)->work();
          (*j)->helpers.Done();
        }
      }).detach();
    }
  }
  // A hand-over queue: a send succeeds only when a helper is waiting for work.
  Chan<job*> jobs{0};
};

pool& helpers() {
  // Never destroyed: its threads wait on it until the process ends.
  static pool* p = new pool(ParallelHelpers());
  return *p;
}

}  // namespace

size_t ParallelHelpers() {
  static const size_t n = [] {
    size_t hw = std::thread::hardware_concurrency();
    return std::min<size_t>(hw > 1 ? hw - 1 : 0, 7);
  }();
  return n;
}

void ParallelFor(size_t n, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  job j;
  j.n = n;
  j.fn = &fn;
  if (n > 1 && ParallelHelpers() > 0) {
    pool& p = helpers();
    for (size_t k = 0; k < std::min(n - 1, ParallelHelpers()); k++) {
      job* jp = &j;
      j.helpers.Add(1);
      if (!p.jobs.TrySend(jp)) {  // nobody idle: the rest stays with this thread
        j.helpers.Done();
        break;
      }
    }
  }
  j.work();
  j.helpers.Wait();
}

}  // namespace platform

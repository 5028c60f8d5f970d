// platform/chan.cc — the shared lock of the queues, Select and WaitGroup.
#include "platform/chan.h"

#include "platform/panic.h"

namespace platform {

namespace detail {
std::mutex& chanMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace detail

int Select::Wait() {
  std::unique_lock lk(detail::chanMutex());
  for (size_t i = 0; i < branches_.size(); i++) {
    if (branches_[i]->tryNow()) {
      lk.unlock();
      branches_[i]->finish(false);
      return int(i);
    }
  }
  if (onDefault_) {
    lk.unlock();
    onDefault_();
    return -1;
  }
  detail::Waiter w;
  // The lock is held from the tries above until the wait releases it, so no partner can slip in
  // unseen before these entries exist.
  for (size_t i = 0; i < branches_.size(); i++) branches_[i]->enqueue(&w, int(i));
  bool fired;
  if (timeout_) {
    // At the deadline the predicate decides, so a branch completed just before the lock is retaken
    // counts as fired, not timed out.
    fired = w.cv.wait_for(lk, *timeout_, [&] { return w.done; });
  } else {
    w.cv.wait(lk, [&] { return w.done; });
    fired = true;
  }
  if (!fired) w.done = true;  // nobody may complete a branch of ours from now on
  // w lives on this stack frame, so entries in the other branches' queues must go before the lock
  // is released.
  for (auto& b : branches_) b->dequeue(&w);
  lk.unlock();
  if (!fired) {
    if (onTimeout_) onTimeout_();
    return -1;
  }
  branches_[size_t(w.fired)]->finish(w.closed);
  return w.fired;
}

void WaitGroup::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
  if (count_ < 0) Panic("BUG: negative WaitGroup counter");
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ == 0; });
}

}  // namespace platform

// platform/chan.h — queues between background tasks, waiting on the first of several
// queue operations, close signals and wait counters.
//
// `Chan<T>` is a queue of a fixed capacity (0 or 1 in the store, any size works). With
// capacity 0 a send completes only when a receiver takes the value (a hand-over); with
// capacity n a send completes at once while fewer than n values are queued. `Close` wakes
// every waiter: receivers drain what is queued and then get nothing, senders fail.
//
// `Select` waits for the first ready one of several receive and send operations, with an
// optional timeout or a default branch; exactly one branch runs, after the internal lock
// is released, so a branch may use any queue.
//
// `Signal` is a close signal (a queue nobody sends on): `Close` wakes every waiter, and a
// select can wait on it. `WaitGroup` counts running tasks.
//
// Example:
//   platform::Chan<int> jobs(0);
//   platform::Signal closing;
//   std::thread worker([&] {
//     for (;;) {
//       bool stop = false;
//       platform::Select()
//           .Recv(jobs, [&](std::optional<int> j) { if (j) run(*j); })
//           .Recv(closing.chan(), [&](auto) { stop = true; })
//           .Wait();
//       if (stop) return;
//     }
//   });
//   jobs.Send(42);   // returns once the worker has taken it
//   closing.Close();
//   worker.join();
//
// All queues share one process-wide lock, held only for the few instructions of each
// operation; waiters sleep on a condition variable of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

namespace detail {

// The process-wide lock behind every queue.
std::mutex& chanMutex();

// One blocked operation or select. `done` turns true once one of its branches completed
// (or was woken by a close); `fired` tells which.
struct Waiter {
  std::condition_variable cv;
  bool done = false;
  int fired = -1;
  bool closed = false;  // the fired branch was completed by Close rather than a partner
};

// A waiter's entry in a queue's list: which branch, and where the value lives (the value
// to send for a sender, the optional to fill for a receiver).
struct Waiting {
  Waiter* w;
  int branch;
  void* slot;
};

// Removes and returns the first entry whose waiter has not completed yet.
inline std::optional<Waiting> popReady(std::deque<Waiting>& q) {
  while (!q.empty()) {
    Waiting x = q.front();
    q.pop_front();
    if (!x.w->done) return x;
  }
  return std::nullopt;
}

inline void removeWaiter(std::deque<Waiting>& q, const Waiter* w) {
  for (auto it = q.begin(); it != q.end();) {
    if (it->w == w) it = q.erase(it);
    else ++it;
  }
}

inline void complete(const Waiting& x, bool closed) {
  x.w->done = true;
  x.w->fired = x.branch;
  x.w->closed = closed;
  x.w->cv.notify_one();
}

}  // namespace detail

class Select;

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Sends v, waiting for room (or for a receiver, with capacity 0). False when the queue
  // is closed (before or while waiting); the value is then dropped.
  bool Send(T v) {
    std::unique_lock lk(detail::chanMutex());
    if (trySendLocked(v)) return true;
    if (closed_) return false;
    detail::Waiter w;
    sendq_.push_back({&w, 0, &v});
    w.cv.wait(lk, [&] { return w.done; });
    return !w.closed;
  }

  // Sends v only if that can be done without waiting. True when sent (v is moved from).
  bool TrySend(T& v) {
    std::lock_guard lk(detail::chanMutex());
    return trySendLocked(v);
  }

  // Receives the next value, waiting for one. Empty once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock lk(detail::chanMutex());
    std::optional<T> out;
    if (tryRecvLocked(out)) return out;
    detail::Waiter w;
    recvq_.push_back({&w, 0, &out});
    w.cv.wait(lk, [&] { return w.done; });
    return out;
  }

  // Receives without waiting. Ready (true) when a value was taken into `out` or the queue
  // is closed and drained (`out` empty); false when it would have to wait.
  bool TryRecv(std::optional<T>& out) {
    std::lock_guard lk(detail::chanMutex());
    return tryRecvLocked(out);
  }

  // Closes the queue: waiting receivers wake with nothing (after the queued values are
  // taken by later receives), waiting senders fail. Closing twice is harmless.
  void Close() {
    std::lock_guard lk(detail::chanMutex());
    if (closed_) return;
    closed_ = true;
    while (auto x = detail::popReady(recvq_)) detail::complete(*x, true);
    while (auto x = detail::popReady(sendq_)) detail::complete(*x, true);
  }

  bool Closed() const {
    std::lock_guard lk(detail::chanMutex());
    return closed_;
  }

  // Number of values queued.
  size_t Len() const {
    std::lock_guard lk(detail::chanMutex());
    return buf_.size();
  }

  size_t Cap() const { return cap_; }

 private:
  friend class Select;

  // Both below run under the process-wide lock.
  bool trySendLocked(T& v) {
    if (closed_) return false;
    if (auto r = detail::popReady(recvq_)) {
      *static_cast<std::optional<T>*>(r->slot) = std::move(v);
      detail::complete(*r, false);
      return true;
    }
    if (buf_.size() < cap_) {
      buf_.push_back(std::move(v));
      return true;
    }
    return false;
  }

  bool tryRecvLocked(std::optional<T>& out) {
    if (!buf_.empty()) {
      out = std::move(buf_.front());
      buf_.pop_front();
      // Room appeared: move one waiting sender's value into the queue.
      if (auto s = detail::popReady(sendq_)) {
        buf_.push_back(std::move(*static_cast<T*>(s->slot)));
        detail::complete(*s, false);
      }
      return true;
    }
    if (auto s = detail::popReady(sendq_)) {
      out = std::move(*static_cast<T*>(s->slot));
      detail::complete(*s, false);
      return true;
    }
    if (closed_) {
      out.reset();
      return true;
    }
    return false;
  }

  size_t cap_;
  bool closed_ = false;
  std::deque<T> buf_;
  std::deque<detail::Waiting> recvq_, sendq_;
};

// A close signal: Close wakes everyone waiting on it, now and later.
class Signal {
 public:
  struct Unit {};
  void Close() { ch_.Close(); }
  bool Closed() const { return ch_.Closed(); }
  void Wait() { (void)ch_.Recv(); }
  // The queue to wait on inside a Select (its receive fires, empty, once closed).
  Chan<Unit>& chan() { return ch_; }

 private:
  Chan<Unit> ch_{0};
};

// Waits for the first ready one of several queue operations. Build it with Recv / Send
// branches, optionally Timeout or Default, then call Wait once. Among branches ready at
// the same time the first listed wins.
class Select {
 public:
  // A receive branch: fn gets the value, or nothing when the queue is closed and drained.
  template <class T, class F>
  Select& Recv(Chan<T>& ch, F fn) {
    auto b = std::make_unique<RecvBranch<T>>(ch);
    b->fn = std::move(fn);
    branches_.push_back(std::move(b));
    return *this;
  }

  // A send branch: fn(true) after v was sent, fn(false) when the queue was closed.
  template <class T, class F>
  Select& Send(Chan<T>& ch, T v, F fn) {
    auto b = std::make_unique<SendBranch<T>>(ch, std::move(v));
    b->fn = std::move(fn);
    branches_.push_back(std::move(b));
    return *this;
  }

  // Runs fn when no branch became ready within d.
  template <class Rep, class Period, class F>
  Select& Timeout(std::chrono::duration<Rep, Period> d, F fn) {
    timeout_ = std::chrono::duration_cast<std::chrono::nanoseconds>(d);
    onTimeout_ = std::move(fn);
    return *this;
  }

  // Runs fn at once when no branch is ready now (a non-blocking select).
  template <class F>
  Select& Default(F fn) {
    onDefault_ = std::move(fn);
    return *this;
  }

  // Waits and runs exactly one branch. Returns the index of the branch that ran (in the
  // order added), or -1 for the timeout or default branch.
  int Wait();

 private:
  struct Branch {
    virtual ~Branch() = default;
    virtual bool tryNow() = 0;                     // under the lock
    virtual void enqueue(detail::Waiter* w, int i) = 0;  // under the lock
    virtual void dequeue(detail::Waiter* w) = 0;   // under the lock
    virtual void finish(bool closed) = 0;          // after the lock is released
  };

  template <class T>
  struct RecvBranch : Branch {
    explicit RecvBranch(Chan<T>& c) : ch(c) {}
    bool tryNow() override { return ch.tryRecvLocked(out); }
    void enqueue(detail::Waiter* w, int i) override { ch.recvq_.push_back({w, i, &out}); }
    void dequeue(detail::Waiter* w) override { detail::removeWaiter(ch.recvq_, w); }
    void finish(bool) override { fn(std::move(out)); }
    Chan<T>& ch;
    std::optional<T> out;
    std::function<void(std::optional<T>)> fn;
  };

  template <class T>
  struct SendBranch : Branch {
    SendBranch(Chan<T>& c, T v) : ch(c), value(std::move(v)) {}
    bool tryNow() override {
      if (ch.closed_) {
        closedNow = true;
        return true;
      }
      return ch.trySendLocked(value);
    }
    void enqueue(detail::Waiter* w, int i) override { ch.sendq_.push_back({w, i, &value}); }
    void dequeue(detail::Waiter* w) override { detail::removeWaiter(ch.sendq_, w); }
    void finish(bool closed) override { fn(!(closed || closedNow)); }
    Chan<T>& ch;
    T value;
    bool closedNow = false;
    std::function<void(bool)> fn;
  };

  std::vector<std::unique_ptr<Branch>> branches_;
  std::optional<std::chrono::nanoseconds> timeout_;
  std::function<void()> onTimeout_;
  std::function<void()> onDefault_;
};

// Counts running tasks: Add before starting one, Done when it ends, Wait until none runs.
class WaitGroup {
 public:
  // Adds n (which may be negative) to the counter and wakes the waiters when it reaches
  // zero. A counter below zero means more Done than Add, a bug of the caller: it panics.
  void Add(int n = 1);
  void Done() { Add(-1); }
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  long count_ = 0;
};

}  // namespace platform

// studio/jobs.cc — job state and its change notifications (see jobs.h).
#include "studio/jobs.h"

#include "platform/format.h"

namespace studio {

Job::Job(std::string id, std::string world)
    : id_(std::move(id)), world_(std::move(world)), changed_(std::make_shared<platform::Signal>()) {
  // Copied from the members, because the constructor's parameters have already been moved from.
  s_.id = id_;
  s_.world = world_;
}

template <class F>
void Job::change(F fn) {
  std::shared_ptr<platform::Signal> old;
  {
    std::lock_guard<std::mutex> l(mu_);
    // A finished job is frozen: a late AddLine or a second Finish changes nothing and wakes
    // nobody.
    if (s_.state != JobState::Running) return;
    fn();
    s_.version++;
    old = std::exchange(changed_, std::make_shared<platform::Signal>());
  }
  // Closed after mu_ is released, so woken waiters can take the lock in Snapshot without
  // contending with this thread.
  old->Close();
}

void Job::AddLine(std::string line) {
  change([&] { s_.lines.push_back(std::move(line)); });
}
void Job::SetTotal(int total) {
  change([&] { s_.total = total; });
}
void Job::MapDone(int64_t id) {
  change([&] {
    s_.done++;
    s_.maps.push_back(id);
  });
}
void Job::SetBackup(std::string backupId) {
  change([&] { s_.backup = std::move(backupId); });
}
void Job::Finish(bool ok) {
  change([&] { s_.state = ok ? JobState::Done : JobState::Failed; });
}

JobSnapshot Job::Snapshot() const {
  std::lock_guard<std::mutex> l(mu_);
  return s_;
}

bool Job::Finished() const {
  std::lock_guard<std::mutex> l(mu_);
  return s_.state != JobState::Running;
}

JobSnapshot Job::WaitChange(uint64_t seen, std::chrono::milliseconds timeout, platform::Signal& stopping) const {
  std::shared_ptr<platform::Signal> sig;
  {
    std::lock_guard<std::mutex> l(mu_);
    // With seen 3, version 4 returns at once and version 3 waits; a finished job never waits. The
    // signal is taken under the same lock as this check, so a change made just after unlocking
    // closes that very signal and no wake-up is lost.
    if (s_.version > seen || s_.state != JobState::Running) return s_;
    sig = changed_;
  }
  platform::Select()
      .Recv(sig->chan(), [](auto) {})
      .Recv(stopping.chan(), [](auto) {})
      .Timeout(timeout, [] {})
      .Wait();
  // Read afresh: several changes may have merged into one wake-up, and after a timeout the version
  // may still equal seen.
  return Snapshot();
}

std::pair<std::shared_ptr<Job>, std::shared_ptr<Job>> Jobs::Start(const std::string& worldId) {
  std::lock_guard<std::mutex> l(mu_);
  // A job that has finished no longer writes to its world, although its thread may not
  // have let go of it yet: a client that saw it end may go on at once.
  if (auto it = running_.find(worldId); it != running_.end() && !it->second->Finished()) return {nullptr, it->second};
  auto job = std::make_shared<Job>(platform::Sprintf("%d", next_++), worldId);
  byId_[job->id()] = job;
  // Replaces the entry of a finished job that has not been released yet.
  running_[worldId] = job;
  return {job, nullptr};
}

void Jobs::Release(const std::shared_ptr<Job>& job) {
  std::lock_guard<std::mutex> l(mu_);
  // Compares the job itself, not just the world, so a late Release by a finished job cannot free a
  // world that a newer job has taken. byId_ is left alone, so Find still returns the job.
  if (auto it = running_.find(job->world()); it != running_.end() && it->second == job) running_.erase(it);
}

std::shared_ptr<Job> Jobs::Find(const std::string& id) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

std::shared_ptr<Job> Jobs::RunningOn(const std::string& worldId) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = running_.find(worldId);
  // Finished takes the job's mutex while this one is held, so code holding a job's mutex must not
  // call into Jobs.
  return it == running_.end() || it->second->Finished() ? nullptr : it->second;  // as in Start
}

}  // namespace studio

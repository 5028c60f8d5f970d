// studio/jobs.h — long work (a backup, a stamp, a restore) as jobs whose progress the page
// follows.
//
// A `Job` is written by the one task that runs it and read by any number of requests: its
// lines (what the work printed), the maps done and in all, the new map ids, the backup's id
// and its state. Every change wakes the readers waiting in `WaitChange`, which is what the
// event stream of a job is made of. `Jobs` hands out job ids and remembers which world
// each running job writes to, so that only one job writes to a world at a time.
//
// Example:
//   auto [job, busy] = jobs.Start(worldId);
//   if (!job) return refuse(busy);                 // another job writes to this world
//   std::thread([job] { job->AddLine("..."); job->Finish(true); }).detach();
//   ...
//   uint64_t seen = 0;
//   for (;;) { auto s = job->WaitChange(seen, 15s, stopping); ... }
//
// Threads: every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/chan.h"

namespace studio {

enum class JobState { Running, Done, Failed };

// What a job looks like at one moment.
struct JobSnapshot {
  std::string id;
  std::string world;  // the world id it writes to
  JobState state = JobState::Running;
  std::vector<std::string> lines;
  int done = 0;
  int total = 0;
  std::vector<int64_t> maps;
  std::optional<std::string> backup;
  uint64_t version = 0;  // grows with every change
};

class Job {
 public:
  Job(std::string id, std::string world);

  const std::string& id() const { return id_; }
  const std::string& world() const { return world_; }

  void AddLine(std::string line);
  void SetTotal(int total);
  // One more map written, with its id.
  void MapDone(int64_t id);
  void SetBackup(std::string backupId);
  // Ends the job: Done when ok, else Failed. Later changes are ignored.
  void Finish(bool ok);

  JobSnapshot Snapshot() const;
  bool Finished() const;

  // Waits until the job's version passes seen, the timeout passes, or stopping closes, and
  // returns the job as it then is.
  JobSnapshot WaitChange(uint64_t seen, std::chrono::milliseconds timeout, platform::Signal& stopping) const;

 private:
  // Under mu_: applies fn to the state, bumps the version, wakes the waiters.
  template <class F>
  void change(F fn);

  const std::string id_, world_;
  mutable std::mutex mu_;
  JobSnapshot s_;
  // Closed and replaced on every change: a waiter waits on the one current when it looked.
  std::shared_ptr<platform::Signal> changed_;
};

class Jobs {
 public:
  // A new running job for world, or null and the running job that already writes to it.
  std::pair<std::shared_ptr<Job>, std::shared_ptr<Job>> Start(const std::string& worldId);
  // Marks the job's world free again (after Finish).
  void Release(const std::shared_ptr<Job>& job);
  std::shared_ptr<Job> Find(const std::string& id) const;
  // The running job on the world, or null. A finished job is no longer running, even
  // before Release.
  std::shared_ptr<Job> RunningOn(const std::string& worldId) const;

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::map<std::string, std::shared_ptr<Job>> byId_;
  std::map<std::string, std::shared_ptr<Job>> running_;  // by world id
};

}  // namespace studio

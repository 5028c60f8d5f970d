// leveldb/compaction/db_compaction.cc — the compaction tasks: commands and acknowledgements, the
// memory-table flush, the table-compaction loop, the transaction wrapper with its retries
// and back-off, serialised commits, and the task that holds the compaction error state.
#include "leveldb/db/db_impl.h"
#include "leveldb/session/session_record.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"
#include "platform/format.h"
#include "platform/panic.h"

namespace leveldb {

namespace {

// The exit signal: unwinds a compaction task to its top level; every transaction on the
// way reverts its partial output.
struct compactionExit {};

}  // namespace

void dbImpl::compactionExitTransact() { throw compactionExit{}; }

void dbImpl::cAuto::ack(platform::Error err) const {
  // The acknowledgement queue has room for one: a waiter that has gone never blocks us.
  if (ackC) ackC->TrySend(err);
}

void dbImpl::compTrigger(platform::Chan<cAuto>& q) {
  cAuto c;
  q.TrySend(c);  // dropped when the task is busy
}

platform::Error dbImpl::compTriggerWait(platform::Chan<cAuto>& q) {
  auto ack = std::make_shared<platform::Chan<platform::Error>>(1);
  platform::Error result;
  bool sent = false, done = false;
  platform::Select()
      .Send(q, cAuto{ack}, [&](bool ok) { sent = ok; })
      .Recv(compErrC,
            [&](std::optional<platform::Error> e) {
              result = e ? *e : errors::ErrClosed;
              done = true;
            })
      .Recv(closeC.chan(),
            [&](auto) {
              result = errors::ErrClosed;
              done = true;
            })
      .Wait();
  if (!done && !sent) result = errors::ErrClosed;
  if (!done && sent) {
    platform::Select()
        .Recv(*ack, [&](std::optional<platform::Error> e) { result = e ? *e : errors::ErrClosed; })
        .Recv(compErrC, [&](std::optional<platform::Error> e) { result = e ? *e : errors::ErrClosed; })
        .Recv(closeC.chan(), [&](auto) { result = errors::ErrClosed; })
        .Wait();
  }
  ack->Close();  // a late acknowledgement is dropped
  return result;
}

bool dbImpl::tableNeedCompaction() {
  auto v = s->version();
  bool need = v->needCompaction();
  v.release();
  return need;
}

bool dbImpl::resumeWrite() {
  auto v = s->version();
  bool resume = v->tLen(0) < s->o->GetWriteL0PauseTrigger();
  v.release();
  return resume;
}

void dbImpl::pauseCompaction(const std::shared_ptr<platform::Chan<int>>& resume) {
  bool closing = false;
  platform::Select()
      .Send(*resume, 0, [](bool) {})
      .Recv(closeC.chan(), [&](auto) { closing = true; })
      .Wait();
  if (closing) compactionExitTransact();
}

void dbImpl::compactionTransactFunc(const std::string& name, const std::function<platform::Error(int64_t& cnt)>& run,
                                const std::function<platform::Error()>& revert) {
  using namespace std::chrono_literals;
  const bool disableBackoff = s->o->GetDisableCompactionBackoff();
  // Only the table compaction's own steps may stand still for the memory-table flush while
  // they back off. Its commits may not: they hold compCommitLk, which the flush needs for
  // its own commit, so a pause there would never be resumed and every writer would hang.
  const bool tableTask = name.rfind("table", 0) == 0 && !name.ends_with("@commit");
  std::chrono::milliseconds backoff = 1s;
  int64_t lastCnt = 0;
  try {
    for (int n = 0;; n++) {
      if (isClosed()) {
        s->logf("%s exiting", name);
        compactionExitTransact();
      }
      if (n > 0) s->logf("%s retrying N·%d", name, n);
      int64_t cnt = 0;
      platform::Error err = run(cnt);
      if (err) s->logf("%s error I·%d %q", name, cnt, err.message());

      bool reported = false, closing = false, gotPer = false;
      platform::Error per;
      platform::Select()
          .Send(compErrSetC, err, [&](bool ok) { reported = ok; })
          .Recv(compPerErrC,
                [&](std::optional<platform::Error> e) {
                  gotPer = true;
                  per = e ? *e : errors::ErrClosed;
                })
          .Recv(closeC.chan(), [&](auto) { closing = true; })
          .Wait();
      if (gotPer && err) {
        s->logf("%s exiting (persistent error %q)", name, per.message());
        compactionExitTransact();
      }
      if (closing || (!reported && !gotPer)) {
        s->logf("%s exiting", name);
        compactionExitTransact();
      }
      if (!err) return;
      if (errors::IsCorrupted(err)) {
        s->logf("%s exiting (corruption detected)", name);
        compactionExitTransact();
      }
      if (!disableBackoff) {
        if (cnt > lastCnt) {
          backoff = 1s;
          lastCnt = cnt;
        }
        // While it waits, a failing table compaction still lets the memory-table flush
        // pause it: writers waiting for the flush must not starve behind this error.
        auto deadline = std::chrono::steady_clock::now() + backoff;
        for (;;) {
          auto left = deadline - std::chrono::steady_clock::now();
          if (left <= std::chrono::nanoseconds(0)) break;
          bool pausedNow = false;
          std::shared_ptr<platform::Chan<int>> resume;
          platform::Select sel;
          sel.Recv(closeC.chan(), [&](auto) { closing = true; });
          if (tableTask) {
            sel.Recv(tcompPauseC, [&](std::optional<std::shared_ptr<platform::Chan<int>>> r) {
              if (r) {
                resume = *r;
                pausedNow = true;
              }
            });
          }
          sel.Timeout(left, [] {}).Wait();
          if (closing) {
            s->logf("%s exiting", name);
            compactionExitTransact();
          }
          if (pausedNow) {
            pauseCompaction(resume);
            continue;
          }
          break;
        }
        if (backoff < 8s) backoff = 8s;
      }
    }
  } catch (const compactionExit&) {
    if (revert) {
      if (auto rerr = revert()) s->logf("%s revert error %q", name, rerr.message());
    }
    throw;
  }
}

platform::Error dbImpl::compactionCommit(const std::string& name, sessionRecord* rec) {
  std::lock_guard lk(compCommitLk);
  compactionTransactFunc(
      name + "@commit", [&](int64_t&) { return s->commit(rec, true); }, nullptr);
  return {};
}

void dbImpl::memCompaction() {
  memRef mdb = getFrozenMem();
  if (!mdb) return;
  s->logf("memdb@flush N·%d S·%s", mdb->mdb->Len(), shortenb(mdb->mdb->Size()));
  if (mdb->mdb->Len() == 0) {
    s->log("memdb@flush skipping");
    mdb.release();
    dropFrozenMem();
    return;
  }

  // Pause the table compaction so the flush gets the disk (and the commit lock) first.
  auto resume = std::make_shared<platform::Chan<int>>(0);
  bool paused = false, closing = false;
  platform::Select()
      .Send(tcompPauseC, resume, [&](bool ok) { paused = ok; })
      .Recv(compPerErrC, [&](auto) {})
      .Recv(closeC.chan(), [&](auto) { closing = true; })
      .Wait();
  if (closing) compactionExitTransact();
  if (!paused) resume->Close();

  sessionRecord rec;
  auto start = std::chrono::steady_clock::now();
  compactionTransactFunc(
      "memdb@flush",
      [&](int64_t&) {
        auto [level, err] = flushMemdb(&rec, mdb->mdb.get(), 0);
        return err;
      },
      [&]() -> platform::Error {
        platform::Error first;
        for (auto& t : rec.addedTables) {
          s->logf("memdb@flush revert @%d", t.num);
          if (auto err = s->stor->Remove({storage::FileTypeTable, t.num}); err && !first) first = err;
        }
        return first;
      });
  rec.setJournalNum(journalFd.Num);
  rec.setSeqNum(frozenSeq);
  compactionCommit("memdb", &rec).Ignore();  // it returns only on success
  s->logf("memdb@flush committed F·%d T·%v", rec.addedTables.size(),
          platform::FormatDuration(std::chrono::steady_clock::now() - start));
  mdb.release();
  dropFrozenMem();

  if (paused) {
    platform::Select()
        .Recv(*resume, [](auto) {})
        .Recv(closeC.chan(), [&](auto) { closing = true; })
        .Wait();
    resume->Close();
    if (closing) compactionExitTransact();
  }
  compTrigger(tcompCmdC);
}

void dbImpl::mCompaction() {
  std::optional<cAuto> x;
  try {
    for (;;) {
      bool done = false;
      platform::Select()
          .Recv(mcompCmdC, [&](std::optional<cAuto> c) { x = std::move(c); })
          .Recv(closeC.chan(), [&](auto) { done = true; })
          .Wait();
      if (done) break;
      if (!x) continue;
      memCompaction();
      x->ack({});
      x.reset();
    }
  } catch (const compactionExit&) {
  }
  if (x) x->ack(errors::ErrClosed);
  closeW.Done();
}

void dbImpl::tCompaction() {
  std::vector<cAuto> waitQ;
  std::optional<cAuto> x;
  auto ackAll = [&](platform::Error err) {
    for (auto& c : waitQ) c.ack(err);
    waitQ.clear();
  };
  // A command that waits for an answer gets it now when writes may go on, otherwise once
  // the compactions have caught up; a plain trigger needs none.
  auto ackOrQueue = [&] {
    if (x && x->ackC) {
      if (resumeWrite()) {
        x->ack({});
      } else {
        waitQ.push_back(*x);
      }
    }
    x.reset();
  };
  try {
    for (;;) {
      bool done = false;
      std::shared_ptr<platform::Chan<int>> pauseReq;
      bool need = tableNeedCompaction();
      platform::Select sel;
      sel.Recv(tcompCmdC, [&](std::optional<cAuto> c) { x = std::move(c); })
          .Recv(tcompPauseC,
                [&](std::optional<std::shared_ptr<platform::Chan<int>>> r) {
                  if (r) pauseReq = *r;
                })
          .Recv(closeC.chan(), [&](auto) { done = true; });
      if (need) {
        sel.Default([] {});
      } else {
        ackAll({});
      }
      sel.Wait();
      if (done) break;
      if (pauseReq) {
        pauseCompaction(pauseReq);
        continue;
      }
      if (need && !waitQ.empty() && resumeWrite()) ackAll({});
      ackOrQueue();
      if (need && !tableAutoCompaction()) {
        // Nothing could be picked although the version asks for it: wait for news
        // instead of spinning.
        platform::Select()
            .Recv(tcompCmdC, [&](std::optional<cAuto> c) { x = std::move(c); })
            .Recv(tcompPauseC,
                  [&](std::optional<std::shared_ptr<platform::Chan<int>>> r) {
                    if (r) pauseReq = *r;
                  })
            .Recv(closeC.chan(), [&](auto) { done = true; })
            .Wait();
        if (done) break;
        if (pauseReq) pauseCompaction(pauseReq);
        ackOrQueue();
      }
    }
  } catch (const compactionExit&) {
  }
  ackAll(errors::ErrClosed);
  if (x) x->ack(errors::ErrClosed);
  closeW.Done();
}

void dbImpl::compactionError() {
  enum { noError, transient, persistent } state = noError;
  platform::Error e;
  for (;;) {
    bool closing = false;
    std::optional<platform::Error> got;
    platform::Select sel;
    if (state == noError) {
      sel.Recv(compErrSetC, [&](std::optional<platform::Error> x) { got = std::move(x); });
    } else if (state == transient) {
      sel.Send(compErrC, e, [](bool) {});
      sel.Recv(compErrSetC, [&](std::optional<platform::Error> x) { got = std::move(x); });
    } else {
      sel.Send(compErrC, e, [](bool) {});
      sel.Send(compPerErrC, e, [](bool) {});
      sel.Send(writeLockC, 0, [&](bool ok) {
        if (ok) compWriteLocking = true;  // the write lock is ours for good
      });
    }
    sel.Recv(closeC.chan(), [&](auto) { closing = true; });
    sel.Wait();
    if (closing) {
      if (compWriteLocking) {
        std::optional<int> token;
        writeLockC.TryRecv(token);  // so that Close can take it
      }
      return;
    }
    if (!got) continue;
    if (!*got) {
      if (state == transient) state = noError;
      e = {};
      continue;
    }
    e = *got;
    state = (e.Is(ErrReadOnly) || errors::IsCorrupted(e)) ? persistent : transient;
  }
}

}  // namespace leveldb

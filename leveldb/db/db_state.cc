// leveldb/db/db_state.cc — the engine's memory tables: reference counting, the pool of one,
// rotation to a new table and journal, and dropping the frozen table once it is written out.
#include <chrono>

#include "leveldb/db/db_impl.h"
#include "leveldb/session/tables.h"
#include "platform/panic.h"

namespace leveldb {

void memDB::decref() {
  int32_t r = ref.fetch_sub(1) - 1;
  if (r > 0) return;
  if (r < 0) platform::Panic("negative memdb ref");
  // The last holder: a table of the standard size goes back to the pool, emptied.
  if (mdb && mdb->Capacity() == db->s->o->GetWriteBuffer()) {
    mdb->Reset();
    if (!db->isClosed()) db->memPool.TrySend(mdb);  // dropped when the pool is full or closed
  }
  delete this;
}

memDB* dbImpl::mpoolGet(int64_t n) {
  std::optional<std::unique_ptr<memdb::DB>> pooled;
  memPool.TryRecv(pooled);
  std::unique_ptr<memdb::DB> t;
  if (pooled && *pooled && (*pooled)->Capacity() >= n) {
    t = std::move(*pooled);
  } else {
    t = std::make_unique<memdb::DB>(s->icmp, std::max(s->o->GetWriteBuffer(), n));
  }
  return new memDB(this, std::move(t));
}

void dbImpl::mpoolDrain() {
  for (;;) {
    bool done = false;
    platform::Select()
        .Recv(closeC.chan(), [&](auto) { done = true; })
        .Timeout(std::chrono::seconds(30),
                 [&] {
                   std::optional<std::unique_ptr<memdb::DB>> t;
                   memPool.TryRecv(t);  // an idle store gives the storage back
                 })
        .Wait();
    if (done) {
      // Nothing is written any more: later offers are refused and the pooled table goes.
      memPool.Close();
      std::optional<std::unique_ptr<memdb::DB>> t;
      memPool.TryRecv(t);
      return;
    }
  }
}

platform::Result<memDB*> dbImpl::newMem(int64_t n) {
  // Only newMem sets a frozen table, and it runs under the write lock (or during the open):
  // once seen empty here, the frozen slot stays empty until the switch below.
  {
    platform::ReaderLock lk(memMu);
    if (frozenMem) return {nullptr, errHasFrozenMem};
  }
  // The journal in use is about to become the frozen one: everything buffered for it goes
  // out and is made durable before the next journal exists, so a crash never leaves a
  // newer journal beside an older one cut short. The journal is used under the write lock
  // only, as this is.
  if (journal) {
    platform::Error ferr = journal->Flush();
    if (!ferr && !s->o->GetNoSync()) ferr = journalWriter->Sync();
    if (ferr) return {nullptr, ferr};
  }
  storage::FileDesc fd{storage::FileTypeJournal, s->allocFileNum()};
  auto [w, err] = s->stor->Create(fd);
  if (err) {
    s->reuseFileNum(fd.Num);
    return {nullptr, err};
  }
  // The new journal's folder entry must be durable before a write synced into it is
  // acknowledged: a crash must not take the whole file away with what it holds.
  if (auto derr = s->stor->SyncDir()) {
    w->Close().Ignore();  // empty; the folder error is the one to report
    s->stor->Remove(fd).Ignore();
    s->reuseFileNum(fd.Num);
    return {nullptr, derr};
  }
  platform::WriterLock lk(memMu);
  if (!journal) {
    journal = std::make_unique<journal::Writer>(w.get());
  } else {
    // Nothing is buffered any more, so switching cannot fail on the old file.
    journal->Reset(w.get()).Ignore();
    journalWriter->Close().Ignore();  // synced above; a failed close loses nothing
    frozenJournalFd = journalFd;
  }
  journalWriter = std::move(w);
  journalFd = fd;
  frozenMem = mem;
  memDB* nm = mpoolGet(n);
  nm->incref();  // held through mem
  nm->incref();  // the caller's
  mem = nm;
  frozenSeq = seq.load();
  return {nm, {}};
}

std::pair<memRef, memRef> dbImpl::getMems() {
  platform::ReaderLock lk(memMu);
  memRef e, f;
  if (mem) {
    mem->incref();
    e = memRef(mem);
  } else if (!isClosed()) {
    platform::Panic("nil effective mem");
  }
  if (frozenMem) {
    frozenMem->incref();
    f = memRef(frozenMem);
  }
  return {std::move(e), std::move(f)};
}

memRef dbImpl::getEffectiveMem() {
  platform::ReaderLock lk(memMu);
  if (mem) {
    mem->incref();
    return memRef(mem);
  }
  if (!isClosed()) platform::Panic("nil effective mem");
  return {};
}

memRef dbImpl::getFrozenMem() {
  platform::ReaderLock lk(memMu);
  if (!frozenMem) return {};
  frozenMem->incref();
  return memRef(frozenMem);
}

void dbImpl::dropFrozenMem() {
  platform::WriterLock lk(memMu);
  if (!frozenJournalFd.Zero()) {
    if (auto err = s->stor->Remove(frozenJournalFd)) {
      s->logf("journal@remove removing @%d %q", frozenJournalFd.Num, err.message());
    } else {
      s->logf("journal@remove removed @%d", frozenJournalFd.Num);
    }
  }
  frozenJournalFd = {};
  memDB* f = std::exchange(frozenMem, nullptr);
  lk.unlock();
  if (f) f->decref();
}

void dbImpl::clearMems() {
  platform::WriterLock lk(memMu);
  memDB* e = std::exchange(mem, nullptr);
  memDB* f = std::exchange(frozenMem, nullptr);
  lk.unlock();
  // The engine's own references go; readers still holding a table keep it alive.
  if (e) e->decref();
  if (f) f->decref();
}

}  // namespace leveldb

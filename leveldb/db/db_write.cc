// leveldb/db/db_write.cc — the write path: the write lock, write merging, making room in the
// memory table (slowdown, pause, rotation), the journal record and read-only mode.
#include <thread>

#include "leveldb/db/db_impl.h"
#include "leveldb/key.h"
#include "platform/panic.h"

namespace leveldb {

namespace {

constexpr int64_t kMergeSmall = 128 << 10;  // merged records beside a small batch
constexpr int64_t kMergeLarge = 1 << 20;    // the most one journal record gathers

const platform::Error errSeqOverflow =
    platform::NewError("leveldb: sequence number overflow: the store has used every sequence number");

}  // namespace

platform::Error dbImpl::Put(std::string_view key, std::string_view value, const opt::WriteOptions* wo) {
  return putRec(keyTypeValue, key, value, wo);
}

platform::Error dbImpl::Delete(std::string_view key, const opt::WriteOptions* wo) {
  return putRec(keyTypeDelete, key, {}, wo);
}

void dbImpl::unlockWrite() {
  std::optional<int> token;
  writeLockC.TryRecv(token);
}

platform::Error dbImpl::putRec(keyType kt, std::string_view key, std::string_view value, const opt::WriteOptions* wo) {
  if (auto err = ok()) return err;
  const opt::WriteOptions& w = opt::OrZero(wo);
  bool merge = !w.GetNoWriteMerge() && !s->o->GetNoWriteMerge();
  bool sync = w.GetSync() && !s->o->GetNoSync();

  // A free lock is taken at once, as the select below would take it: its first branch, the
  // offer to merge, is never ready without waiting (a lock holder only takes offers that
  // already wait), and the lock's branch comes before the error and close branches. Most
  // puts find the lock free, and this spares them building the select.
  int token = 0;
  if (!writeLockC.TrySend(token)) {
    bool offerTaken = false, locked = false, closing = false;
    platform::Error perr;
    platform::Select sel;
    if (merge) sel.Send(writeMergeC, writeMerge{sync, kt, key, value}, [&](bool ok) { offerTaken = ok; });
    sel.Send(writeLockC, 0, [&](bool ok) { locked = ok; })
        .Recv(compPerErrC, [&](std::optional<platform::Error> e) { perr = e ? *e : errors::ErrClosed; })
        .Recv(closeC.chan(), [&](auto) { closing = true; })
        .Wait();
    if (offerTaken) {
      // The lock holder took our put: it answers whatever happens, and so we wait for the
      // answer (and, when merged, the acknowledgement) whatever happens.
      bool merged = writeMergedC.Recv().value_or(false);
      if (merged) return writeAckC.Recv().value_or(errors::ErrClosed);
      locked = true;  // the lock was passed to us
    }
    if (perr) return perr;
    if (closing || !locked) return errors::ErrClosed;
  }

  std::unique_ptr<Batch> b = batchPool_.Get();
  b->Reset();
  b->appendRec(kt, key, value);
  return writeLocked(std::move(b), merge, sync);
}

platform::Error dbImpl::writeLocked(std::unique_ptr<Batch> batch, bool merge, bool sync) {
  flushResult fr = flush(batch->internalLen);
  if (fr.err) {
    unlockWrite();
    batchPool_.Put(std::move(batch));
    return fr.err;
  }

  int merged = 0;
  bool overflow = false;
  if (merge) {
    int64_t limit = batch->internalLen > kMergeSmall ? kMergeLarge - batch->internalLen : kMergeSmall;
    limit = std::min(limit, fr.free - batch->internalLen);
    while (limit > 0) {
      std::optional<writeMerge> o;
      if (!writeMergeC.TryRecv(o) || !o) break;
      int64_t size = int64_t(o->key.size() + o->value.size() + 8);
      if (size > limit) {
        overflow = true;  // that writer gets the lock once we are done
        break;
      }
      batch->appendRec(o->kt, o->key, o->value);
      limit -= size;
      if (o->sync) sync = true;
      merged++;
      writeMergedC.Send(true);
    }
  }

  uint64_t first = seq.load() + 1;
  uint64_t count = batch->Len();
  platform::Error err;
  if (first - 1 > maxSequence - count) {
    err = errSeqOverflow;
  } else {
    Batch* bs[] = {batch.get()};
    err = writeJournal(bs, first, sync);
    if (err) {
      // The bytes may have reached the journal: never hand their numbers out again, or a
      // replay would keep the failed record and drop an acknowledged one.
      seq.fetch_add(count);
    }
  }
  if (!err) {
    if (auto perr = batch->putMem(first, fr.mdb->mdb.get())) platform::Panic(perr.message());
    seq.fetch_add(count);
    if (batch->internalLen >= fr.free) {
      auto [m, rerr] = rotateMem(0, false);
      // The new table's reference for us is dropped with m; a failed rotation is met again
      // by the next write.
      rerr.Ignore();
    }
  }
  fr.mdb.release();
  for (int i = 0; i < merged; i++) writeAckC.Send(err);
  if (overflow) {
    writeMergedC.Send(false);  // passes the lock on
  } else {
    unlockWrite();
  }
  batchPool_.Put(std::move(batch));
  return err;
}

platform::Error dbImpl::writeJournal(std::span<Batch* const> batches, uint64_t first, bool sync) {
  auto [w, err] = journal->Next();
  if (!err) err = writeBatchesWithHeader(w, batches, first);
  if (!err) err = journal->Flush();
  if (!err && sync) err = journalWriter->Sync();
  return err;
}

dbImpl::flushResult dbImpl::flush(int64_t n) {
  int64_t slowdown = s->o->GetWriteL0SlowdownTrigger();
  int64_t pause = s->o->GetWriteL0PauseTrigger();
  // The delay is timed from the first wait on: a write that does not wait, nearly every
  // one, reads no clock.
  bool delayed = false;
  std::chrono::steady_clock::time_point start;
  auto beginDelay = [&] {
    if (delayed) return;
    delayed = true;
    start = std::chrono::steady_clock::now();
  };
  flushResult r;
  for (;;) {
    memRef mdb = getEffectiveMem();
    if (!mdb) {
      r.err = errors::ErrClosed;
      break;
    }
    int64_t t = s->tLen(0);
    int64_t free = mdb->mdb->Free();
    if (t >= slowdown && !delayed) {
      beginDelay();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (free >= n) {
      r.mdb = std::move(mdb);
      r.free = free;
      break;
    }
    if (t >= pause) {
      beginDelay();
      mdb.release();
      if (auto err = compTriggerWait(tcompCmdC)) {
        r.err = err;
        break;
      }
      continue;
    }
    if (mdb->mdb->Len() == 0) {
      r.mdb = std::move(mdb);
      r.free = n;  // an empty table may grow past its capacity
      break;
    }
    mdb.release();
    auto [nm, err] = rotateMem(n, false);
    if (err) {
      r.err = err;
    } else {
      r.free = nm->mdb->Free();
      r.mdb = std::move(nm);
    }
    break;
  }
  if (delayed) {
    writeDelay += std::chrono::steady_clock::now() - start;
    writeDelayN++;
  } else if (writeDelayN > 0) {
    s->logf("db@write was delayed N·%d T·%v", writeDelayN, platform::FormatDuration(writeDelay));
    writeDelay = {};
    writeDelayN = 0;
  }
  return r;
}

platform::Result<memRef> dbImpl::rotateMem(int64_t n, bool wait) {
  for (int attempt = 0; attempt < 3; attempt++) {
    if (auto err = compTriggerWait(mcompCmdC)) return {memRef(), err};
    auto [m, err] = newMem(n);
    if (err) {
      if (err.Is(errHasFrozenMem)) continue;
      return {memRef(), err};
    }
    memRef ref(m);
    if (wait) {
      auto werr = compTriggerWait(mcompCmdC);
      return {std::move(ref), werr};
    }
    compTrigger(mcompCmdC);
    return {std::move(ref), {}};
  }
  platform::Panic("BUG: still has frozen memdb");
}

platform::Error dbImpl::SetReadOnly() {
  if (auto err = ok()) return err;
  platform::Error perr;
  bool closing = false, locked = false;
  platform::Select()
      .Send(writeLockC, 0, [&](bool ok) { locked = ok; })
      .Recv(compPerErrC, [&](std::optional<platform::Error> e) { perr = e ? *e : errors::ErrClosed; })
      .Recv(closeC.chan(), [&](auto) { closing = true; })
      .Wait();
  if (perr) return perr;
  if (closing || !locked) return errors::ErrClosed;
  compWriteLocking = true;
  bool accepted = false;
  platform::Select()
      .Send(compErrSetC, ErrReadOnly, [&](bool ok) { accepted = ok; })
      .Recv(compPerErrC, [&](std::optional<platform::Error> e) { perr = e ? *e : errors::ErrClosed; })
      .Recv(closeC.chan(), [&](auto) { closing = true; })
      .Wait();
  if (perr) return perr;
  if (closing || !accepted) return errors::ErrClosed;
  return {};
}

}  // namespace leveldb

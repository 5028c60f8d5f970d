// leveldb/compaction/db_table_compaction.cc — running table compactions on the engine's
// table-compaction task: moving a table down a level unchanged, or merging the inputs into
// new tables of the next level with the builder, and committing the result.
#include <chrono>

#include "leveldb/compaction/compaction.h"
#include "leveldb/db/db_impl.h"
#include "leveldb/session/session_record.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"
#include "platform/format.h"

namespace leveldb {

// ---- the builder -------------------------------------------------------------------------

tableCompactionBuilder::tableCompactionBuilder(dbImpl* db, compaction* c, sessionRecord* rec, cStatStaging* stat1,
                                               uint64_t minSeq, bool strict, int64_t tableSize)
    : db(db), s(db->s.get()), c(c), rec(rec), stat1(stat1), minSeq(minSeq), strict(strict), tableSize(tableSize) {}

void tableCompactionBuilder::saveState(int64_t iter) {
  c->save();
  snapHasLastUkey = hasLastUkey_;
  snapLastUkey = lastUkey_;
  snapLastSeq = lastSeq_;
  snapIter = iter;
  snapKerrCnt = kerrCnt;
  snapDropCnt = dropCnt;
}

platform::Error tableCompactionBuilder::run(int64_t& cnt) {
  hasLastUkey_ = snapHasLastUkey;
  lastUkey_ = snapLastUkey;
  lastSeq_ = snapLastSeq;
  kerrCnt = snapKerrCnt;
  dropCnt = snapDropCnt;
  c->restore();
  bool resumed = snapIter > 0;
  // Set after an entry whose key did not parse: its user key is unknown, so the entry
  // after it may well belong to the same user key and must not start a new table.
  bool afterKeyError = false;

  // Whatever way the attempt ends (an error, or the exit signal unwinding through it), the
  // unfinished table goes and the timer stops; finished tables stay in rec.
  struct attemptEnd {
    tableCompactionBuilder* b;
    std::unique_ptr<iterator::Iterator> it;
    ~attemptEnd() {
      if (it) it->Release();
      b->cleanup();
      b->stat1->stopTimer();
    }
  } end{this, nullptr};
  stat1->startTimer();
  end.it = c->newIterator();
  iterator::Iterator& it = *end.it;
  const iComparer& icmp = *s->icmp;

  int64_t i = 0;
  for (bool ok = it.First(); ok; ok = it.Next(), i++) {
    cnt++;
    if (i < snapIter) continue;  // handled by an earlier attempt
    std::string_view key = it.Key();
    parsedInternalKey p = parseInternalKey(key);
    if (p.err) {
      if (strict) return p.err;
      hasLastUkey_ = false;
      lastSeq_ = maxSequence;
      kerrCnt++;
      afterKeyError = true;
    } else {
      bool stop = false;
      if (resumed) {
        resumed = false;  // this entry's grandparent step was taken before the save
      } else {
        stop = c->shouldStopBefore(key);
      }
      if (!hasLastUkey_ || icmp.uCompare(p.ukey, lastUkey_) != 0) {
        // The first entry of a user key: the only place where an output table may end.
        if (tw && !afterKeyError && (stop || needFlush())) {
          if (auto err = flush()) return err;
          saveState(i);
        }
        hasLastUkey_ = true;
        lastUkey_.assign(p.ukey);
        lastSeq_ = maxSequence;
      }
      afterKeyError = false;
      bool drop = false;
      if (lastSeq_ <= minSeq) {
        drop = true;  // a newer entry of this user key is visible to every reader
      } else if (p.kt == keyTypeDelete && p.seq <= minSeq && c->baseLevelForKey(p.ukey)) {
        drop = true;  // no deeper level holds the key: the deletion has nothing to hide
      }
      lastSeq_ = p.seq;
      if (drop) {
        dropCnt++;
        continue;
      }
    }
    if (auto err = appendEntry(it, key)) return err;
  }
  if (auto err = it.Error()) return err;
  if (tw && !tw->empty()) {
    if (auto err = flush()) return err;
    // Everything is written: a retry (after a failed folder flush below) reads the inputs
    // again but writes nothing.
    saveState(i);
  }
  // The new tables' folder entries must be durable before a manifest names them.
  if (!rec->addedTables.empty()) {
    if (auto err = s->stor->SyncDir()) return err;
  }
  return {};
}

platform::Error tableCompactionBuilder::revert() {
  platform::Error first;
  for (auto& t : rec->addedTables) {
    s->logf("table@build revert @%d", t.num);
    if (auto err = s->stor->Remove({storage::FileTypeTable, t.num}); err && !first) first = err;
  }
  return first;
}

platform::Error tableCompactionBuilder::appendKV(std::string_view key, std::string_view value) {
  if (auto err = openTable()) return err;
  return tw->append(key, value);
}

platform::Error tableCompactionBuilder::appendEntry(iterator::Iterator& it, std::string_view key) {
  if (auto err = openTable()) return err;
  std::string_view value = it.Value();
  if (tw->tw->TakesStoredBlock(key, value) && iterator::StoredSoleBlock(it, &stored_)) {
    bool taken = false;
    if (auto err = tw->appendStored(key, stored_, &taken)) return err;
    if (taken) return {};
  }
  return tw->append(key, value);
}

platform::Error tableCompactionBuilder::openTable() {
  if (!tw) {
    // Before a new table: give way to a memory-table flush that asks for it, and stop
    // here when the store closes.
    std::shared_ptr<platform::Chan<int>> resume;
    bool closing = false;
    platform::Select()
        .Recv(db->tcompPauseC,
              [&](std::optional<std::shared_ptr<platform::Chan<int>>> r) {
                if (r) resume = *r;
              })
        .Recv(db->closeC.chan(), [&](auto) { closing = true; })
        .Default([] {})
        .Wait();
    if (closing) db->compactionExitTransact();
    if (resume) db->pauseCompaction(resume);
    auto [w, err] = s->tops->create();
    if (err) return err;
    tw = std::move(w);
    tw->tw->ExactFrom(uint64_t(tableSize));  // needFlush cuts where one-by-one compression would
  }
  return {};
}

bool tableCompactionBuilder::needFlush() const { return tw && int64_t(tw->tw->BytesLen()) >= tableSize; }

platform::Error tableCompactionBuilder::flush() {
  int64_t n = tw->tw->EntriesLen();
  auto [t, err] = tw->finish();
  if (err) return err;  // cleanup drops the unfinished file
  tw.reset();
  int level = c->sourceLevel + 1;
  rec->addTable(level, t->fd.Num, t->size, t->imin, t->imax);
  stat1->write += t->size;
  s->logf("table@build created L%d@%d N·%d S·%s %q:%q", level, t->fd.Num, n, shortenb(t->size), t->imin.String(),
          t->imax.String());
  return {};
}

void tableCompactionBuilder::cleanup() {
  if (!tw) return;
  tw->drop();
  tw.reset();
}

// ---- the engine's side -------------------------------------------------------------------

void dbImpl::tableCompaction(compaction* c, bool noTrivial) {
  const int source = c->sourceLevel;
  sessionRecord rec;
  rec.addCompPtr(source, c->imax);

  if (!noTrivial && c->trivial()) {
    const auto& t = c->levels[0].front();
    s->logf("table@move L%d@%d -> L%d", source, t->fd.Num, source + 1);
    rec.delTable(source, t->fd.Num);
    rec.addTable(source + 1, t->fd.Num, t->size, t->imin, t->imax);
    compactionCommit("table-move", &rec).Ignore();  // it returns only once committed
    c->release();
    return;
  }

  cStatStaging stats[2];
  for (size_t side = 0; side < 2; side++) {
    for (auto& t : c->levels[side]) {
      rec.delTable(source + int(side), t->fd.Num);
      stats[side].read += t->size;
    }
  }
  const uint64_t ms = minSeq();
  s->logf("table@compaction L%d·%d -> L%d·%d S·%s Q·%d", source, c->levels[0].size(), source + 1, c->levels[1].size(),
          shortenb(stats[0].read + stats[1].read), ms);

  tableCompactionBuilder b(this, c, &rec, &stats[1], ms, s->o->GetStrict(opt::StrictBitCompaction),
                           s->o->GetCompactionTableSize(source + 1));
  compactionTransactFunc(
      "table@build", [&](int64_t& cnt) { return b.run(cnt); }, [&] { return b.revert(); });

  auto start = std::chrono::steady_clock::now();
  compactionCommit("table", &rec).Ignore();  // it returns only once committed
  stats[1].duration += std::chrono::steady_clock::now() - start;

  s->logf("table@compaction committed F%s S%s Ke·%d D·%d T·%v",
          sint(int64_t(rec.addedTables.size()) - int64_t(rec.deletedTables.size())),
          sshortenb(stats[1].write - stats[0].read - stats[1].read), b.kerrCnt, b.dropCnt,
          platform::FormatDuration(stats[1].duration));
  c->release();
}

bool dbImpl::tableAutoCompaction() {
  std::unique_ptr<compaction> c;
  {
    // Commits change the compaction pointers the choice reads.
    std::lock_guard lk(compCommitLk);
    c = pickCompaction(s.get());
  }
  if (!c) return false;
  tableCompaction(c.get(), false);
  return true;
}

}  // namespace leveldb

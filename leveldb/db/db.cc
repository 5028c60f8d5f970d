// leveldb/db/db.cc — the store engine: open (new and existing stores, read-only), journal
// replay, the clean-up of files that no longer belong to the store, snapshots, point
// lookups, the iterator over live keys, and the orderly close.
#include "leveldb/db/db_impl.h"

#include <algorithm>
#include <map>
#include <set>

#include "leveldb/session/session_record.h"
#include "leveldb/table/reader.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"
#include "platform/format.h"
#include "platform/panic.h"

namespace leveldb {

const platform::Error ErrReadOnly = platform::NewError("leveldb: read-only mode");
const platform::Error errHasFrozenMem = platform::NewError("has frozen mem");
const platform::Error errCompactionTransactExiting = platform::NewError("leveldb: compaction transact exiting");

namespace {

// The outcome of reading one journal record whole.
enum class recordRead { ok, damaged, failed };

recordRead readWhole(journal::RecordReader& rr, std::string* buf, platform::Error* err) {
  buf->clear();
  uint8_t chunk[16384];
  for (;;) {
    auto [n, rerr] = rr.Read(chunk, sizeof chunk);
    buf->append(reinterpret_cast<const char*>(chunk), n);
    if (rerr.Is(platform::ErrEOF)) return recordRead::ok;
    if (rerr.Is(platform::ErrUnexpectedEOF)) return recordRead::damaged;
    if (rerr) {
      *err = rerr;
      return recordRead::failed;
    }
  }
}

}  // namespace

// ---- open -------------------------------------------------------------------------------

platform::Result<std::unique_ptr<DB>> Open(std::shared_ptr<storage::Storage> stor, const opt::Options* o) {
  auto [s, err] = newSession(std::move(stor), o);
  if (err) return {nullptr, err};
  const opt::Options& opts = opt::OrZero(o);
  err = s->recover();
  if (err) {
    if (platform::IsNotExist(err) && !opts.GetErrorIfMissing() && !opts.GetReadOnly()) err = s->create();
  } else if (opts.GetErrorIfExist()) {
    err = platform::ErrExist;
  }
  if (err) {
    s->close().Ignore();  // the open's error is the one to report
    s->release();
    return {nullptr, err};
  }
  std::unique_ptr<dbImpl> db(new dbImpl());
  db->s = std::move(s);
  if (auto oerr = db->openDB()) {
    db->closed = 1;  // nothing of it runs: only the session and its lock to let go
    db->closeC.Close();
    for (auto& t : db->tasks_) t.join();
    db->tasks_.clear();
    db->s->close().Ignore();  // the open's error is the one to report
    db->s->release();
    db->clearMems();
    return {nullptr, oerr};
  }
  return {std::move(db), {}};
}

platform::Result<std::unique_ptr<DB>> OpenFile(const std::string& path, const opt::Options* o) {
  auto [stor, err] = storage::OpenFile(path, opt::OrZero(o).GetReadOnly());
  if (err) return {nullptr, err};
  auto [db, oerr] = Open(stor, o);
  if (oerr) {
    stor->Close().Ignore();  // the open's error is the one to report
    return {nullptr, oerr};
  }
  engine(*db).closer = stor;
  return {std::move(db), {}};
}

platform::Error dbImpl::openDB() {
  s->log("db@open opening");
  openedAt_ = std::chrono::steady_clock::now();
  seq = s->stSeqNum;
  bool readOnly = s->o->GetReadOnly();
  platform::Error err;
  if (readOnly) {
    err = recoverJournalRO();
  } else {
    err = recoverJournal();
    if (!err) {
      err = checkAndCleanFiles();
      if (err && journalWriter) {
        journal.reset();
        journalWriter->Close().Ignore();  // the open failed; nothing was written to it
        journalWriter.reset();
      }
    }
  }
  if (err) return err;
  tasks_.emplace_back([this] { compactionError(); });
  tasks_.emplace_back([this] { mpoolDrain(); });
  if (readOnly) {
    SetReadOnly().Ignore();  // a closing store refuses writes anyway
  } else {
    closeW.Add(2);
    tasks_.emplace_back([this] { tCompaction(); });
    tasks_.emplace_back([this] { mCompaction(); });
  }
  s->logf("db@open done T·%v", platform::FormatDuration(std::chrono::steady_clock::now() - openedAt_));
  return {};
}

platform::Result<int> dbImpl::flushMemdb(sessionRecord* rec, memdb::DB* mdb, int maxLevel) {
  auto it = mdb->NewIterator(nullptr);
  auto r = s->tops->createFrom(*it);
  it->Release();
  if (r.err) return {0, r.err};
  // The table's folder entry must be durable before a manifest names it.
  if (auto serr = s->stor->SyncDir()) {
    s->tops->remove(r.f->fd);
    return {0, serr};
  }
  auto v = s->version();
  int level = v->pickMemdbLevel(r.f->imin.ukey(), r.f->imax.ukey(), maxLevel);
  v.release();
  rec->addTable(level, r.f->fd.Num, r.f->size, r.f->imin, r.f->imax);
  s->logf("memdb@flush created L%d@%d N·%d S·%s %q:%q", level, r.f->fd.Num, r.n, shortenb(r.f->size),
          r.f->imin.String(), r.f->imax.String());
  return {level, {}};
}

// Every table the version lists must be in the folder before anything is committed on top
// of it: a failed open then changes nothing on disk.
static platform::Error checkTablesPresent(session* s) {
  auto v = s->version();
  std::map<int64_t, bool> want;
  for (auto& level : v->levels) {
    for (auto& t : *level) want[t->fd.Num] = false;
  }
  v.release();
  if (want.empty()) return {};
  auto [fds, err] = s->stor->List(storage::FileTypeTable);
  if (err) return err;
  for (auto& fd : fds) {
    if (auto w = want.find(fd.Num); w != want.end()) w->second = true;
  }
  std::vector<storage::FileDesc> missing;
  for (auto& [num, seen] : want) {
    if (!seen) {
      s->logf("db@janitor table missing @%d", num);
      missing.push_back({storage::FileTypeTable, num});
    }
  }
  if (missing.empty()) return {};
  return errors::NewErrCorrupted({}, platform::MakeError<errors::ErrMissingFiles>(std::move(missing)));
}

namespace {

// What a full read of an unlisted table found: its descriptor and newest sequence number,
// or why it cannot be used.
struct tableCheck {
  std::shared_ptr<tFile> t;
  uint64_t maxSeq = 0;
  int64_t entries = 0;
  platform::Error err;
};

// Reads every entry of fd with every checksum verified, outside the caches (the table is
// not the store's yet).
tableCheck checkTable(session* s, storage::FileDesc fd) {
  tableCheck c;
  auto [file, oerr] = s->stor->Open(fd);
  if (oerr) return {nullptr, 0, 0, oerr};
  auto [size, serr] = file->Size();
  if (serr) {
    file->Close().Ignore();  // only read
    return {nullptr, 0, 0, serr};
  }
  auto [r, rerr] = table::NewReader(std::move(file), size, fd, {}, nullptr, s->o);
  if (rerr) return {nullptr, 0, 0, rerr};
  opt::ReadOptions ro;
  ro.Strict = opt::StrictBitOverride | opt::StrictBitBlockChecksum | opt::StrictBitReader;
  auto it = r->NewIterator(nullptr, &ro);
  std::string imin, imax;
  for (bool ok = it->First(); ok; ok = it->Next()) {
    auto p = parseInternalKey(it->Key());
    if (p.err) {
      c.err = p.err;
      break;
    }
    if (c.entries == 0) imin.assign(it->Key());
    imax.assign(it->Key());
    c.maxSeq = std::max(c.maxSeq, p.seq);
    c.entries++;
  }
  if (!c.err) c.err = it->Error();
  it->Release();
  r->Release();
  if (!c.err && c.entries == 0) c.err = platform::NewError("no entries");
  if (!c.err) c.t = newTableFile(fd, size, internalKey(imin), internalKey(imax));
  return c;
}

}  // namespace

// After a manifest with damaged records, the folder may hold a table that a skipped record
// added, whose records are nowhere else. Such a table is never deleted: it is checked
// whole and taken back into level 0, or, when that could not be proven safe, set aside in
// the folder "lost". Taking it back is safe when every table below level 0 is older (a
// lower number): level 0 settles its overlaps by sequence number, so the table's records
// then lose exactly to the newer ones. The store's sequence number is raised past the
// table's, so that no later write is taken for older than what it holds.
//
// Which tables are provably not such a table, and so left to the clean-up: those the
// version lists, those an intact record added or deleted, and those older than the
// manifest (its first record lists every table that existed when it was written).
platform::Error dbImpl::adoptUnlistedTables(sessionRecord* rec) {
  if (!s->recoverySawDamage) return {};
  auto v = s->version();
  std::set<int64_t> listed;
  int64_t deepest = 0;  // the highest number below level 0
  for (size_t level = 0; level < v->levels.size(); level++) {
    for (auto& t : *v->levels[level]) {
      listed.insert(t->fd.Num);
      if (level > 0) deepest = std::max(deepest, t->fd.Num);
    }
  }
  v.release();
  auto [fds, err] = s->stor->List(storage::FileTypeTable);
  if (err) return err;
  std::sort(fds.begin(), fds.end(), [](auto& a, auto& b) { return a.Num < b.Num; });
  for (auto& fd : fds) {
    if (listed.count(fd.Num) || s->recoveryMentioned.count(fd.Num) || fd.Num <= s->manifestFd.Num) continue;
    tableCheck c = checkTable(s.get(), fd);
    if (!c.err && fd.Num > deepest) {
      rec->addTable(0, fd.Num, c.t->size, c.t->imin, c.t->imax);
      if (c.maxSeq > seq.load()) seq = c.maxSeq;
      s->logf("db@janitor adopting unlisted table @%d N·%d Q·%d", fd.Num, c.entries, c.maxSeq);
      continue;
    }
    std::string why = c.err ? c.err.message() : "newer tables lie below level 0";
    auto [to, merr] = s->stor->MoveToLost(fd);
    if (merr) {
      s->logf("db@janitor cannot set unlisted table @%d aside: %v", fd.Num, merr);
      return merr;
    }
    s->logf("db@janitor unlisted table @%d set aside as %s (%s)", fd.Num, to, why);
  }
  return {};
}

platform::Result<std::vector<storage::FileDesc>> dbImpl::journalsToReplay() {
  auto [fds, err] = s->stor->List(storage::FileTypeJournal);
  if (err) return {{}, err};
  std::sort(fds.begin(), fds.end(), [](auto& a, auto& b) { return a.Num < b.Num; });
  std::vector<storage::FileDesc> kept;
  for (auto& fd : fds) {
    if (fd.Num >= s->stJournalNum || fd.Num == s->stPrevJournalNum) kept.push_back(fd);
  }
  return {std::move(kept), {}};
}

platform::Error dbImpl::replayJournal(const storage::FileDesc& fd, memdb::DB* mdb,
                                      const std::function<platform::Error()>& opened,
                                      const std::function<platform::Error()>& afterBatch) {
  s->logf("journal@recovery recovering @%d", fd.Num);
  bool strict = s->o->GetStrict(opt::StrictBitJournal);
  bool checksum = s->o->GetStrict(opt::StrictBitJournalChecksum);
  auto [reader, oerr] = s->stor->Open(fd);
  if (oerr) return oerr;
  dropper jdropper(s.get(), fd);
  journal::Reader jr(reader.get(), &jdropper, strict, checksum);
  if (opened) {
    if (auto err = opened()) return err;
  }
  std::string buf;
  for (;;) {
    auto [rr, jerr] = jr.Next();
    if (jerr) {
      if (jerr.Is(platform::ErrEOF)) return {};
      return errors::SetFd(jerr, fd);
    }
    platform::Error rerr;
    switch (readWhole(rr, &buf, &rerr)) {
      case recordRead::damaged:
        continue;  // a damaged record in lenient mode: the dropper has logged it
      case recordRead::failed:
        return errors::SetFd(rerr, fd);
      case recordRead::ok:
        break;
    }
    auto h = decodeBatchToMem(buf, seq.load(), mdb);
    if (h.err) {
      if (!strict && errors::IsCorrupted(h.err)) {
        s->logf("journal error: %v (skipped)", h.err);
        continue;
      }
      return errors::SetFd(h.err, fd);
    }
    seq = h.seq + h.count;
    if (afterBatch) {
      if (auto err = afterBatch()) return err;
    }
  }
}

platform::Error dbImpl::recoverJournal() {
  if (auto err = checkTablesPresent(s.get())) return err;
  sessionRecord rec;
  if (auto err = adoptUnlistedTables(&rec)) return err;
  auto [kept, lerr] = journalsToReplay();
  if (lerr) return lerr;

  storage::FileDesc replayed{};
  bool any = false;
  if (!kept.empty()) {
    s->logf("journal@recovery F·%d", kept.size());
    s->markFileNum(kept.back().Num + 1);
    memdb::DB mdb(s->icmp, s->o->GetWriteBuffer());
    // A table full of replayed records goes out as a level-0 table at once.
    auto flushWhenFull = [&]() -> platform::Error {
      if (mdb.Size() < s->o->GetWriteBuffer()) return {};
      if (auto [lvl, ferr] = flushMemdb(&rec, &mdb, 0); ferr) return ferr;
      mdb.Reset();
      return {};
    };
    for (auto& fd : kept) {
      // Once this journal opens, the one before it is in tables: say so in the manifest,
      // then let that journal go.
      auto previousDone = [&]() -> platform::Error {
        if (any) {
          if (mdb.Len() > 0) {
            if (auto [lvl, ferr] = flushMemdb(&rec, &mdb, 0); ferr) return ferr;
          }
          rec.setJournalNum(fd.Num);
          rec.setSeqNum(seq.load());
          if (auto cerr = s->commit(&rec, false)) return cerr;
          rec.resetAddedTables();
          s->stor->Remove(replayed).Ignore();  // replayed into tables; the clean-up retries
        }
        mdb.Reset();
        return {};
      };
      if (auto err = replayJournal(fd, &mdb, previousDone, flushWhenFull)) return err;
      any = true;
      replayed = fd;
    }
    if (mdb.Len() > 0) {
      if (auto [lvl, ferr] = flushMemdb(&rec, &mdb, 0); ferr) return ferr;
    }
  }

  auto [m, merr] = newMem(0);
  if (merr) return merr;
  m->decref();  // the caller's reference; the engine holds the table through mem
  rec.setJournalNum(journalFd.Num);
  rec.setSeqNum(seq.load());
  if (auto cerr = s->commit(&rec, false)) {
    journal.reset();
    journalWriter->Close().Ignore();
    journalWriter.reset();
    return cerr;
  }
  if (any) s->stor->Remove(replayed).Ignore();  // in tables now; the clean-up retries
  return {};
}

platform::Error dbImpl::recoverJournalRO() {
  auto [kept, lerr] = journalsToReplay();
  if (lerr) return lerr;
  auto mdb = std::make_unique<memdb::DB>(s->icmp, s->o->GetWriteBuffer());
  if (!kept.empty()) {
    s->logf("journal@recovery RO·Mode F·%d", kept.size());
    for (auto& fd : kept) {
      if (auto err = replayJournal(fd, mdb.get(), nullptr, nullptr)) return err;
    }
  }
  platform::WriterLock lk(memMu);
  mem = new memDB(this, std::move(mdb));
  mem->incref();
  return {};
}

platform::Error dbImpl::checkAndCleanFiles() {
  auto v = s->version();
  std::map<int64_t, bool> tables;
  for (auto& level : v->levels) {
    for (auto& t : *level) tables[t->fd.Num] = false;
  }
  v.release();
  auto [fds, err] = s->stor->List(storage::FileTypeAll);
  if (err) return err;
  std::vector<storage::FileDesc> rem;
  size_t seen = 0;
  storage::FileDesc frozenJournal;
  {
    platform::ReaderLock lk(memMu);
    frozenJournal = frozenJournalFd;
  }
  for (auto& fd : fds) {
    bool keep = true;
    switch (fd.Type) {
      case storage::FileTypeManifest:
        keep = fd.Num >= s->manifestFd.Num;
        break;
      case storage::FileTypeJournal:
        keep = !frozenJournal.Zero() ? fd.Num >= frozenJournal.Num : fd.Num >= journalFd.Num;
        break;
      case storage::FileTypeTable:
        if (auto t = tables.find(fd.Num); t != tables.end()) {
          if (!t->second) seen++;
          t->second = true;
        } else {
          // Unlisted: a leftover, or (after a damaged manifest) proven one by
          // adoptUnlistedTables, which took back or set aside every other.
          keep = false;
        }
        break;
      default:
        break;
    }
    if (!keep) rem.push_back(fd);
  }
  if (seen < tables.size()) {
    std::vector<storage::FileDesc> missing;
    for (auto& [num, ok] : tables) {
      if (!ok) {
        s->logf("db@janitor table missing @%d", num);
        missing.push_back({storage::FileTypeTable, num});
      }
    }
    return errors::NewErrCorrupted({}, platform::MakeError<errors::ErrMissingFiles>(std::move(missing)));
  }
  s->logf("db@janitor F·%d G·%d", fds.size(), rem.size());
  platform::Error first;
  for (auto& fd : rem) {
    s->logf("db@janitor removing %s-%d", storage::FileTypeString(fd.Type), fd.Num);
    if (auto rerr = s->stor->Remove(fd); rerr && !first) first = rerr;
  }
  return first;
}

// ---- snapshots and lookups -------------------------------------------------------------

snapshotElement* dbImpl::acquireSnapshot() {
  platform::MutexLock lk(snapsMu);
  uint64_t sq = seq.load();
  if (!snapsList.empty()) {
    auto& back = snapsList.back();
    if (back.seq == sq) {
      back.ref++;
      return &back;
    }
    if (back.seq > sq) platform::Panic("leveldb: sequence number is not increasing");
  }
  snapsList.push_back({sq, 1});
  return &snapsList.back();
}

void dbImpl::releaseSnapshot(snapshotElement* e) {
  platform::MutexLock lk(snapsMu);
  e->ref--;
  if (e->ref == 0) {
    snapsList.remove_if([e](const snapshotElement& x) { return &x == e; });
  } else if (e->ref < 0) {
    platform::Panic("leveldb: Snapshot: negative element reference");
  }
}

uint64_t dbImpl::minSeq() {
  platform::MutexLock lk(snapsMu);
  return snapsList.empty() ? seq.load() : snapsList.front().seq;
}

namespace {

// One memory table's answer: decided (a value or a deletion of the user key), or not.
bool memGet(memdb::DB& mdb, std::string_view ikey, const iComparer& icmp, std::string* value,
            platform::Error* err) {
  auto r = mdb.Find(ikey);
  if (r.err) {
    if (r.err.Is(errors::ErrNotFound)) return false;
    *err = r.err;
    return true;
  }
  auto p = parseInternalKey(r.key);
  if (p.err) platform::Panic(p.err.message());
  if (icmp.uCompare(p.ukey, ikeyUkey(ikey)) != 0) return false;
  if (p.kt == keyTypeDelete) {
    *err = errors::ErrNotFound;
  } else {
    value->assign(r.value);
    *err = {};
  }
  return true;
}

}  // namespace

platform::Error dbImpl::get(std::string_view key, uint64_t sq, const opt::ReadOptions* ro, std::string* value) {
  internalKey ikey = makeInternalKey({}, key, sq, keyTypeSeek);
  {
    auto [em, fm] = getMems();
    for (memDB* m : {em.get(), fm.get()}) {
      if (!m) continue;
      platform::Error err;
      if (memGet(*m->mdb, ikey.bytes(), *s->icmp, value, &err)) return err;
    }
  }
  auto v = s->version();
  bool cSeek = false;
  platform::Error err = v->get(ikey.bytes(), ro, value, &cSeek);
  v.release();
  if (cSeek) compTrigger(tcompCmdC);
  return err;
}

platform::Error dbImpl::Get(std::string_view key, const opt::ReadOptions* ro, std::string* value) {
  if (auto err = ok()) return err;
  snapshotElement* e = acquireSnapshot();
  platform::Error err = get(key, e->seq, ro, value);
  releaseSnapshot(e);
  return err;
}

// ---- the iterator over live keys -------------------------------------------------------

namespace {

// Walks the merged internal entries of the memory tables and the tables and shows, for
// each user key, its newest entry at or below the snapshot, unless that is a deletion.
class dbIter final : public iterator::Iterator {
 public:
  dbIter(std::unique_ptr<iterator::Iterator> in, uint64_t sq, std::shared_ptr<iComparer> icmp, bool strict)
      : in_(std::move(in)), seq_(sq), icmp_(std::move(icmp)), strict_(strict) {}
  ~dbIter() override { Release(); }

  platform::Error Error() const override { return err_ ? err_ : in_ ? in_->Error() : platform::Error(); }
  bool First() override {
    if (!usable()) return false;
    skip_.reset();
    return in_->First() && settle();
  }
  bool Seek(std::string_view ukey) override {
    if (!usable()) return false;
    skip_.reset();
    internalKey ik = makeInternalKey({}, ukey, seq_, keyTypeSeek);
    return in_->Seek(ik.bytes()) && settle();
  }
  bool Next() override {
    bool was = positioned_;
    if (!usable()) return false;
    if (!was && !skip_) return First();  // never positioned: start at the first entry
    return in_->Next() && settle();
  }
  std::string_view Key() const override { return positioned_ ? std::string_view(key_) : std::string_view(); }
  std::string_view Value() const override { return positioned_ ? value_ : std::string_view(); }
  void Release() override {
    if (in_) {
      in_->Release();
      in_.reset();
    }
    positioned_ = false;
    rel_.Release();
  }
  void SetReleaser(std::shared_ptr<iterator::Releaser> r) override { rel_.SetReleaser(std::move(r)); }

 private:
  bool usable() {
    positioned_ = false;
    if (err_) return false;
    if (rel_.Released() || !in_) {
      err_ = iterator::ErrIterReleased;
      return false;
    }
    return true;
  }
  // From the current entry on, finds the next entry to show.
  bool settle() {
    for (;;) {
      auto p = parseInternalKey(in_->Key());
      if (p.err) {
        if (strict_) {
          err_ = p.err;
          return false;
        }
      } else if (p.seq <= seq_ && !(skip_ && icmp_->uCompare(p.ukey, *skip_) == 0)) {
        skip_ = std::string(p.ukey);  // older entries of this user key are hidden
        if (p.kt == keyTypeValue) {
          key_.assign(p.ukey);
          value_ = in_->Value();
          positioned_ = true;
          return true;
        }
      }
      if (!in_->Next()) return false;
    }
  }

  std::unique_ptr<iterator::Iterator> in_;
  uint64_t seq_;
  std::shared_ptr<iComparer> icmp_;
  bool strict_;
  std::optional<std::string> skip_;
  std::string key_;
  std::string_view value_;
  bool positioned_ = false;
  platform::Error err_;
  iterator::BasicReleaser rel_;
};

// Holds what an iterator reads: the memory tables, the version and the snapshot.
class iterHold final : public iterator::Releaser {
 public:
  iterHold(dbImpl* db, memRef em, memRef fm, versionRef v, snapshotElement* snap)
      : db_(db), em_(std::move(em)), fm_(std::move(fm)), v_(std::move(v)), snap_(snap) {}
  void Release() override {
    em_.release();
    fm_.release();
    v_.release();
    if (snap_) db_->releaseSnapshot(std::exchange(snap_, nullptr));
  }
  ~iterHold() override { Release(); }

 private:
  dbImpl* db_;
  memRef em_, fm_;
  versionRef v_;
  snapshotElement* snap_;
};

}  // namespace

std::unique_ptr<iterator::Iterator> dbImpl::NewIterator(const iterator::Range* slice, const opt::ReadOptions* ro) {
  if (auto err = ok()) return iterator::NewEmptyIterator(err);
  snapshotElement* snap = acquireSnapshot();
  auto [em, fm] = getMems();
  auto v = s->version();
  // The user-key range as internal keys: from the newest entry of Start up to (not
  // including) the newest entry of Limit.
  std::optional<iterator::Range> islice;
  if (slice) {
    islice.emplace();
    if (slice->Start) islice->Start = std::string(makeInternalKey({}, *slice->Start, maxSequence, keyTypeSeek).bytes());
    if (slice->Limit) islice->Limit = std::string(makeInternalKey({}, *slice->Limit, maxSequence, keyTypeSeek).bytes());
  }
  const iterator::Range* rg = islice ? &*islice : nullptr;
  bool strict = opt::GetStrict(s->o.get(), ro, opt::StrictBitReader);
  std::vector<std::unique_ptr<iterator::Iterator>> its;
  if (em) its.push_back(em->mdb->NewIterator(rg));
  if (fm) its.push_back(fm->mdb->NewIterator(rg));
  for (size_t level = 0; level < v->levels.size(); level++) {
    const tFiles& tables = *v->levels[level];
    if (level == 0) {
      for (auto& t : tables) its.push_back(s->tops->newIterator(*t, rg, ro));
    } else if (!tables.empty()) {
      its.push_back(iterator::NewIndexedIterator(tables.newIndexIterator(s->tops.get(), s->icmp, rg, ro), strict));
    }
  }
  auto merged = iterator::NewMergedIterator(std::move(its), s->icmp, strict);
  auto it = std::make_unique<dbIter>(std::move(merged), snap->seq, s->icmp, strict);
  it->SetReleaser(std::make_shared<iterHold>(this, std::move(em), std::move(fm), std::move(v), snap));
  return it;
}

// ---- close ------------------------------------------------------------------------------

platform::Error dbImpl::Close() {
  uint32_t was = 0;
  if (!closed.compare_exchange_strong(was, 1)) return errors::ErrClosed;
  auto start = std::chrono::steady_clock::now();
  s->log("db@close closing");

  platform::Error err;
  {
    std::optional<platform::Error> pending;
    compErrC.TryRecv(pending);
    if (pending && *pending && !pending->Is(ErrReadOnly)) err = *pending;
  }
  closeC.Close();
  writeLockC.Send(0);  // the write lock, for good: waits for a write in progress
  closeW.Wait();

  if (journal) {
    // Every acknowledged write is made durable before the store lets go of its journal.
    // The sync is tried even when the journal writer failed earlier: the records that
    // went out before its failure were acknowledged and are still only in the page cache.
    platform::Error jerr = journal->Close();
    platform::Error serr = s->o->GetNoSync() ? platform::Error() : journalWriter->Sync();
    platform::Error cerr = journalWriter->Close();
    for (auto& e : {jerr, serr, cerr}) {
      if (!err) err = e;
    }
    journal.reset();
    journalWriter.reset();
  }
  if (writeDelayN > 0) {
    s->logf("db@write was delayed N·%d T·%v", writeDelayN, platform::FormatDuration(writeDelay));
  }
  if (platform::Error serr = s->close(); !err) err = serr;
  s->logf("db@close done T·%v", platform::FormatDuration(std::chrono::steady_clock::now() - start));
  s->release();
  for (auto& t : tasks_) t.join();
  tasks_.clear();
  if (closer) {
    platform::Error cerr = closer->Close();
    if (!err) err = cerr;
    closer.reset();
  }
  clearMems();
  return err;
}

dbImpl::~dbImpl() {
  if (!closed.load()) Close().Ignore();  // a store dropped without Close; nobody to tell
  for (auto& t : tasks_) t.join();
}

}  // namespace leveldb

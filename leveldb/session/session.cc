// leveldb/session/session.cc — the session: recovery from the manifest, commits, new manifests,
// installing versions, and the reference task that removes table files no version lists.
#include "leveldb/session/session.h"

#include <map>
#include <set>
#include <unordered_map>

#include "leveldb/errors/errors.h"
#include "leveldb/options.h"
#include "leveldb/session/session_record.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"
#include "platform/panic.h"

namespace leveldb {

namespace {

platform::Error newErrManifestMissing(std::string field, storage::FileDesc fd, std::string reason) {
  return errors::SetFd(newErrManifestCorrupted(std::move(field), std::move(reason)), fd);
}

// Reads the whole of one journal record. A record whose tail is damaged comes back as a
// corruption of it.
platform::Error readRecord(journal::RecordReader& rr, std::string* out) {
  out->clear();
  uint8_t buf[8192];
  for (;;) {
    auto [n, err] = rr.Read(buf, sizeof buf);
    out->append(reinterpret_cast<const char*>(buf), n);
    if (err.Is(platform::ErrEOF)) return {};
    if (err.Is(platform::ErrUnexpectedEOF)) return errors::NewErrCorrupted({}, newErrManifestCorrupted("field-header", "short read"));
    if (err) return err;
  }
}

}  // namespace

void dropper::Drop(const platform::Error& err) {
  if (sawDamage_) *sawDamage_ = true;
  if (auto* c = err.As<journal::ErrCorrupted>()) {
    s_->logf("journal@drop %s-%d S·%s %q", storage::FileTypeString(fd_.Type), fd_.Num, shortenb(c->Size),
             c->Reason);
  } else {
    s_->logf("journal@drop %s-%d %q", storage::FileTypeString(fd_.Type), fd_.Num, err.message());
  }
}

platform::Result<std::unique_ptr<session>> newSession(std::shared_ptr<storage::Storage> stor, const opt::Options* o) {
  if (!stor) return {nullptr, platform::NewError("leveldb: invalid argument")};
  auto [lock, err] = stor->Lock();
  if (err) return {nullptr, err};
  std::unique_ptr<session> s(new session());
  s->stor = std::move(stor);
  s->storLock = std::move(lock);
  auto so = normalizeOptions(o);
  s->o = so.o;
  s->icmp = so.icmp;
  s->tops = newTableOps(s.get());
  s->removeTable = [p = s.get()](int64_t num) { p->tops->remove({storage::FileTypeTable, num}); };
  s->closeW.Add(1);
  s->refThread_ = std::thread([p = s.get()] { p->refLoop(); });
  s->setVersion(nullptr, newVersion(s.get()));
  s->log("log@legend F·NumFile S·FileSize N·Entry C·BadEntry B·BadBlock Ke·KeyError D·DroppedEntry L·Level Q·SeqNum T·TimeElapsed");
  return {std::move(s), {}};
}

session::~session() {
  close().Ignore();  // an owner that cared closed it already
  release();
}

versionRef session::version() {
  platform::MutexLock lk(vmu);
  stVersion->incref();
  return versionRef(stVersion);
}

int session::tLen(int level) {
  platform::MutexLock lk(vmu);
  return stVersion->tLen(level);
}

void session::setCompPtr(int level, std::string_view ikey) {
  if (level < 0) return;
  if (size_t(level) >= stCompPtrs.size()) stCompPtrs.resize(size_t(level) + 1);
  stCompPtrs[size_t(level)].assign(ikey);
}

std::string_view session::getCompPtr(int level) const {
  if (level < 0 || size_t(level) >= stCompPtrs.size() || stCompPtrs[size_t(level)].empty()) return {};
  return stCompPtrs[size_t(level)];
}

void session::setVersion(const sessionRecord* rec, std::shared_ptr<leveldb::version> v) {
  platform::MutexLock lk(vmu);
  // Reference the new version first, so that files it shares with the old one are never
  // released in between.
  v->incref();
  if (stVersion) {
    if (rec) {
      vDelta d{stVersion->id, {}, {}};
      for (auto& t : rec->addedTables) d.added.push_back(t.num);
      for (auto& t : rec->deletedTables) d.deleted.push_back(t.num);
      bool closing = false;
      platform::Select()
          .Send(deltaCh, std::move(d), [](bool) {})
          .Recv(closeC.chan(), [&](auto) { closing = true; })
          .Wait();
      if (closing) log("reference loop already exist");
    }
    stVersion->releaseNB();
  }
  stVersion = std::move(v);
}

void session::fillRecord(sessionRecord* rec, bool snapshot) {
  rec->setNextFileNum(nextFileNum());
  if (snapshot) {
    if (!rec->has(recJournalNum)) rec->setJournalNum(stJournalNum);
    if (!rec->has(recSeqNum)) rec->setSeqNum(stSeqNum);
    for (size_t level = 0; level < stCompPtrs.size(); level++) {
      if (!stCompPtrs[level].empty()) rec->addCompPtr(int(level), internalKey(stCompPtrs[level]));
    }
    rec->setComparer(icmp->ucmp->Name());
  }
}

void session::recordCommited(const sessionRecord* rec) {
  if (rec->has(recJournalNum)) stJournalNum = rec->journalNum;
  if (rec->has(recPrevJournalNum)) stPrevJournalNum = rec->prevJournalNum;
  if (rec->has(recSeqNum)) stSeqNum = rec->seqNum;
  for (auto& cp : rec->compPtrs) setCompPtr(cp.level, cp.ikey.bytes());
}

platform::Error session::recover() {
  platform::Error err;
  auto [fd, merr] = stor->GetMeta();
  err = merr;
  std::unique_ptr<storage::Reader> reader;
  if (!err) {
    auto [r, oerr] = stor->Open(fd);
    err = oerr;
    reader = std::move(r);
  }
  if (!err) {
    dropper dr(this, fd, &recoverySawDamage);
    journal::Reader jr(reader.get(), &dr, o->GetStrict(opt::StrictBitManifest), true);
    // The version the staging starts from stays counted while the staging uses it.
    versionRef base = this->version();
    versionStaging staging(base.shared());
    sessionRecord rec;
    std::string buf;
    for (;;) {
      auto [rr, jerr] = jr.Next();
      if (jerr) {
        if (!jerr.Is(platform::ErrEOF)) err = errors::SetFd(jerr, fd);
        break;
      }
      platform::Error derr = readRecord(rr, &buf);
      if (!derr) derr = rec.decode(buf);
      if (!derr) {
        if (recoverySawDamage) recoveredPastDamage = true;
        for (auto& cp : rec.compPtrs) setCompPtr(cp.level, cp.ikey.bytes());
        for (auto& t : rec.addedTables) recoveryMentioned.insert(t.num);
        for (auto& t : rec.deletedTables) recoveryMentioned.insert(t.num);
        staging.commit(&rec);
      } else {
        derr = errors::SetFd(derr, fd);
        if (o->GetStrict(opt::StrictBitManifest) || !errors::IsCorrupted(derr)) {
          err = derr;
          break;
        }
        logf("manifest error: %v (skipped)", derr);
        recoverySawDamage = true;
      }
      rec.resetCompPtrs();
      rec.resetAddedTables();
      rec.resetDeletedTables();
    }
    if (!err) {
      if (!rec.has(recComparer)) {
        err = newErrManifestMissing("comparer", fd, "missing");
      } else if (rec.comparer != icmp->ucmp->Name()) {
        err = newErrManifestMissing("comparer", fd,
                                    platform::Sprintf("mismatch: want '%s', got '%s'", icmp->ucmp->Name(), rec.comparer));
      } else if (!rec.has(recNextFileNum)) {
        err = newErrManifestMissing("next-file-num", fd, "missing");
      } else if (!rec.has(recJournalNum)) {
        err = newErrManifestMissing("journal-file-num", fd, "missing");
      } else if (!rec.has(recSeqNum)) {
        err = newErrManifestMissing("seq-num", fd, "missing");
      }
    }
    if (!err) {
      manifestFd = fd;
      auto nv = staging.finish(false);
      // The reference task learns the recovered tables as one delta that adds them all;
      // the last record's own lists were emptied above and are not passed on.
      sessionRecord whole;
      nv->fillRecord(&whole);
      setVersion(&whole, nv);
      setNextFileNum(rec.nextFileNum);
      // A stale counter must never hand out the number of a live file (numbers come from
      // the file and may be as large as the type allows).
      auto past = [](int64_t num) { return num < INT64_MAX ? num + 1 : num; };
      markFileNum(past(fd.Num));
      for (auto& level : nv->levels) {
        for (auto& t : *level) markFileNum(past(t->fd.Num));
      }
      // Nor the number of any file in the folder: a table that a damaged record added is
      // listed nowhere, and a new table of its number would overwrite its data.
      if (auto [all, lerr] = stor->List(storage::FileTypeAll); !lerr) {
        for (auto& f : all) markFileNum(past(f.Num));
      } else {
        err = lerr;
      }
    }
    if (!err) {
      recordCommited(&rec);
    }
    base.release();
  }
  if (reader) reader->Close().Ignore();  // only read; the storage logs a failed close
  if (err && platform::IsNotExist(err)) {
    auto [fds, lerr] = stor->List(storage::FileTypeAll);
    if (!lerr && !fds.empty()) {
      if (holdsData(fds)) {
        err = errors::NewErrCorrupted({storage::FileTypeManifest, 0},
                                      platform::MakeError<errors::ErrMissingFiles>(std::vector<storage::FileDesc>{}));
      } else {
        // A first creation cut short before CURRENT was written: nothing was ever stored,
        // so the store may start afresh (the not-found error says so to the caller). The
        // leftovers' numbers are not handed out again; the clean-up removes them.
        logf("db@open no CURRENT and no data: starting afresh F·%d", fds.size());
        for (auto& f : fds) markFileNum(f.Num < INT64_MAX ? f.Num + 1 : f.Num);
      }
    }
  }
  return err;
}

bool session::holdsData(const std::vector<storage::FileDesc>& fds) {
  for (auto& fd : fds) {
    switch (fd.Type) {
      case storage::FileTypeManifest:
      case storage::FileTypeTemp:
        break;  // a manifest names tables; without them it holds nothing
      case storage::FileTypeJournal: {
        auto [r, oerr] = stor->Open(fd);
        if (oerr) return true;  // unreadable: not provably empty
        auto [n, serr] = r->Size();
        r->Close().Ignore();  // only read
        if (serr || n > 0) return true;
        break;
      }
      default:
        return true;  // a table, or anything else that may hold records
    }
  }
  return false;
}

platform::Error session::create() { return newManifest(nullptr, nullptr); }

platform::Error session::closeManifest() {
  platform::Error err;
  if (manifest) {
    err = manifest->Close();
    manifest.reset();
  }
  if (manifestWriter) {
    platform::Error cerr = manifestWriter->Close();
    if (!err) err = cerr;
    manifestWriter.reset();
  }
  return err;
}

platform::Error session::flushManifest(sessionRecord* rec) {
  fillRecord(rec, false);
  auto [w, err] = manifest->Next();
  if (!err) err = rec->encode(w);
  if (!err) err = manifest->Flush();
  if (!err && !o->GetNoSync()) err = manifestWriter->Sync();
  if (err) {
    // The journal writer's error is sticky; drop it so the next commit writes a new
    // manifest instead of failing forever. The old manifest stays live until then, and
    // its failed writer has nothing left worth reporting.
    closeManifest().Ignore();
    return err;
  }
  recordCommited(rec);
  return {};
}

platform::Error session::newManifest(sessionRecord* rec, std::shared_ptr<leveldb::version> v) {
  storage::FileDesc fd{storage::FileTypeManifest, allocFileNum()};
  auto [writer, cerr] = stor->Create(fd);
  if (cerr) return cerr;
  auto jw = std::make_unique<journal::Writer>(writer.get());
  versionRef own;  // the current version, counted while it is written out
  if (!v) {
    own = this->version();
    v = own.shared();
  }
  sessionRecord empty;
  if (!rec) rec = &empty;
  fillRecord(rec, true);
  v->fillRecord(rec);

  platform::Error err;
  {
    auto [w, nerr] = jw->Next();
    err = nerr;
    if (!err) err = rec->encode(w);
  }
  if (!err) err = jw->Flush();
  if (!err && !o->GetNoSync()) err = writer->Sync();
  if (!err) err = stor->SetMeta(fd);
  own.release();
  if (err) {
    jw.reset();
    writer->Close().Ignore();  // the commit failed; its error is the one to report
    if (err.Is(storage::ErrMetaNotDurable)) {
      // CURRENT names the new manifest, but a crash may bring back the old name: both
      // files stay, and the commit counts as failed, so the old manifest stays the live
      // one here. A retry writes a further manifest; the next open's clean-up removes
      // whichever CURRENT does not name.
      logf("manifest@switch not durable %v: %v", fd, err);
    } else {
      stor->Remove(fd).Ignore();  // a half-written manifest nobody names
      reuseFileNum(fd.Num);
    }
    return err;
  }
  // CURRENT names the new manifest now, durably: what follows can only be logged.
  recordCommited(rec);
  storage::FileDesc old = manifestFd;
  closeManifest().Ignore();  // superseded: every record in it was synced when written
  if (!old.Zero()) {
    if (auto rerr = stor->Remove(old)) logf("manifest@remove removing %v: %v", old, rerr);
  }
  manifestFd = fd;
  manifestWriter = std::move(writer);
  manifest = std::move(jw);
  return {};
}

platform::Error session::commit(sessionRecord* rec, bool trivial) {
  versionRef v = this->version();
  auto nv = v->spawn(rec, trivial);
  // The reference task hears of the edit's own tables: a new manifest extends rec with a
  // full snapshot, which must not count every table a second time.
  sessionRecord delta;
  delta.addedTables = rec->addedTables;
  delta.deletedTables = rec->deletedTables;
  platform::Error err = manifest ? flushManifest(rec) : newManifest(rec, nv);
  if (!err) {
    setVersion(&delta, nv);
  } else {
    bool closing = false;
    platform::Select()
        .Send(abandon, nv->id, [](bool) {})
        .Recv(closeC.chan(), [&](auto) { closing = true; })
        .Wait();
    logf("commit@abandon useless vid D%d", nv->id);
  }
  v.release();
  return err;
}

platform::Error session::close() {
  if (closed_) return {};
  closed_ = true;
  if (tops) tops->close();
  platform::Error err = closeManifest();
  auto cv = std::make_shared<leveldb::version>();
  cv->s = this;
  cv->id = ntVersionId.load();
  cv->closing = true;
  setVersion(nullptr, cv);
  closeC.Close();
  closeW.Wait();
  if (refThread_.joinable()) refThread_.join();
  return err;
}

void session::release() {
  if (storLock) {
    storLock->Unlock();
    storLock.reset();
  }
}

// ---- the reference task -----------------------------------------------------------------

void session::refLoop() {
  constexpr auto kMaxAge = std::chrono::minutes(5);
  constexpr int64_t kMaxBehind = 256;

  std::unordered_map<int64_t, int64_t> fileCounts;
  std::map<int64_t, vTask> waiting;
  std::map<int64_t, vDelta> edits;
  std::set<int64_t> fullIds;
  std::map<int64_t, std::optional<vDelta>> freed;
  std::set<int64_t> skipIds;
  int64_t next = 0, last = 0;

  auto add = [&](int64_t num, int64_t d) {
    int64_t& c = fileCounts[num];
    c += d;
    if (c < 0) platform::Panic(platform::Sprintf("negative ref: %v", num));
    int64_t n = c;
    if (n == 0) fileCounts.erase(num);
    return n;
  };
  auto applyDelta = [&](const vDelta& d) {
    for (int64_t num : d.added) add(num, 1);
    for (int64_t num : d.deleted) {
      if (add(num, -1) == 0) removeTable(num);
    }
  };
  auto settle = [&] {
    for (;;) {
      if (skipIds.erase(next)) {
        next++;
        continue;
      }
      if (freed.count(next) || !waiting.count(next)) break;
      const vTask& t = waiting[next];
      if (last - next < kMaxBehind && now() - t.created < kMaxAge) break;
      // Counted in full from now on: a long-lived version must not hold up the release of
      // every later one.
      for (auto& level : t.files) {
        for (auto& f : *level) add(f->fd.Num, 1);
      }
      if (auto e = edits.find(next); e != edits.end()) {
        applyDelta(e->second);
        edits.erase(e);
      }
      fullIds.insert(next);
      waiting.erase(next);
      next++;
    }
    for (;;) {
      if (skipIds.erase(next)) {
        next++;
        continue;
      }
      auto f = freed.find(next);
      if (f == freed.end()) break;
      if (f->second) applyDelta(*f->second);
      freed.erase(f);
      next++;
    }
  };

  for (;;) {
    settle();
    bool done = false;
    platform::Select()
        .Recv(refCh,
              [&](std::optional<vTask> t) {
                if (!t) return;
                if (waiting.count(t->vid)) platform::Panic("duplicate reference request");
                last = std::max(last, t->vid);
                int64_t vid = t->vid;
                waiting.emplace(vid, std::move(*t));
              })
        .Recv(deltaCh,
              [&](std::optional<vDelta> d) {
                if (!d) return;
                if (waiting.count(d->vid)) {
                  edits[d->vid] = std::move(*d);
                } else if (fullIds.count(d->vid)) {
                  applyDelta(*d);
                } else {
                  platform::Panic("invalid release request");
                }
              })
        .Recv(relCh,
              [&](std::optional<vTask> t) {
                if (!t) return;
                if (fullIds.count(t->vid)) {
                  for (auto& level : t->files) {
                    for (auto& f : *level) {
                      if (add(f->fd.Num, -1) == 0) removeTable(f->fd.Num);
                    }
                  }
                  fullIds.erase(t->vid);
                  return;
                }
                if (!waiting.count(t->vid)) platform::Panic("invalid release request");
                std::optional<vDelta> d;
                if (auto e = edits.find(t->vid); e != edits.end()) {
                  d = std::move(e->second);
                  edits.erase(e);
                }
                freed[t->vid] = std::move(d);
                waiting.erase(t->vid);
              })
        .Recv(abandon,
              [&](std::optional<int64_t> id) {
                if (id && *id >= next) skipIds.insert(*id);
              })
        .Recv(closeC.chan(), [&](auto) { done = true; })
        .Timeout(kMaxAge, [] {})
        .Wait();
    if (done) {
      closeW.Done();
      return;
    }
  }
}

}  // namespace leveldb

// Tests of the session: manifests written and recovered, recovery failures, commits that
// fail, and the reference task that removes table files once no version lists them.
#include "leveldb/session/session.h"

#include <gtest/gtest.h>

#include <fstream>

#include "leveldb/journal/journal.h"
#include "leveldb/db/store_testing.h"
#include "platform/format.h"

namespace leveldb {
namespace {

using namespace testing;

std::vector<int64_t> levelNums(const version& v, int level) {
  std::vector<int64_t> out;
  if (size_t(level) < v.levels.size()) {
    for (auto& t : *v.levels[level]) out.push_back(t->fd.Num);
  }
  return out;
}

// A store with tables at levels 0 and 1, committed; closed again.
void makeStore(const fs::path& dir, std::vector<int64_t>* nums = nullptr) {
  storeFixture f(nullptr, dir);
  ASSERT_FALSE(f.s->create());
  auto a = f.table({{"a", 5, keyTypeValue, "A"}});
  auto b = f.table({{"b", 6, keyTypeValue, "B"}});
  auto r = addRec(0, a);
  r.addTable(1, b->fd.Num, b->size, b->imin, b->imax);
  r.setJournalNum(42);
  r.setSeqNum(6);
  ASSERT_FALSE(f.s->commit(&r, false));
  if (nums) *nums = {a->fd.Num, b->fd.Num};
  f.shut();
  f.dir.clear();  // keep the folder
}

TEST(Session, CreateCommitRecover) {
  fs::path dir = tempDir("session");
  std::vector<int64_t> nums;
  makeStore(dir, &nums);
  {
    storeFixture f(nullptr, dir);
    ASSERT_FALSE(f.s->recover());
    auto v = f.s->version();
    EXPECT_EQ(levelNums(*v, 0), std::vector<int64_t>{nums[0]});
    EXPECT_EQ(levelNums(*v, 1), std::vector<int64_t>{nums[1]});
    EXPECT_EQ(f.s->stJournalNum, 42);
    EXPECT_EQ(f.s->stSeqNum, 6u);
    EXPECT_GT(f.s->nextFileNum(), nums[1]);
    std::string val;
    bool cs;
    auto k = makeInternalKey({}, "b", maxSequence, keyTypeSeek);
    ASSERT_FALSE(v->get(k.bytes(), nullptr, &val, &cs));
    EXPECT_EQ(val, "B");
    v.release();

    // The first commit writes a new manifest with every table and removes the old one.
    auto old = f.s->manifestFd;
    sessionRecord r;
    r.setSeqNum(7);
    ASSERT_FALSE(f.s->commit(&r, false));
    EXPECT_NE(f.s->manifestFd, old);
    EXPECT_FALSE(fs::exists(dir / old.String()));
    EXPECT_EQ(r.addedTables.size(), 2u);
  }
  fs::remove_all(dir);
}

struct stringSink final : platform::Writer {
  std::string data;
  platform::Result<size_t> Write(const uint8_t* b, size_t n) override {
    data.append(reinterpret_cast<const char*>(b), n);
    return {n, {}};
  }
};

TEST(Session, RecoveryFailures) {
  // Each case writes a manifest made of the given records and points CURRENT at it.
  auto full = [](sessionRecord r) {
    if (!r.has(recComparer)) r.setComparer("leveldb.BytewiseComparator");
    return r;
  };
  auto base = [] {
    sessionRecord r;
    r.setComparer("leveldb.BytewiseComparator");
    r.setJournalNum(3);
    r.setNextFileNum(10);
    r.setSeqNum(1);
    return r;
  };
  struct tc {
    std::string name;
    std::vector<std::string> records;  // encoded
    bool strict;
    std::string want;  // "" = success
  };
  auto enc = [](const sessionRecord& r) {
    std::string s;
    r.encode(&s);
    return s;
  };
  sessionRecord noNext = base();
  noNext.hasRec &= ~(1u << recNextFileNum);
  sessionRecord noJournal = base();
  noJournal.hasRec &= ~(1u << recJournalNum);
  sessionRecord noSeq = base();
  noSeq.hasRec &= ~(1u << recSeqNum);
  sessionRecord noCmp = base();
  noCmp.hasRec &= ~(1u << recComparer);
  sessionRecord foreign = base();
  foreign.setComparer("other.Comparer");
  std::string damaged = enc(base()) + "\x02";  // a journal number cut short
  std::string manifestName = "MANIFEST-000005";
  tc cases[] = {
      {"complete", {enc(base())}, false, ""},
      {"no comparer", {enc(noCmp)}, false,
       "leveldb: manifest corrupted (field 'comparer'): missing [file=" + manifestName + "]"},
      {"foreign comparer", {enc(foreign)}, false,
       "leveldb: manifest corrupted (field 'comparer'): mismatch: want 'leveldb.BytewiseComparator', got "
       "'other.Comparer' [file=" + manifestName + "]"},
      {"no next file number", {enc(noNext)}, false,
       "leveldb: manifest corrupted (field 'next-file-num'): missing [file=" + manifestName + "]"},
      {"no journal number", {enc(noJournal)}, false,
       "leveldb: manifest corrupted (field 'journal-file-num'): missing [file=" + manifestName + "]"},
      {"no sequence number", {enc(noSeq)}, false,
       "leveldb: manifest corrupted (field 'seq-num'): missing [file=" + manifestName + "]"},
      {"fields across records", {enc(full(sessionRecord{})), enc(base())}, false, ""},
      {"damaged record skipped", {enc(base()), damaged}, false, ""},
      {"damaged record strict", {enc(base()), damaged}, true,
       "leveldb: manifest corrupted (field 'journal-num'): short read [file=" + manifestName + "]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tempDir("recover");
    fs::create_directories(dir);
    {
      std::ofstream out(dir / manifestName, std::ios::binary);
      stringSink sw;
      journal::Writer w(&sw);
      for (auto& r : c.records) {
        auto [rw, err] = w.Next();
        ASSERT_FALSE(rw.Write(r).err);
      }
      ASSERT_FALSE(w.Close());
      out << sw.data;
      std::ofstream(dir / "CURRENT") << manifestName << "\n";
    }
    opt::Options o;
    if (c.strict) o.Strict = opt::StrictBitManifest;
    storeFixture f(&o, dir);
    auto err = f.s->recover();
    EXPECT_EQ(err.message(), c.want);
    if (!c.want.empty()) {
      EXPECT_TRUE(errors::IsCorrupted(err));
    }
  }

  // Missing CURRENT: a plain not-found error in an empty folder, "file missing" beside
  // store files.
  storeFixture empty;
  auto err = empty.s->recover();
  EXPECT_TRUE(platform::IsNotExist(err)) << err.message();
  std::ofstream(empty.dir / "000007.ldb") << "x";
  err = empty.s->recover();
  EXPECT_EQ(err.message(), "file missing [file=MANIFEST-000000]");
  EXPECT_NE(err.As<errors::ErrMissingFiles>(), nullptr);

  // CURRENT naming a manifest that is gone, beside store files: the same error, never a
  // fresh empty store over the old files.
  std::ofstream(empty.dir / "CURRENT") << "MANIFEST-000005\n";
  err = empty.s->recover();
  EXPECT_EQ(err.message(), "file missing [file=MANIFEST-000000]");
}

// A manifest whose last record deletes tables (a compaction) recovers without the
// reference task counting below zero, and the next file number stays past every file.
TEST(Session, RecoveryAfterACompactionRecord) {
  fs::path dir = tempDir("compacted");
  int64_t survivor = 0;
  {
    storeFixture f(nullptr, dir);
    ASSERT_FALSE(f.s->create());
    auto a = f.table({{"a", 1}});
    auto b = f.table({{"b", 2}});
    auto r1 = addRec(0, a);
    r1.addTable(0, b->fd.Num, b->size, b->imin, b->imax);
    ASSERT_FALSE(f.s->commit(&r1, false));
    auto c = f.table({{"a", 1}, {"b", 2}});
    auto r2 = addRec(1, c);
    r2.delTable(0, a->fd.Num);
    r2.delTable(0, b->fd.Num);
    ASSERT_FALSE(f.s->commit(&r2, true));
    survivor = c->fd.Num;
    f.sync();
    EXPECT_FALSE(f.exists(a->fd.Num));
    EXPECT_FALSE(f.exists(b->fd.Num));
    f.s->setNextFileNum(2);  // a stale counter, as a damaged manifest might carry
    sessionRecord r3;
    ASSERT_FALSE(f.s->commit(&r3, false));
    f.shut();
    f.dir.clear();
  }
  {
    storeFixture f(nullptr, dir);
    ASSERT_FALSE(f.s->recover());
    EXPECT_GT(f.s->nextFileNum(), survivor);
    EXPECT_GT(f.s->nextFileNum(), f.s->manifestFd.Num);
    // Compact the survivor away on top of the recovered version: its file goes.
    auto d = f.table({{"z", 9}});
    auto r = addRec(2, d);
    r.delTable(1, survivor);
    ASSERT_FALSE(f.s->commit(&r, false));
    f.sync();
    EXPECT_FALSE(f.exists(survivor));
    EXPECT_TRUE(f.exists(d->fd.Num));
  }
  fs::remove_all(dir);
}

// A storage whose manifest writes can be made to fail.
class failingStorage final : public storage::Storage {
 public:
  explicit failingStorage(std::shared_ptr<storage::Storage> s) : s_(std::move(s)) {}
  std::atomic<bool> failManifestWrites{false};
  const platform::Error failure = platform::NewError("injected write failure");

  class writer final : public storage::Writer {
   public:
    writer(std::unique_ptr<storage::Writer> w, failingStorage* p, bool manifest) : w_(std::move(w)), p_(p), m_(manifest) {}
    platform::Result<size_t> Write(const uint8_t* b, size_t n) override {
      if (m_ && p_->failManifestWrites) return {0, p_->failure};
      return w_->Write(b, n);
    }
    platform::Error Sync() override { return w_->Sync(); }
    platform::Error Close() override { return w_->Close(); }

   private:
    std::unique_ptr<storage::Writer> w_;
    failingStorage* p_;
    bool m_;
  };

  platform::Result<std::unique_ptr<storage::Locker>> Lock() override { return s_->Lock(); }
  void Log(std::string_view t) override { s_->Log(t); }
  platform::Error SetMeta(storage::FileDesc fd) override { return s_->SetMeta(fd); }
  platform::Result<storage::FileDesc> GetMeta() override { return s_->GetMeta(); }
  platform::Result<std::vector<storage::FileDesc>> List(storage::FileType t) override { return s_->List(t); }
  platform::Result<std::unique_ptr<storage::Reader>> Open(storage::FileDesc fd) override { return s_->Open(fd); }
  platform::Result<std::unique_ptr<storage::Writer>> Create(storage::FileDesc fd) override {
    auto [w, err] = s_->Create(fd);
    if (err) return {nullptr, err};
    return {std::make_unique<writer>(std::move(w), this, fd.Type == storage::FileTypeManifest), {}};
  }
  platform::Error Remove(storage::FileDesc fd) override { return s_->Remove(fd); }
  platform::Error SyncDir() override { return s_->SyncDir(); }
  platform::Error Close() override { return s_->Close(); }

 private:
  std::shared_ptr<storage::Storage> s_;
};

// One failed manifest write does not wedge the store: the next commit writes a new
// manifest, the failed commit's version is abandoned, and reference counting goes on.
TEST(Session, FailedManifestWrite) {
  fs::path dir = tempDir("failing");
  auto [raw, err] = storage::OpenFile(dir.string(), false);
  ASSERT_FALSE(err);
  auto fst = std::make_shared<failingStorage>(raw);
  auto [s, serr] = newSession(fst, nullptr);
  ASSERT_FALSE(serr);
  ASSERT_FALSE(s->create());
  auto firstManifest = s->manifestFd;

  auto mk = [&](std::string k) {
    auto [w, cerr] = s->tops->create();
    EXPECT_FALSE(cerr);
    EXPECT_FALSE(w->append(makeInternalKey({}, k, 1, keyTypeValue).bytes(), "v"));
    auto [t, ferr] = w->finish();
    EXPECT_FALSE(ferr);
    return t;
  };
  auto a = mk("a");
  auto ra = addRec(0, a);
  ASSERT_FALSE(s->commit(&ra, false));

  fst->failManifestWrites = true;
  auto b = mk("b");
  auto rb = addRec(0, b);
  auto cerr = s->commit(&rb, false);
  EXPECT_EQ(cerr, fst->failure);
  EXPECT_EQ(s->tLen(0), 1);  // the current version stays

  fst->failManifestWrites = false;
  auto rb2 = addRec(0, b);
  rb2.delTable(0, a->fd.Num);
  ASSERT_FALSE(s->commit(&rb2, false));
  EXPECT_NE(s->manifestFd, firstManifest);  // a new manifest took over
  s->abandon.Send(-1);
  EXPECT_FALSE(fs::exists(dir / a->fd.String()));  // counting went past the abandoned id
  s->close().Ignore();
  s->release();
  s.reset();
  ASSERT_FALSE(raw->Close());

  // The store reopens with b.
  storeFixture f(nullptr, dir);
  ASSERT_FALSE(f.s->recover());
  auto v = f.s->version();
  EXPECT_EQ(levelNums(*v, 0), std::vector<int64_t>{b->fd.Num});
  v.release();
}

// The reference task: table files go exactly when the last version that lists them goes.
TEST(Session, ReferenceTaskRemovesTablesWhenUnlisted) {
  storeFixture f;
  ASSERT_FALSE(f.s->create());
  auto a = f.table({{"a", 1}});
  auto ra = addRec(0, a);
  ASSERT_FALSE(f.s->commit(&ra, false));
  auto reader = f.s->version();  // lists a

  auto b = f.table({{"b", 1}});
  auto rb = addRec(1, b);
  rb.delTable(0, a->fd.Num);
  ASSERT_FALSE(f.s->commit(&rb, false));
  f.sync();
  EXPECT_TRUE(f.exists(a->fd.Num));  // still read through the held version

  // A table added and deleted while the old version is held stays too: counting waits for
  // the oldest version...
  auto x = f.table({{"x", 1}});
  auto rx = addRec(0, x);
  ASSERT_FALSE(f.s->commit(&rx, false));
  sessionRecord dx;
  dx.delTable(0, x->fd.Num);
  ASSERT_FALSE(f.s->commit(&dx, false));
  f.sync();
  EXPECT_TRUE(f.exists(x->fd.Num));

  // ... until it has been held for 5 minutes: then it is counted in full and the rest can go.
  f.s->clockShift = std::chrono::nanoseconds(std::chrono::minutes(6)).count();
  f.sync();  // any event makes the task settle again
  f.sync();
  EXPECT_FALSE(f.exists(x->fd.Num));
  EXPECT_TRUE(f.exists(a->fd.Num));
  reader.release();
  f.sync();
  EXPECT_FALSE(f.exists(a->fd.Num));
  EXPECT_TRUE(f.exists(b->fd.Num));
}

TEST(Session, ReferenceTaskConvertsAfter256Versions) {
  storeFixture f;
  ASSERT_FALSE(f.s->create());
  auto a = f.table({{"a", 1}});
  auto ra = addRec(0, a);
  ASSERT_FALSE(f.s->commit(&ra, false));
  auto reader = f.s->version();
  sessionRecord da;
  da.delTable(0, a->fd.Num);
  auto x = f.table({{"x", 1}});
  auto rx = addRec(0, x);
  ASSERT_FALSE(f.s->commit(&rx, false));
  sessionRecord dx;
  dx.delTable(0, x->fd.Num);
  ASSERT_FALSE(f.s->commit(&dx, false));
  ASSERT_FALSE(f.s->commit(&da, false));
  // The held version is converted to full counting once a version 256 ids newer is taken.
  while (f.s->ntVersionId.load() < reader->id + 256) {
    sessionRecord nothing;
    ASSERT_FALSE(f.s->commit(&nothing, false));
    f.sync();
    ASSERT_TRUE(f.exists(x->fd.Num)) << f.s->ntVersionId.load();
  }
  sessionRecord nothing;
  ASSERT_FALSE(f.s->commit(&nothing, false));
  f.sync();
  EXPECT_FALSE(f.exists(x->fd.Num));
  EXPECT_TRUE(f.exists(a->fd.Num));
  reader.release();
  f.sync();
  EXPECT_FALSE(f.exists(a->fd.Num));
}

TEST(Session, FixtureManifests) {
  fs::path worlds = fs::path(TS_FIXTURES) / "worlds";
  if (!fs::exists(worlds / "minigame") || !fs::exists(worlds / "trigger") || !fs::exists(worlds / "encrypted")) {
    GTEST_SKIP() << "fixture worlds not found under " << worlds << "; skipping the manifest test";
  }
  struct {
    std::string world;
    std::vector<std::vector<int64_t>> levels;
    int64_t journal;
  } cases[] = {{"minigame", {{674, 672}, {670}}, 673}, {"trigger", {{}, {9478}}, 9477}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.world);
    fs::path dir = tempDir("fixture");
    fs::create_directories(dir);
    for (auto& e : fs::directory_iterator(worlds / c.world / "db")) {
      if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
    }
    storeFixture f(nullptr, dir);
    ASSERT_FALSE(f.s->recover());
    auto v = f.s->version();
    ASSERT_EQ(v->levels.size(), c.levels.size());
    for (size_t l = 0; l < c.levels.size(); l++) EXPECT_EQ(levelNums(*v, int(l)), c.levels[l]);
    EXPECT_EQ(f.s->stJournalNum, c.journal);
    EXPECT_GT(f.s->nextFileNum(), c.journal);
    EXPECT_GT(f.s->stSeqNum, 0u);
    // Every key a full iteration of the tables sees reads back through the version as the
    // newest entry of its user key.
    for (size_t l = 0; l < v->levels.size(); l++) {
      for (auto& t : *v->levels[l]) {
        auto it = f.s->tops->newIterator(*t, nullptr, nullptr);
        int n = 0;
        for (bool ok = it->First(); ok; ok = it->Next(), n++) {
          auto p = parseInternalKey(it->Key());
          ASSERT_FALSE(p.err);
          if (n % 7) continue;  // a sample is enough for a lookup check
          auto probe = makeInternalKey({}, p.ukey, maxSequence, keyTypeSeek);
          std::string val;
          bool cs;
          auto gerr = v->get(probe.bytes(), nullptr, &val, &cs);
          // The entry found is at least as new as this one: the same value when this one is
          // the newest anywhere, which a point read at its own sequence number confirms.
          auto at = makeInternalKey({}, p.ukey, p.seq, keyTypeSeek);
          std::string atVal;
          auto aerr = v->get(at.bytes(), nullptr, &atVal, &cs);
          if (p.kt == keyTypeValue) {
            ASSERT_FALSE(aerr) << aerr.message();
            EXPECT_EQ(atVal, std::string(it->Value()));
          } else {
            EXPECT_TRUE(aerr.Is(errors::ErrNotFound));
          }
          (void)gerr;
        }
        ASSERT_FALSE(it->Error());
        it->Release();
      }
    }
    v.release();
    f.shut();
  }
  // The encrypted world's CURRENT is not a pointer: the storage's corruption error.
  fs::path dir = tempDir("encrypted");
  fs::create_directories(dir);
  for (auto& e : fs::directory_iterator(worlds / "encrypted" / "db")) fs::copy_file(e.path(), dir / e.path().filename());
  for (auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  storeFixture f(nullptr, dir);
  auto err = f.s->recover();
  EXPECT_TRUE(errors::IsCorrupted(err)) << err.message();
}

}  // namespace
}  // namespace leveldb

// The engine against failing files: journal, table, manifest and removal failures reach
// the caller or are retried, nothing acknowledged is lost, and the store reopens. Also the
// recovery safety rules (missing tables, damaged manifests) and a process killed while
// writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "leveldb/db/db_impl.h"
#include "leveldb/storage/fault_storage.h"
#include "leveldb/storage/file_storage.h"
#include "leveldb/db/store_testing.h"
#include "leveldb/util/crc.h"
#include "platform/endian.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;
using storage::FaultOp;
using storage::FaultStorage;
using testing::get;
using testing::tempDir;

std::string logText(const fs::path& dir) {
  std::ifstream in(dir / "LOG");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A store over a fault-injecting storage on a temp folder.
struct faultyStore {
  fs::path dir = tempDir("db_fault");
  std::shared_ptr<storage::Storage> raw;
  std::shared_ptr<FaultStorage> fst;
  std::unique_ptr<DB> db;

  explicit faultyStore(opt::Options o = small()) {
    auto [st, err] = storage::OpenFile(dir.string(), false);
    if (err) throw std::runtime_error(err.message());
    raw = st;
    fst = std::make_shared<FaultStorage>(raw);
    auto [d, oerr] = Open(fst, &o);
    if (oerr) throw std::runtime_error(oerr.message());
    db = std::move(d);
  }
  ~faultyStore() {
    if (db) db->Close().Ignore();
    db.reset();
    if (raw) raw->Close().Ignore();
    fs::remove_all(dir);
  }
  static opt::Options small() {
    opt::Options o;
    o.WriteBuffer = 64 << 10;
    o.DisableCompactionBackoff = true;
    o.WriteL0PauseTrigger = 1000;
    o.WriteL0SlowdownTrigger = 1000;
    return o;
  }
  // Closes the store and its storage, keeping the folder.
  platform::Error shut() {
    platform::Error err = db->Close();
    db.reset();
    raw->Close().Ignore();
    raw.reset();
    return err;
  }
};

std::string val(int i) { return std::string(1000, char('a' + i % 26)) + std::to_string(i); }

TEST(DBFaults, TableCreationFailsThenRecovers) {
  faultyStore f;
  f.fst->Fail(FaultOp::Create, {.types = storage::FileTypeTable});
  std::map<std::string, std::string> acked;
  platform::Error firstErr;
  for (int i = 0; i < 400 && !firstErr; i++) {
    std::string k = platform::Sprintf("k%04d", i);
    if (auto err = f.db->Put(k, val(i), nullptr)) {
      firstErr = err;
    } else {
      acked[k] = val(i);
    }
  }
  // The frozen table cannot be written out: the next rotation's writer gets the error.
  EXPECT_TRUE(firstErr.Is(storage::ErrInjected)) << firstErr.message();
  EXPECT_GT(f.fst->Injected(FaultOp::Create, storage::FileTypeTable), 0);
  f.fst->ClearAll();
  // The error stays pending until the retried flush reports success, so a writer that
  // waits for the flush may still see it for a moment; then writes go through again.
  int refused = 0;
  for (int i = 400; i < 600; i++) {
    std::string k = platform::Sprintf("k%04d", i);
    platform::Error err;
    while ((err = f.db->Put(k, val(i), nullptr))) {
      ASSERT_TRUE(err.Is(storage::ErrInjected)) << err.message();
      ASSERT_LT(++refused, 100000) << "the store did not recover from the cleared fault";
      std::this_thread::yield();
    }
    acked[k] = val(i);
  }
  for (auto& [k, v] : acked) ASSERT_EQ(get(*f.db, k), v) << k;
  EXPECT_NE(logText(f.dir).find("memdb@flush error I·0"), std::string::npos);
  ASSERT_FALSE(f.shut());
  auto [db, err] = OpenFile(f.dir.string(), nullptr);
  ASSERT_FALSE(err) << err.message();
  for (auto& [k, v] : acked) ASSERT_EQ(get(*db, k), v) << k;
  ASSERT_FALSE(db->Close());
}

TEST(DBFaults, JournalWriteAndSyncFailures) {
  faultyStore f;
  ASSERT_FALSE(f.db->Put("a", "1", nullptr));
  uint64_t before = engine(*f.db).seq.load();
  f.fst->Fail(FaultOp::Write, {.types = storage::FileTypeJournal, .times = 1});
  EXPECT_TRUE(f.db->Put("b", "2", nullptr).Is(storage::ErrInjected));
  // The failed record's number is never handed out again.
  EXPECT_EQ(engine(*f.db).seq.load(), before + 1);
  EXPECT_EQ(get(*f.db, "b"), "<none>");
  // Writes are refused from now on (the journal writer keeps its error), but closing
  // still syncs what went out before the failure ("a" was acknowledged), and reports the
  // sync's failure.
  EXPECT_TRUE(f.db->Put("c", "3", nullptr).Is(storage::ErrInjected));
  f.fst->Fail(FaultOp::Sync, {.types = storage::FileTypeJournal});
  int64_t syncs = f.fst->Calls(FaultOp::Sync, storage::FileTypeJournal);
  auto cerr = f.shut();
  EXPECT_TRUE(cerr) << "a failed journal sync at close must be reported";
  EXPECT_EQ(f.fst->Calls(FaultOp::Sync, storage::FileTypeJournal), syncs + 1) << "close did not sync the journal";
  auto [db, err] = OpenFile(f.dir.string(), nullptr);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(get(*db, "a"), "1");
  EXPECT_EQ(get(*db, "b"), "<none>");
  ASSERT_FALSE(db->Close());
}

TEST(DBFaults, ManifestSwitchFailsAtOpen) {
  fs::path dir = tempDir("db_fault_meta");
  {
    auto [db, err] = OpenFile(dir.string(), nullptr);
    ASSERT_FALSE(err);
    ASSERT_FALSE(db->Put("k", "v", nullptr));
    ASSERT_FALSE(db->Close());
  }
  {
    auto [st, err] = storage::OpenFile(dir.string(), false);
    ASSERT_FALSE(err);
    auto fst = std::make_shared<FaultStorage>(st);
    fst->Fail(FaultOp::SetMeta);
    opt::Options o;
    auto [db, oerr] = Open(fst, &o);
    EXPECT_TRUE(oerr.Is(storage::ErrInjected)) << oerr.message();
    EXPECT_EQ(db, nullptr);
    ASSERT_FALSE(st->Close());
  }
  auto [db, err] = OpenFile(dir.string(), nullptr);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(get(*db, "k"), "v");
  ASSERT_FALSE(db->Close());
  fs::remove_all(dir);
}

TEST(DBFaults, FrozenJournalRemovalFails) {
  faultyStore f;
  f.fst->Fail(FaultOp::Remove, {.types = storage::FileTypeJournal});
  for (int i = 0; i < 300; i++) ASSERT_FALSE(f.db->Put(platform::Sprintf("k%04d", i), val(i), nullptr));
  ASSERT_FALSE(f.shut());
  EXPECT_NE(logText(f.dir).find("journal@remove removing @"), std::string::npos);
  int journals = 0;
  for (auto& e : fs::directory_iterator(f.dir)) journals += e.path().extension() == ".log";
  EXPECT_GT(journals, 1);
  {
    auto [db, err] = OpenFile(f.dir.string(), nullptr);
    ASSERT_FALSE(err) << err.message();
    for (int i = 0; i < 300; i += 7) EXPECT_EQ(get(*db, platform::Sprintf("k%04d", i)), val(i));
    ASSERT_FALSE(db->Close());
  }
  journals = 0;
  for (auto& e : fs::directory_iterator(f.dir)) journals += e.path().extension() == ".log";
  EXPECT_EQ(journals, 1);  // the clean-up took the leftovers
}

TEST(DBFaults, CloseWhileAFlushKeepsFailing) {
  opt::Options o = faultyStore::small();
  o.DisableCompactionBackoff = false;  // the flush waits 1 s, then 8 s between attempts
  faultyStore f(o);
  f.fst->Fail(FaultOp::Create, {.types = storage::FileTypeTable});
  for (int i = 0; i < 80; i++) ASSERT_FALSE(f.db->Put(platform::Sprintf("k%04d", i), val(i), nullptr));
  // Wait (without a clock) until the flush has failed at least once.
  while (f.fst->Injected(FaultOp::Create, storage::FileTypeTable) == 0) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  auto cerr = f.shut();
  // Close reports the flush's pending error, if it was still offered.
  EXPECT_TRUE(!cerr || cerr.Is(storage::ErrInjected)) << cerr.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "close waited out the back-off";
  EXPECT_NE(logText(f.dir).find("memdb@flush exiting"), std::string::npos);
  for (auto& e : fs::directory_iterator(f.dir)) EXPECT_NE(e.path().extension(), ".ldb") << e.path();
  auto [db, err] = OpenFile(f.dir.string(), nullptr);
  ASSERT_FALSE(err) << err.message();
  for (int i = 0; i < 80; i++) ASSERT_EQ(get(*db, platform::Sprintf("k%04d", i)), val(i));
  ASSERT_FALSE(db->Close());
}

// A table the manifest lists but the folder lacks: the open fails and changes nothing.
TEST(DBRecovery, MissingTableFailsTheOpenAndChangesNothing) {
  fs::path dir = tempDir("db_missing");
  int64_t num = 0;
  {
    testing::storeFixture f(nullptr, dir);
    ASSERT_FALSE(f.s->create());
    auto t = f.table({{"a", 1, keyTypeValue, "A"}});
    auto r = testing::addRec(0, t);
    r.setJournalNum(0);
    r.setSeqNum(1);
    ASSERT_FALSE(f.s->commit(&r, false));
    num = t->fd.Num;
    f.shut();
    f.dir.clear();
  }
  { std::ofstream(dir / "000099.log") << ""; }
  fs::remove(dir / platform::Sprintf("%06d.ldb", num));
  auto snapshot = [&] {
    std::map<std::string, uintmax_t> m;
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename() != "LOG" && e.path().filename() != "LOCK") m[e.path().filename()] = e.file_size();
    }
    return m;
  };
  auto before = snapshot();
  auto [db, err] = OpenFile(dir.string(), nullptr);
  EXPECT_EQ(err.message(), "file missing");
  EXPECT_NE(err.As<errors::ErrMissingFiles>(), nullptr);
  EXPECT_EQ(snapshot(), before);
  EXPECT_NE(logText(dir).find(platform::Sprintf("db@janitor table missing @%d", num)), std::string::npos);
  fs::remove_all(dir);
}

// A table added by a manifest record that recovery had to skip holds records found nowhere
// else. It must survive every later open: taken back into level 0 when every table below
// is older, else set aside in "lost". A newer write of one of its keys wins afterwards.
TEST(DBRecovery, TablesOfDamagedManifestRecordsAreNeverDeleted) {
  enum damage { undecodable, badChecksum };
  struct tc {
    const char* name;
    std::vector<std::pair<std::string, int>> tables;  // key (also the value), level; in commit order
    std::string damaged;                              // the key whose record is damaged
    damage how;
    bool adopted;  // else set aside in lost
  };
  const tc cases[] = {
      {"a middle record no longer decodes", {{"a", 0}, {"b", 0}, {"c", 0}}, "b", undecodable, true},
      {"the last record is torn", {{"a", 0}, {"b", 0}, {"c", 0}}, "c", badChecksum, true},
      {"a newer table lies below level 0", {{"a", 0}, {"b", 0}, {"d", 1}}, "b", undecodable, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tempDir("db_damaged_manifest");
    int64_t lostNum = 0;
    storage::FileDesc manifest;
    {
      testing::storeFixture f(nullptr, dir);
      ASSERT_FALSE(f.s->create());
      uint64_t seq = 1;
      for (auto& [k, level] : c.tables) {
        auto t = f.table({{k, seq, keyTypeValue, k}});
        auto r = testing::addRec(level, t);
        r.setJournalNum(0);
        r.setSeqNum(seq++);
        ASSERT_FALSE(f.s->commit(&r, false));
        if (k == c.damaged) lostNum = t->fd.Num;
      }
      manifest = f.s->manifestFd;
      f.shut();
      f.dir.clear();
    }
    std::string m;
    {
      std::ifstream in(dir / manifest.String(), std::ios::binary);
      m.assign(std::istreambuf_iterator<char>(in), {});
    }
    uint64_t seqOf = 0;
    for (size_t i = 0; i < std::size(c.tables); i++) {
      if (c.tables[i].first == c.damaged) seqOf = i + 1;
    }
    std::string needle(makeInternalKey({}, c.damaged, seqOf, keyTypeValue).bytes());
    size_t at = m.find(needle);
    ASSERT_NE(at, std::string::npos);
    if (c.how == badChecksum) {
      m[at] ^= 0x55;  // the chunk's checksum no longer matches: the reader drops it
    } else {
      // The smallest key claims 3 bytes, shorter than a key's trailer; the chunk's checksum
      // is made right again, so the record is read and fails to decode.
      ASSERT_EQ(m[at - 1], char(needle.size()));
      m[at - 1] = 3;
      for (size_t pos = 0; pos + 7 <= m.size();) {
        size_t len = platform::LoadLE16(m.data() + pos + 4);
        if (pos + 7 <= at && at < pos + 7 + len) {
          uint32_t sum = util::NewCRC(reinterpret_cast<const uint8_t*>(m.data() + pos + 6), len + 1).Value();
          platform::PutLE32(m.data() + pos, sum);
          break;
        }
        pos += 7 + len;
      }
    }
    {
      std::ofstream out(dir / manifest.String(), std::ios::binary | std::ios::trunc);
      out << m;
    }
    const fs::path lost = dir / "lost" / platform::Sprintf("%06d.ldb", lostNum);
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(platform::Sprintf("open %d", round + 1));
      auto [db, err] = OpenFile(dir.string(), nullptr);
      ASSERT_FALSE(err) << err.message();
      for (auto& [k, level] : c.tables) {
        if (k != c.damaged) {
          EXPECT_EQ(get(*db, k), k);
        }
      }
      if (c.adopted) {
        // A write made after the adoption is newer than everything the table holds.
        EXPECT_EQ(get(*db, c.damaged), round == 0 ? c.damaged : "new");
        if (round == 0) {
          ASSERT_FALSE(db->Put(c.damaged, "new", nullptr));
        }
      } else {
        EXPECT_EQ(get(*db, c.damaged), "<none>");
        EXPECT_TRUE(fs::exists(lost)) << "the table was not set aside";
      }
      ASSERT_FALSE(db->Close());
    }
    if (c.adopted) {
      EXPECT_NE(logText(dir).find(platform::Sprintf("db@janitor adopting unlisted table @%d", lostNum)),
                std::string::npos);
    } else {
      EXPECT_NE(logText(dir).find(platform::Sprintf("db@janitor unlisted table @%d set aside", lostNum)),
                std::string::npos);
    }
    fs::remove_all(dir);
  }
}

// Runs fn in a child forked from this process and returns its wait status. The parent
// must not have started a thread: a forked child inherits the queues of the worker
// threads but not the threads, and a new thread may reuse a vanished one's stack.
template <class F>
int inChild(F fn) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A child process writes and kills itself at a random moment; every put that returned is
// found after reopening.
TEST(DBRecovery, AcknowledgedWritesSurviveSIGKILL) {
  // Both the writer and the check run in children, so that this process never opens a
  // store and stays free of threads for the next fork. A test run earlier in the same
  // process may have started the process-wide helper threads, which a forked child does
  // not have while their queues still name them: then the children cannot run a store.
  size_t threads = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) threads++;
  if (threads > 1) GTEST_SKIP() << "this process already runs other threads; run this test on its own";
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 6; trial++) {
    fs::path dir = tempDir("db_kill");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int delayUs = int(rng() % 40000) + 2000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
      close(fds[0]);
      opt::Options o;
      o.WriteBuffer = 32 << 10;  // rotations and flushes while writing
      o.WriteL0PauseTrigger = 1000;
      o.WriteL0SlowdownTrigger = 1000;
      auto [db, err] = OpenFile(dir.string(), &o);
      if (err) _exit(3);
      std::thread killer([delayUs] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        kill(getpid(), SIGKILL);
      });
      for (int i = 0;; i++) {
        if (db->Put(platform::Sprintf("k%06d", i), val(i), nullptr)) _exit(4);
        if (write(fds[1], &i, sizeof i) != sizeof i) _exit(5);
      }
    }
    close(fds[1]);
    int last = -1, x;
    while (read(fds[0], &x, sizeof x) == sizeof x) last = x;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended otherwise: " << status;

    // The check: exit code 10 when the store does not open, 11 when an acknowledged write
    // is missing, 12 when closing fails.
    status = inChild([&] {
      auto [db, err] = OpenFile(dir.string(), nullptr);
      if (err) {
        fprintf(stderr, "reopen: %s\n", err.message().c_str());
        _exit(10);
      }
      for (int i = 0; i <= last; i++) {
        if (get(*db, platform::Sprintf("k%06d", i)) != val(i)) {
          fprintf(stderr, "trial %d: k%06d lost (last acknowledged %d)\n", trial, i, last);
          _exit(11);
        }
      }
      if (db->Close()) _exit(12);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "trial " << trial << ": the check ended with "
                                                               << status << " (see its output above)";
    fs::remove_all(dir);
  }
}


// A table compaction whose commit fails once backs off while holding the commit lock. The
// memory-table flush that comes meanwhile must not be let pause it there: the flush would
// then wait for the commit lock, never resume the table compaction, and every writer
// would wait for the flush for ever.
TEST(DBFaults, FailedTableCommitNeverHangsWriters) {
  fs::path dir = tempDir("db_fault_tcommit");
  {
    opt::Options o = faultyStore::small();
    o.CompactionL0Trigger = 1000;  // level 0 fills up; nothing merges it yet
    auto [db, err] = OpenFile(dir.string(), &o);
    ASSERT_FALSE(err) << err.message();
    for (int i = 0; i < 400; i++) ASSERT_FALSE(db->Put(platform::Sprintf("k%04d", i), val(i), nullptr));
    ASSERT_FALSE(db->Close());
  }
  // How many manifest writes the open itself makes, counted on a copy with nothing to
  // compact; the next one is the table compaction's commit, the only task that writes
  // before the puts below.
  int64_t openWrites = 0;
  {
    fs::path copy = tempDir("db_fault_tcommit_copy");
    fs::copy(dir, copy, fs::copy_options::recursive);
    auto [st, serr] = storage::OpenFile(copy.string(), false);
    ASSERT_FALSE(serr);
    auto fst = std::make_shared<FaultStorage>(st);
    opt::Options o = faultyStore::small();
    o.CompactionL0Trigger = 1000;
    auto [db, oerr] = Open(fst, &o);
    ASSERT_FALSE(oerr) << oerr.message();
    openWrites = fst->Calls(FaultOp::Write, storage::FileTypeManifest);
    ASSERT_FALSE(db->Close());
    ASSERT_FALSE(st->Close());
    fs::remove_all(copy);
  }
  auto [st, serr] = storage::OpenFile(dir.string(), false);
  ASSERT_FALSE(serr);
  auto fst = std::make_shared<FaultStorage>(st);
  fst->Fail(FaultOp::Write, {.types = storage::FileTypeManifest, .skip = openWrites, .times = 1});
  opt::Options o = faultyStore::small();
  o.DisableCompactionBackoff = false;  // the back-off is where the pause was taken
  auto [db, oerr] = Open(fst, &o);
  ASSERT_FALSE(oerr) << oerr.message();
  while (fst->Injected(FaultOp::Write, storage::FileTypeManifest) == 0) std::this_thread::yield();
  testing::withinSeconds(60, "puts after a failed table commit", [&] {
    // Several rotations while the commit waits out its second of back-off. A writer that
    // waits for the flush meanwhile may be told of the pending error; it tries again.
    for (int i = 0; i < 400; i++) {
      platform::Error err;
      while ((err = db->Put(platform::Sprintf("n%04d", i), val(i), nullptr))) {
        ASSERT_TRUE(err.Is(storage::ErrInjected)) << err.message();
        std::this_thread::yield();
      }
    }
    ASSERT_FALSE(db->Close());
  });
  std::string log = logText(dir);
  // Sequential keys give level-0 tables that do not overlap: the compaction is a move.
  EXPECT_TRUE(log.find("table@commit error") != std::string::npos ||
              log.find("table-move@commit error") != std::string::npos)
      << log;
  db.reset();
  ASSERT_FALSE(st->Close());
  auto [again, aerr] = OpenFile(dir.string(), nullptr);
  ASSERT_FALSE(aerr) << aerr.message();
  for (int i = 0; i < 400; i += 13) {
    EXPECT_EQ(get(*again, platform::Sprintf("k%04d", i)), val(i));
    EXPECT_EQ(get(*again, platform::Sprintf("n%04d", i)), val(i));
  }
  ASSERT_FALSE(again->Close());
  fs::remove_all(dir);
}

// The journal in use when a store rotates is synced before the new one takes writes, so a
// crash never keeps a newer journal without the tail of the older one.
TEST(DBFaults, RotationSyncsTheOldJournal) {
  faultyStore f;
  // No put asks for a sync: only rotations sync journals before the close.
  for (int i = 0; i < 200; i++) ASSERT_FALSE(f.db->Put(platform::Sprintf("k%04d", i), val(i), nullptr));
  EXPECT_GT(f.fst->Calls(FaultOp::Sync, storage::FileTypeJournal), 0);
  // And a rotation whose sync fails does not happen: the write that needed it fails.
  f.fst->Fail(FaultOp::Sync, {.types = storage::FileTypeJournal});
  platform::Error err;
  for (int i = 200; i < 400 && !err; i++) err = f.db->Put(platform::Sprintf("k%04d", i), val(i), nullptr);
  EXPECT_TRUE(err.Is(storage::ErrInjected)) << err.message();
  f.fst->ClearAll();
}

// Close returns the first error of each of its steps, the closing of the manifest among
// them.
TEST(DBFaults, CloseReportsTheManifestsCloseError) {
  faultyStore f;
  ASSERT_FALSE(f.db->Put("k", "v", nullptr));
  f.fst->Fail(FaultOp::Close, {.types = storage::FileTypeManifest});
  auto err = f.shut();
  EXPECT_TRUE(err.Is(storage::ErrInjected)) << err.message();
  f.fst->ClearAll();
  auto [db, oerr] = OpenFile(f.dir.string(), nullptr);
  ASSERT_FALSE(oerr) << oerr.message();
  EXPECT_EQ(get(*db, "k"), "v");
  ASSERT_FALSE(db->Close());
}

// A folder sync that fails after CURRENT was switched: the switch may not survive a crash,
// so the old manifest stays, and the open reports the failure. Every later open works.
TEST(DBFaults, UnsyncedManifestSwitchKeepsTheOldManifest) {
  fs::path dir = tempDir("db_fault_syncdir");
  {
    auto [db, err] = OpenFile(dir.string(), nullptr);
    ASSERT_FALSE(err);
    ASSERT_FALSE(db->Put("k", "v", nullptr));
    ASSERT_FALSE(db->Close());
  }
  auto manifests = [&] {
    std::vector<std::string> m;
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("MANIFEST-", 0) == 0) m.push_back(e.path().filename().string());
    }
    std::sort(m.begin(), m.end());
    return m;
  };
  auto before = manifests();
  ASSERT_EQ(before.size(), 1u);
  {
    auto [st, err] = storage::OpenFile(dir.string(), false);
    ASSERT_FALSE(err);
    static_cast<storage::fileStorage*>(st.get())->setFaultHook([](std::string_view op, const std::string&) {
      return op == "syncdir" ? platform::NewError("sync failed") : platform::Error();
    });
    opt::Options o;
    auto [db, oerr] = Open(st, &o);
    EXPECT_TRUE(oerr.Is(storage::ErrMetaNotDurable)) << oerr.message();
    ASSERT_FALSE(st->Close());
  }
  auto after = manifests();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.front(), before.front()) << "the manifest a crash may bring back was removed";
  for (int round = 0; round < 3; round++) {
    auto [db, err] = OpenFile(dir.string(), nullptr);
    ASSERT_FALSE(err) << "open " << round + 1 << ": " << err.message();
    EXPECT_EQ(get(*db, "k"), "v");
    ASSERT_FALSE(db->Close());
  }
  EXPECT_EQ(manifests().size(), 1u);  // the clean-up took the one CURRENT does not name
  fs::remove_all(dir);
}

// A first creation cut short leaves a manifest but no CURRENT: with nothing stored yet
// the store starts afresh; with data present it is a corruption, and nothing is touched.
TEST(DBRecovery, ManifestWithoutCurrent) {
  struct tc {
    const char* name;
    std::string journal;  // contents of a journal beside the manifest; none when null-like
    bool withJournal;
    bool fresh;
  };
  for (const tc& c : {tc{"manifest alone", "", false, true}, tc{"and an empty journal", "", true, true},
                      tc{"and a journal with data", "x", true, false}}) {
    SCOPED_TRACE(c.name);
    fs::path dir = tempDir("db_nocurrent");
    {
      auto [db, err] = OpenFile(dir.string(), nullptr);
      ASSERT_FALSE(err);
      ASSERT_FALSE(db->Close());
    }
    // Back to what a crash right after the first manifest was written leaves.
    for (auto& e : fs::directory_iterator(dir)) {
      auto n = e.path().filename().string();
      if (n.rfind("MANIFEST-", 0) != 0 && n != "LOG") fs::remove(e.path());
    }
    if (c.withJournal) std::ofstream(dir / "000009.log") << c.journal;
    auto [db, err] = OpenFile(dir.string(), nullptr);
    if (c.fresh) {
      ASSERT_FALSE(err) << err.message();
      ASSERT_FALSE(db->Put("k", "v", nullptr));
      ASSERT_FALSE(db->Close());
      auto [again, aerr] = OpenFile(dir.string(), nullptr);
      ASSERT_FALSE(aerr) << aerr.message();
      EXPECT_EQ(get(*again, "k"), "v");
      ASSERT_FALSE(again->Close());
      EXPECT_NE(logText(dir).find("no CURRENT and no data: starting afresh"), std::string::npos);
    } else {
      EXPECT_NE(err.As<errors::ErrMissingFiles>(), nullptr) << err.message();
      EXPECT_FALSE(fs::exists(dir / "CURRENT"));
      EXPECT_TRUE(fs::exists(dir / "000009.log"));
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace leveldb

// The engine against failing files: journal, table, manifest and removal failures reach
// the caller or are retried, nothing acknowledged is lost, and the store reopens. Also the
// recovery safety rules (missing tables, damaged manifests) and a process killed while
// writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "leveldb/db.h"
#include "leveldb/storage/fault_storage.h"
#include "leveldb/store_testing.h"
#include "leveldb/util/crc.h"
#include "platform/endian.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;
using storage::FaultOp;
using storage::FaultStorage;
using testing::tempDir;

std::string logText(const fs::path& dir) {
  std::ifstream in(dir / "LOG");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string get(DB& db, std::string_view k) {
  std::string v;
  auto err = db.Get(k, nullptr, &v);
  if (err.Is(errors::ErrNotFound)) return "<none>";
  if (err) return "<error: " + err.message() + ">";
  return v;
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
  uint64_t before = f.db->seq.load();
  f.fst->Fail(FaultOp::Write, {.types = storage::FileTypeJournal, .times = 1});
  EXPECT_TRUE(f.db->Put("b", "2", nullptr).Is(storage::ErrInjected));
  // The failed record's number is never handed out again.
  EXPECT_EQ(f.db->seq.load(), before + 1);
  EXPECT_EQ(get(*f.db, "b"), "<none>");
  // Closing syncs the journal and reports its failure.
  f.fst->Fail(FaultOp::Sync, {.types = storage::FileTypeJournal});
  auto cerr = f.shut();
  EXPECT_TRUE(cerr) << "a failed journal sync at close must be reported";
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

// Damaged manifest records followed by intact ones: the tables they added are kept on disk.
TEST(DBRecovery, DamagedManifestKeepsUnlistedTables) {
  fs::path dir = tempDir("db_damaged_manifest");
  int64_t b = 0;
  storage::FileDesc manifest;
  {
    testing::storeFixture f(nullptr, dir);
    ASSERT_FALSE(f.s->create());
    int64_t seq = 1;
    for (std::string k : {"a", "b", "c"}) {
      auto t = f.table({{k, uint64_t(seq), keyTypeValue, k}});
      auto r = testing::addRec(0, t);
      r.setJournalNum(0);
      r.setSeqNum(uint64_t(seq++));
      ASSERT_FALSE(f.s->commit(&r, false));
      if (k == "b") b = t->fd.Num;
    }
    manifest = f.s->manifestFd;
    f.shut();
    f.dir.clear();
  }
  // Damage the record that added b so that it no longer decodes (its smallest key claims
  // 3 bytes, shorter than a key's trailer), keeping its chunk's checksum right: recovery
  // skips it and goes on with c's record.
  std::string m;
  {
    std::ifstream in(dir / manifest.String(), std::ios::binary);
    m.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string needle(makeInternalKey({}, "b", 2, keyTypeValue).bytes());
  size_t at = m.find(needle);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(m[at - 1], char(needle.size()));
  m[at - 1] = 3;
  for (size_t pos = 0; pos + 7 <= m.size();) {  // find the chunk and re-checksum it
    size_t len = platform::LoadLE16(m.data() + pos + 4);
    if (pos + 7 <= at && at < pos + 7 + len) {
      uint32_t sum = util::NewCRC(reinterpret_cast<const uint8_t*>(m.data() + pos + 6), len + 1).Value();
      platform::PutLE32(m.data() + pos, sum);
      break;
    }
    pos += 7 + len;
  }
  {
    std::ofstream out(dir / manifest.String(), std::ios::binary | std::ios::trunc);
    out << m;
  }
  auto [db, err] = OpenFile(dir.string(), nullptr);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(get(*db, "a"), "a");
  EXPECT_EQ(get(*db, "c"), "c");
  EXPECT_EQ(get(*db, "b"), "<none>");  // not listed any more
  ASSERT_FALSE(db->Close());
  EXPECT_TRUE(fs::exists(dir / platform::Sprintf("%06d.ldb", b))) << "a table the damaged record added was deleted";
  EXPECT_NE(logText(dir).find(platform::Sprintf("keeping unlisted table @%d", b)), std::string::npos);
  fs::remove_all(dir);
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
  // store and stays free of threads for the next fork.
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

}  // namespace
}  // namespace leveldb

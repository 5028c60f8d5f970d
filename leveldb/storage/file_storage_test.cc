/*
 * Runs the folder-backed storage against real files in a temporary folder and checks what callers
 * get back, what is left on disk and what LOG says. The fixture gives a test its own root; the
 * test lays out files with put, opens the storage through OpenFile and reads results back with
 * get, exists and logHas, which look at the disk without going through the storage. The tests
 * around the CURRENT files plant folders that an interrupted update could leave, or fail steps
 * through the fault hook, and then check which manifest GetMeta picks. A writable storage locks
 * its folder, so a test has to close one before it opens the next on the same folder.
 */
#include "leveldb/storage/file_storage.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/format.h"
#include "platform/testing.h"

namespace leveldb::storage {
namespace {

namespace fs = std::filesystem;

// The helpers are public because the lambdas in SetMetaFailuresAreLogged call p through a
// StorageTest reference, which protected access from a derived test class would not allow.
class StorageTest : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = platform::testing::MakeTempDir("ts-storage");
    ASSERT_FALSE(root_.empty());
    // One level below root_ and not created here, so a test can check that OpenFile creates it,
    // and table tests can wipe it between rows while root_ stays.
    dir_ = root_ + "/db";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string p(const std::string& name) const { return dir_ + "/" + name; }
  // Creates the folder if needed, so it works before the storage is opened. An existing file is
  // overwritten. The stream is a temporary, closed at the end of the statement, so the content is
  // on disk when put returns.
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(dir_);
    // Binary mode keeps "\n" as one byte on Windows; pointer files are compared byte for byte,
    // including their final line feed.
    std::ofstream(p(name), std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string, so a test that must tell an absent file
  // from an empty one needs exists as well.
  std::string get(const std::string& name) const {
    std::ifstream in(p(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return fs::exists(p(name)); }
  // LOG without the time stamps and day banners.
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    std::istringstream in(get("LOG"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("===============", 0) == 0) continue;
      EXPECT_TRUE(stamped(line)) << line;
      // The stamp "hh:mm:ss.uuuuuu " is 8 + 1 + 6 + 1 = 16 characters. The min keeps substr from
      // throwing on a shorter line, which the expectation above has already reported.
      out.push_back(line.substr(std::min<size_t>(16, line.size())));
    }
    return out;
  }
  // "hh:mm:ss.uuuuuu " at the start of a line.
  static bool stamped(const std::string& line) {
    // A 'd' stands for any digit and other characters for themselves. Ranges are not checked:
    // "99:99:99.999999 " passes.
    const std::string shape = "dd:dd:dd.dddddd ";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); i++) {
      bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
      if (!ok) return false;
    }
    return true;
  }
  // Matches text anywhere in a line and reads LOG afresh on each call, so it also sees lines
  // written since the last call and works after Close.
  bool logHas(const std::string& text) const {
    for (const auto& l : logLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed open is
  // therefore reported here but the caller goes on with whatever OpenFile returned, which is why
  // some tests assert the pointer first.
  std::shared_ptr<Storage> open(bool readOnly = false) {
    auto [st, err] = OpenFile(dir_, readOnly);
    EXPECT_FALSE(err) << err.message();
    return st;
  }

  std::string root_, dir_;
};

FileDesc manifest(int64_t n) { return {FileTypeManifest, n}; }

TEST_F(StorageTest, OpenCreatesFolderAndRefusesFiles) {
  // The folder does not exist yet at this point, so this open has to create it along with LOCK and
  // LOG.
  auto st = open();
  ASSERT_TRUE(st);
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(exists("LOCK"));
  EXPECT_TRUE(exists("LOG"));
  ASSERT_FALSE(st->Close());

  std::ofstream(root_ + "/file") << "x";
  auto [bad, err] = OpenFile(root_ + "/file", false);
  EXPECT_EQ(err.message(), "leveldb/storage: open " + root_ + "/file: not a directory");
  // A read-only open must report the absent folder instead of creating it, as the check on the
  // disk below confirms.
  auto ro = OpenFile(root_ + "/missing", true);
  EXPECT_TRUE(platform::IsNotExist(ro.err));
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(StorageTest, FolderLockInOneProcess) {
  // The folder lock is shared between readers and exclusive for a writer, so of the four pairings
  // only reader with reader may succeed.
  struct Case {
    bool firstRO, secondRO, wantOk;
  } cases[] = {
      {false, false, false},
      {false, true, false},
      {true, false, false},
      {true, true, true},
  };
  // Lets a row that begins with a read-only open work wherever it stands in the table, as such an
  // open does not create the folder.
  fs::create_directories(dir_);
  for (const auto& c : cases) {
    auto first = open(c.firstRO);
    ASSERT_TRUE(first);
    auto [second, err] = OpenFile(dir_, c.secondRO);
    EXPECT_EQ(!err, c.wantOk) << c.firstRO << c.secondRO;
    // Holds a storage only in the reader with reader row; it has to be closed too, or its lock
    // would outlive the round.
    if (second) {
      ASSERT_FALSE(second->Close());
    }
    ASSERT_FALSE(first->Close());
    // Opens in the mode of the second attempt, so a refused row shows that the same request
    // succeeds once the holder has gone.
    auto again = open(c.secondRO);  // free again once the first is closed
    ASSERT_TRUE(again);
    ASSERT_FALSE(again->Close());
  }
}

#ifdef _WIN32
// Another process cannot even open LOCK while a writable storage holds the folder: the
// system's own "type" command (cmd.exe, which opens the file for reading) fails on it, and
// reads it once the storage is closed.
TEST_F(StorageTest, FolderLockAcrossProcesses) {
  // True when the command exits with 0, meaning that another process could open and read LOCK.
  // make_preferred turns slashes into backslashes, since cmd.exe takes a slash as the start of a
  // switch.
  auto otherProcessReads = [this]() -> bool {
    std::wstring lock = fs::path(p("LOCK")).make_preferred().wstring();
    std::wstring cmd = L"cmd.exe /c type \"" + lock + L"\" >NUL 2>NUL";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line it is given, hence the buffer of a local,
    // mutable string and not a literal.
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi)) {
      ADD_FAILURE() << "CreateProcessW: " << ::GetLastError();
      return false;
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    // Starts as a failure, so if the exit code cannot be fetched the result reads as refused.
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code == 0;
  };
  auto st = open();
  EXPECT_FALSE(otherProcessReads());
  ASSERT_FALSE(st->Close());
  EXPECT_TRUE(otherProcessReads());
  st = open(true);  // a reader shares reading
  EXPECT_TRUE(otherProcessReads());
  ASSERT_FALSE(st->Close());
}
#else
TEST_F(StorageTest, FolderLockAcrossProcesses) {
  // 0 when a child process opens the folder, 1 when it is refused. The child leaves with
  // the storage open, as a process that dies would: closing it would write to the folder.
  auto childOpens = [this](bool readOnly) {
    // The lambda runs in the child and ends it through _exit, so no destructor or exit handler
    // runs there; the status passed to _exit is what the parent compares.
    return platform::testing::ExitStatusInChild([&]() -> int {
      auto [st, err] = OpenFile(dir_, readOnly);
      ::_exit(err ? 1 : 0);
    });
  };
  auto st = open();
  EXPECT_EQ(childOpens(false), 1);
  EXPECT_EQ(childOpens(true), 1);
  ASSERT_FALSE(st->Close());
  // The child exits while still holding the folder, and the open that follows in the parent shows
  // that the lock went away with the process.
  EXPECT_EQ(childOpens(false), 0);

  // Dropping the last handle without Close also releases the folder.
  st = open();
  EXPECT_EQ(childOpens(false), 1);
  // st is the last reference, so the storage is destroyed here without a Close call, and the lock
  // has to go with it.
  st.reset();
  EXPECT_EQ(childOpens(false), 0);
}

#endif

// A table that a reader still holds is removed (compaction drops its inputs while lookups
// may still read them), and CURRENT is replaced while another handle reads it; the readers
// keep the content they opened. Windows allows both only to handles that share deletion.
TEST_F(StorageTest, RemoveAndReplaceWhileRead) {
  auto st = open();
  FileDesc table{FileTypeTable, 7};
  {
    auto [w, err] = st->Create(table);
    ASSERT_FALSE(err);
    ASSERT_FALSE(w->Write(reinterpret_cast<const uint8_t*>("table bytes"), 11).err);
    ASSERT_FALSE(w->Close());
  }
  // SetMeta does not need the manifest files, but GetMeta passes over a pointer whose target does
  // not exist, so both are created for the check further down.
  put("MANIFEST-000001", "m1");
  put("MANIFEST-000002", "m2");
  ASSERT_FALSE(st->SetMeta(manifest(1)));
  auto [r, oerr] = st->Open(table);
  ASSERT_FALSE(oerr) << oerr.message();
  // Opened through the platform layer and not through the storage: it plays an unrelated reader of
  // CURRENT and is not part of the storage's count of open files.
  auto [cur, cerr] = platform::OpenForRead(p("CURRENT"));
  ASSERT_FALSE(cerr);

  platform::Error rerr = st->Remove(table);
  EXPECT_FALSE(rerr) << rerr.message();
  platform::Error merr = st->SetMeta(manifest(2));
  EXPECT_FALSE(merr) << merr.message();
  EXPECT_EQ(get("CURRENT"), "MANIFEST-000002\n");
  EXPECT_EQ(st->GetMeta().value, manifest(2));

  // Larger than either content, so a reader that saw other or longer data would show it. The reads
  // come back short, with 11 bytes for the table, and only the bytes are compared.
  uint8_t buf[32];
  auto [n, err] = r->ReadAt(buf, sizeof buf, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "table bytes");
  auto [m, err2] = cur.Read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), m), "MANIFEST-000001\n");
  ASSERT_FALSE(r->Close());
  ASSERT_FALSE(cur.Close());
  // A removed name may stay visible while a handle is open (Windows); not after.
  EXPECT_FALSE(exists("000007.ldb"));
  ASSERT_FALSE(st->Close());
}

TEST_F(StorageTest, InProcessLock) {
  auto st = open();
  auto [l1, err] = st->Lock();
  ASSERT_FALSE(err);
  // A second Lock fails at once with ErrLocked; it does not wait for the holder.
  EXPECT_TRUE(st->Lock().err.Is(ErrLocked));
  l1->Unlock();
  auto l2 = st->Lock();
  ASSERT_FALSE(l2.err);
  // Holders are told apart by ids that are never reused, so the id of l1 no longer matches the
  // current holder and this unlock has no effect.
  l1->Unlock();  // a stale unlock does not free the new holder
  EXPECT_TRUE(st->Lock().err.Is(ErrLocked));
  l2.value.reset();  // destruction unlocks
  // The returned lock lives only until the end of this statement and is released by its
  // destructor.
  EXPECT_FALSE(st->Lock().err);
  ASSERT_FALSE(st->Close());
  EXPECT_TRUE(st->Lock().err.Is(ErrClosed));

  // With a read-only storage the in-process lock does not exclude: two locks are granted at the
  // same time. Both are destroyed after Close, so releasing a lock has to work on a closed
  // storage.
  auto ro = open(true);
  auto a = ro->Lock();
  auto b = ro->Lock();
  EXPECT_FALSE(a.err);
  EXPECT_FALSE(b.err);
  ASSERT_FALSE(ro->Close());
}

TEST_F(StorageTest, LogLinesAndBanner) {
  auto st = open();
  // setClock is not part of the Storage interface, so the test casts to the concrete class that
  // OpenFile returns.
  auto* fst = static_cast<fileStorage*>(st.get());
  platform::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 7;
  t.minute = 8;
  t.second = 9;
  t.microsecond = 1234;
  t.zone = "CET";
  // Captures t by reference, so the later changes to t move the clock without setting it again.
  // Its 1234 microseconds must come out zero-padded, as .001234.
  fst->setClock([&] { return t; });
  st->Log("first");
  st->Log("second");
  // A banner is written when the day differs from that of the previous line. "second" shares the
  // day of "first" and gets none, while the move from 5 to 6 brings a new one.
  t.day = 6;
  t.hour = 0;
  st->Log("next day · é");
  ASSERT_FALSE(st->Close());
  // Logging to a closed storage is silently dropped: the expected text below ends with the line
  // written before Close.
  st->Log("after close");
  EXPECT_EQ(get("LOG"),
            "=============== Mar 5, 2024 (CET) ===============\n"
            "07:08:09.001234 first\n"
            "07:08:09.001234 second\n"
            "=============== Mar 6, 2024 (CET) ===============\n"
            "00:08:09.001234 next day · é\n");
}

TEST_F(StorageTest, LogRotation) {
  // The size is compared before the new line is added: a LOG of exactly 1048576 bytes stays and
  // grows past the limit, one of 1048577 is moved away first.
  struct Case {
    size_t existing;
    bool rotates;
  } cases[] = {{size_t(kLogRotateSize), false}, {size_t(kLogRotateSize) + 1, true}};
  for (const auto& c : cases) {
    // Also clears the LOG.old of an earlier row, which would spoil the exists check.
    fs::remove_all(dir_);
    put("LOG", std::string(c.existing, 'x'));
    auto st = open();
    st->Log("line");
    EXPECT_EQ(exists("LOG.old"), c.rotates) << c.existing;
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(p("LOG.old")), c.existing);
      EXPECT_EQ(get("LOG").rfind("===============", 0), 0u);  // a fresh LOG opens with a banner
      EXPECT_EQ(logLines(), std::vector<std::string>{"line"});
    } else {
      // Only the size is checked here, because the filler has no time stamp and logLines would
      // report it as a malformed line.
      EXPECT_GT(fs::file_size(p("LOG")), c.existing);
    }
    ASSERT_FALSE(st->Close());
  }
  // Lines written through the storage count towards the limit.
  fs::remove_all(dir_);
  auto st = open();
  std::string big(64 * 1024, 'y');
  // A line is 16 bytes of stamp, 65536 of text and a line feed. Before the 16th line LOG holds 15
  // * 65553 = 983295 bytes plus the banner, still under 1048576, so that line is added. It brings
  // the lines to 1048848 bytes, and the next call is the one that rotates.
  for (int i = 0; i < 16; i++) st->Log(big);  // 16 lines of 65553 bytes: just above 1 MiB
  EXPECT_FALSE(exists("LOG.old"));
  st->Log("one more");
  EXPECT_TRUE(exists("LOG.old"));
  EXPECT_EQ(logLines(), std::vector<std::string>{"one more"});
  ASSERT_FALSE(st->Close());
}

TEST_F(StorageTest, ReadOnly) {
  fs::create_directories(dir_);
  // The backup is the only pointer in the folder, so GetMeta can answer 2 only by falling back to
  // it. A writable storage would then write CURRENT anew; this one must leave the folder as it is.
  put("CURRENT.bak", "MANIFEST-000002\n");
  put("MANIFEST-000002", "");
  put("000001.log", "j");
  auto st = open(true);
  EXPECT_FALSE(exists("LOG"));
  // Dropped without an error, since Log has no way to report one, and no LOG may appear because of
  // it.
  st->Log("nothing");
  EXPECT_FALSE(exists("LOG"));
  EXPECT_EQ(st->Create({FileTypeJournal, 2}).err.message(), "leveldb/storage: storage is read-only");
  EXPECT_TRUE(st->Remove({FileTypeJournal, 1}).Is(errReadOnly));
  EXPECT_TRUE(st->SetMeta(manifest(2)).Is(errReadOnly));
  auto meta = st->GetMeta();
  ASSERT_FALSE(meta.err);
  EXPECT_EQ(meta.value, manifest(2));
  EXPECT_FALSE(exists("CURRENT"));  // never repaired when read-only
  auto r = st->Open({FileTypeJournal, 1});
  ASSERT_FALSE(r.err);
  ASSERT_FALSE(r.value->Close());
  ASSERT_FALSE(st->Close());
  EXPECT_FALSE(exists("LOG"));
}

TEST_F(StorageTest, SetMeta) {
  auto st = open();
  put("MANIFEST-000005", "");
  ASSERT_FALSE(st->SetMeta(manifest(5)));
  EXPECT_EQ(get("CURRENT"), "MANIFEST-000005\n");
  // The first pointer has no predecessor, so there is nothing to back up. The pending file
  // CURRENT.5 is gone because it was renamed to CURRENT.
  EXPECT_FALSE(exists("CURRENT.bak"));
  EXPECT_FALSE(exists("CURRENT.5"));

  // The same fd again changes no file.
  auto before = fs::last_write_time(p("CURRENT"));
  // Gives a rewrite of CURRENT time to show up as a different modification time in the comparison
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(st->SetMeta(manifest(5)));
  EXPECT_EQ(fs::last_write_time(p("CURRENT")), before);
  EXPECT_FALSE(exists("CURRENT.bak"));

  // MANIFEST-000012 is not on disk: SetMeta writes the pointer without looking for its target, so
  // the caller has to create the manifest first. The pointer being replaced, 5, becomes the
  // backup.
  ASSERT_FALSE(st->SetMeta(manifest(12)));
  EXPECT_EQ(get("CURRENT"), "MANIFEST-000012\n");
  EXPECT_EQ(get("CURRENT.bak"), "MANIFEST-000005\n");

  // A damaged CURRENT is replaced but not kept: the backup still names a manifest.
  put("CURRENT", "garbage");
  // Asks for the same fd as the last successful call, yet CURRENT must be written again. The
  // shortcut for an unchanged fd therefore has to rest on what the file holds now, not on a
  // remembered value.
  ASSERT_FALSE(st->SetMeta(manifest(12)));
  EXPECT_EQ(get("CURRENT"), "MANIFEST-000012\n");
  EXPECT_EQ(get("CURRENT.bak"), "MANIFEST-000005\n");

  EXPECT_TRUE(st->SetMeta({FileType(3), 1}).Is(ErrInvalidFile));
  EXPECT_TRUE(st->SetMeta(manifest(-1)).Is(ErrInvalidFile));
  ASSERT_FALSE(st->Close());
  EXPECT_TRUE(st->SetMeta(manifest(5)).Is(ErrClosed));
  EXPECT_TRUE(st->GetMeta().err.Is(ErrClosed));
}

TEST_F(StorageTest, SetMetaFailuresAreLogged) {
  struct Case {
    const char* name;
    // Receives the fixture as an argument because the lambdas in the table capture nothing. They
    // put a folder where SetMeta expects a file, so reading CURRENT or creating CURRENT.7 fails on
    // any system and for any user.
    std::function<void(StorageTest&)> setup;
    // Names the step and the file. The system's own message follows it in the log and is left out,
    // as its wording differs between systems.
    const char* logPrefix;
  } cases[] = {
      {"unreadable CURRENT", [](StorageTest& t) { fs::create_directories(t.p("CURRENT/x")); }, "backup CURRENT: "},
      {"pending file blocked",
       [](StorageTest& t) { fs::create_directories(t.p("CURRENT.7/x")); }, "create CURRENT.7: "},
  };
  for (const auto& c : cases) {
    // Removes the folders planted by the previous row, which would block this one as well.
    fs::remove_all(dir_);
    auto st = open();
    c.setup(*this);
    platform::Error err = st->SetMeta(manifest(7));
    EXPECT_TRUE(err) << c.name;
    EXPECT_TRUE(logHas(c.logPrefix)) << c.name;
    ASSERT_FALSE(st->Close());
  }
}

// The outcome of GetMeta on a prepared folder, and the folder afterwards.
struct MetaCase {
  const char* name;
  // File name to content, written before the storage is opened.
  std::map<std::string, std::string> files;
  std::optional<FileDesc> want;     // nullopt: an error is expected
  const char* wantErr;              // "notexist", "corrupted" (when want is nullopt)
  std::map<std::string, std::optional<std::string>> after;  // name → content (nullopt: absent)
  // Text that must occur in LOG; nullptr means that LOG is not checked, not that it must be
  // silent.
  const char* wantLog;
};

TEST_F(StorageTest, GetMetaResolvesLeftovers) {
  // The line feed is part of a valid pointer: it shows that the content was written to its end.
  // The same name without it counts as corrupted.
  const std::string m3 = "MANIFEST-000003\n", m4 = "MANIFEST-000004\n", m7 = "MANIFEST-000007\n";
  // A pointer counts when it holds a valid file name with a line feed and that file exists. Among
  // CURRENT and the CURRENT.<number> files the highest such number wins: 3 against pending 7 gives
  // 7, 8 against pending 6 gives 8. CURRENT.bak is used when CURRENT is unusable and no pending
  // file helps. After a success, CURRENT holds the winner and the pending files are gone, damaged
  // ones included. Without a usable pointer, an empty folder gives not-exist and damaged files
  // give corrupted.
  MetaCase cases[] = {
      {"pending newer than CURRENT",
       {{"CURRENT", m3}, {"CURRENT.7", m7}, {"MANIFEST-000003", ""}, {"MANIFEST-000007", ""}},
       manifest(7), "", {{"CURRENT", m7}, {"CURRENT.bak", m3}, {"CURRENT.7", std::nullopt}}, nullptr},
      {"pending names a missing file",
       {{"CURRENT", m4}, {"CURRENT.9", "MANIFEST-000009\n"}, {"MANIFEST-000004", ""}},
       manifest(4), "", {{"CURRENT", m4}, {"CURRENT.bak", std::nullopt}, {"CURRENT.9", std::nullopt}},
       "CURRENT.9: missing target file: MANIFEST-000009"},
      {"no final line feed", {{"CURRENT", "MANIFEST-000003"}, {"MANIFEST-000003", ""}}, std::nullopt, "corrupted",
       {{"CURRENT", "MANIFEST-000003"}}, "CURRENT: corrupted content: \"MANIFEST-000003\""},
      {"damaged CURRENT, valid backup",
       {{"CURRENT", "garbage\n"}, {"CURRENT.bak", m3}, {"MANIFEST-000003", ""}}, manifest(3), "",
       {{"CURRENT", m3}, {"CURRENT.bak", m3}}, "CURRENT: corrupted content: \"garbage\\n\""},
      {"CURRENT names a missing file, backup valid",
       {{"CURRENT", m7}, {"CURRENT.bak", m3}, {"MANIFEST-000003", ""}}, manifest(3), "",
       {{"CURRENT", m3}, {"CURRENT.bak", m3}}, "CURRENT: missing target file: MANIFEST-000007"},
      {"empty folder", {}, std::nullopt, "notexist", {{"CURRENT", std::nullopt}}, nullptr},
      {"only a pending file", {{"CURRENT.2", "MANIFEST-000002\n"}, {"MANIFEST-000002", ""}}, manifest(2), "",
       {{"CURRENT", "MANIFEST-000002\n"}, {"CURRENT.2", std::nullopt}, {"CURRENT.bak", std::nullopt}}, nullptr},
      {"pending older than CURRENT",
       {{"CURRENT", "MANIFEST-000008\n"}, {"CURRENT.6", "MANIFEST-000006\n"}, {"MANIFEST-000008", ""},
        {"MANIFEST-000006", ""}},
       manifest(8), "", {{"CURRENT", "MANIFEST-000008\n"}, {"CURRENT.6", std::nullopt}}, nullptr},
      {"highest valid pending wins",
       {{"CURRENT.7", m7}, {"CURRENT.9", "MANIF"}, {"CURRENT.5", "MANIFEST-000005\n"}, {"MANIFEST-000007", ""},
        {"MANIFEST-000005", ""}},
       manifest(7), "",
       {{"CURRENT", m7}, {"CURRENT.9", std::nullopt}, {"CURRENT.7", std::nullopt}, {"CURRENT.5", std::nullopt}},
       "CURRENT.9: corrupted content: \"MANIF\""},
      {"pending name with a leading zero",
       {{"CURRENT.05", "MANIFEST-000005\n"}, {"MANIFEST-000005", ""}}, manifest(5), "",
       {{"CURRENT", "MANIFEST-000005\n"}, {"CURRENT.05", std::nullopt}}, nullptr},
      {"only a damaged pending file", {{"CURRENT.4", "x"}}, std::nullopt, "corrupted", {{"CURRENT.4", "x"}}, nullptr},
      {"names that are not pending files",
       {{"CURRENT.abc", m3}, {"CURRENT.", m3}, {"CURRENT.5x", m3}, {"CURRENT", m4}, {"MANIFEST-000003", ""},
        {"MANIFEST-000004", ""}},
       manifest(4), "", {{"CURRENT.abc", m3}, {"CURRENT.5x", m3}, {"CURRENT.bak", std::nullopt}}, nullptr},
      {"any kind of file is accepted", {{"CURRENT", "000005.log\n"}, {"000005.log", ""}}, FileDesc{FileTypeJournal, 5},
       "", {{"CURRENT", "000005.log\n"}}, nullptr},
      {"oversized CURRENT", {{"CURRENT", std::string(100000, 'M')}}, std::nullopt, "corrupted", {}, nullptr},
      {"name with trailing junk", {{"CURRENT", "MANIFEST-5x\n"}, {"MANIFEST-5x", ""}}, std::nullopt, "corrupted", {},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, content] : c.files) {
#ifdef _WIN32
      if (name.back() == '.') continue;  // Windows drops a final dot: "CURRENT." is CURRENT
#endif
      put(name, content);
    }
    auto st = open();
    auto [fd, err] = st->GetMeta();
    if (c.want) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(fd, *c.want);
      auto again = st->GetMeta();  // the repair is stable
      EXPECT_EQ(again.value, *c.want);
    } else if (std::string(c.wantErr) == "notexist") {
      EXPECT_TRUE(platform::IsNotExist(err)) << err.message();
    } else {
      EXPECT_EQ(err.message(), "leveldb/storage: corrupted or incomplete CURRENT file");
      // Beside the fixed message the error carries a typed ErrCorrupted, so callers can recognise
      // it without comparing text.
      EXPECT_NE(err.As<ErrCorrupted>(), nullptr);
    }
    for (const auto& [name, content] : c.after) {
      if (content) {
        EXPECT_EQ(get(name), *content) << name;
      } else {
        // Needs exists and not get, which would return an empty string for an absent file.
        EXPECT_FALSE(exists(name)) << name;
      }
    }
    if (c.wantLog) {
      EXPECT_TRUE(logHas(c.wantLog)) << c.wantLog;
    }
    ASSERT_FALSE(st->Close());
  }
}

// A crash can stop SetMeta(7) after any of its steps. Whatever the step, the folder must
// name a usable manifest, and GetMeta must repair it to a plain CURRENT.
TEST_F(StorageTest, CurrentCrashOrder) {
  const std::string m3 = "MANIFEST-000003\n", m7 = "MANIFEST-000007\n";
  // The rows follow the order of writes: backup, pending file, rename. The answer moves from 3 to
  // 7 when the pending file is complete: "MANIFEST-00" in CURRENT.7 still gives 3, the full line
  // gives 7, even before the rename.
  struct Step {
    const char* name;
    std::map<std::string, std::string> files;  // beside MANIFEST-000003 and MANIFEST-000007
    FileDesc want;
  } steps[] = {
      {"before anything", {{"CURRENT", m3}}, manifest(3)},
      {"backup half written", {{"CURRENT", m3}, {"CURRENT.bak", "MANIF"}}, manifest(3)},
      {"backup written", {{"CURRENT", m3}, {"CURRENT.bak", m3}}, manifest(3)},
      {"pending file created empty", {{"CURRENT", m3}, {"CURRENT.bak", m3}, {"CURRENT.7", ""}}, manifest(3)},
      {"pending file half written", {{"CURRENT", m3}, {"CURRENT.bak", m3}, {"CURRENT.7", "MANIFEST-00"}}, manifest(3)},
      {"pending file written", {{"CURRENT", m3}, {"CURRENT.bak", m3}, {"CURRENT.7", m7}}, manifest(7)},
      {"rename done", {{"CURRENT", m7}, {"CURRENT.bak", m3}}, manifest(7)},
      {"first pointer ever, pending written", {{"CURRENT.7", m7}}, manifest(7)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put("MANIFEST-000003", "m");
    put("MANIFEST-000007", "m");
    for (const auto& [name, content] : s.files) put(name, content);
    auto st = open();
    auto [fd, err] = st->GetMeta();
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(fd, s.want);
    // String gives the file name of the manifest, so this compares CURRENT with exactly the line
    // SetMeta would have written.
    EXPECT_EQ(get("CURRENT"), s.want.String() + "\n");
    EXPECT_FALSE(exists("CURRENT.7"));
    ASSERT_FALSE(st->Close());
    // Reopened, the repaired folder reads the same and needs no further change.
    auto st2 = open();
    auto again = st2->GetMeta();
    EXPECT_EQ(again.value, s.want);
    ASSERT_FALSE(st2->Close());
  }
}

// GetMeta's repair of CURRENT may be cut short at any of its steps, by a full disk or a
// crash. Each step is failed in turn, together with every later one as a crash would: the
// folder must still name the same manifest both as it was left (a read-only storage reads
// it without repairing) and after a writable reopen, which finishes the repair.
TEST_F(StorageTest, RepairSurvivesFailureAtEachStep) {
  const std::string m3 = "MANIFEST-000003\n", m7 = "MANIFEST-000007\n";
  // In each row CURRENT is damaged, outdated or absent, or stale pending files lie beside it, so
  // that GetMeta has something to repair.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // beside MANIFEST-000003 and MANIFEST-000007
    FileDesc want;
  } cases[] = {
      {"damaged CURRENT, valid backup", {{"CURRENT", "garbage\n"}, {"CURRENT.bak", m3}}, manifest(3)},
      {"CURRENT names a missing file, valid backup", {{"CURRENT", "MANIFEST-000009\n"}, {"CURRENT.bak", m3}},
       manifest(3)},
      {"pending newer than CURRENT", {{"CURRENT", m3}, {"CURRENT.7", m7}}, manifest(7)},
      {"damaged CURRENT, backup and pending",
       {{"CURRENT", "MANIF"}, {"CURRENT.bak", m3}, {"CURRENT.7", m7}}, manifest(7)},
      {"only a pending file", {{"CURRENT.7", m7}}, manifest(7)},
      {"only a pending file, damaged backup", {{"CURRENT.bak", "x"}, {"CURRENT.7", m7}}, manifest(7)},
      {"pending file under another name",
       {{"CURRENT", "x"}, {"CURRENT.07", m7}, {"CURRENT.7", "MANIFEST-0"}}, manifest(7)},
      {"stale pending files", {{"CURRENT", m7}, {"CURRENT.3", m3}, {"CURRENT.9", "junk"}}, manifest(7)},
  };
  // Rebuilds the folder from nothing, because the previous round may have left it half repaired.
  auto prepare = [&](const Case& c) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    put("MANIFEST-000003", "m");
    put("MANIFEST-000007", "m");
    for (const auto& [name, content] : c.files) put(name, content);
  };
  // Lists the names starting with "CURRENT." except the backup, which a finished repair may leave
  // in place.
  auto pendingLeft = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (name.rfind("CURRENT.", 0) == 0 && name != "CURRENT.bak") out.push_back(name);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The steps of an undisturbed repair.
    prepare(c);
    // Counts how often the hook is consulted when no step fails; this sets the range of the loop
    // below.
    int steps = 0;
    {
      auto st = open();
      static_cast<fileStorage*>(st.get())->setFaultHook([&](std::string_view, const std::string&) {
        steps++;
        return platform::Error();
      });
      ASSERT_EQ(st->GetMeta().value, c.want);
      ASSERT_FALSE(st->Close());
    }
    // With no steps the loop would run once with nothing to fail, and the row would prove nothing
    // about interrupted repairs.
    EXPECT_GT(steps, 0);

    // Runs from 0, where the first step already fails, up to steps, where none does. A repair of 5
    // steps is thus tried 6 times.
    for (int fail = 0; fail <= steps; fail++) {
      SCOPED_TRACE(platform::Sprintf("steps from %d of %d fail", fail, steps));
      prepare(c);
      auto st = open();
      int step = 0;
      static_cast<fileStorage*>(st.get())->setFaultHook([&](std::string_view op, const std::string& path) {
        // Steps are numbered from 0. With fail at 2, steps 0 and 1 are done and step 2 and those
        // after it fail, which leaves the folder as a crash after two steps would.
        return step++ >= fail ? platform::Errorf("injected: %s %s", op, path) : platform::Error();
      });
      auto [fd, err] = st->GetMeta();  // a failed repair is not the caller's concern
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(fd, c.want);
      ASSERT_FALSE(st->Close());

      // Reads the folder exactly as the cut-off repair left it. The writable storage had to be
      // closed first, as its lock would refuse even a reader.
      auto ro = open(true);
      auto asLeft = ro->GetMeta();
      EXPECT_FALSE(asLeft.err) << asLeft.err.message();
      EXPECT_EQ(asLeft.value, c.want);
      ASSERT_FALSE(ro->Close());

      // This storage has no fault hook, so its repair can run to the end: CURRENT names the
      // manifest and no pending file is left.
      auto again = open();
      EXPECT_EQ(again->GetMeta().value, c.want);
      ASSERT_FALSE(again->Close());
      EXPECT_EQ(get("CURRENT"), c.want.String() + "\n");
      EXPECT_EQ(pendingLeft(), std::vector<std::string>{});
    }
  }
}

// A reader without a better way finds its length by probing: every length, including the
// empty file and the ones next to powers of two, comes out exact.
TEST(StorageReader, SizeByProbing) {
  // A reader that leaves Size to the base class. Read reports the end at once, so a length found
  // through it would be 0; the right answer has to come from ReadAt.
  class bytes final : public Reader {
   public:
    explicit bytes(size_t n) : n_(n) {}
    platform::Result<size_t> Read(uint8_t*, size_t) override { return {0, platform::ErrEOF}; }
    platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t off) override {
      // The sign is tested before the cast, since a negative offset would turn into a huge size_t.
      if (off < 0 || size_t(off) >= n_) return {0, platform::ErrEOF};
      size_t got = std::min(n, n_ - size_t(off));
      std::fill_n(buf, got, uint8_t(7));
      // The end is reported only when fewer bytes than asked for are returned. With a length of 4,
      // reading 4 bytes at 0 succeeds without an error, and only a further probe shows that
      // nothing follows.
      return {got, got < n ? platform::ErrEOF : platform::Error()};
    }
    platform::Error Close() override { return {}; }

   private:
    size_t n_;
  };
  for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 1000, 4095, 4096, 4097, 65537, 1 << 20}) {
    bytes r(n);
    auto [got, err] = r.Size();
    EXPECT_FALSE(err);
    EXPECT_EQ(got, int64_t(n));
  }
}

TEST_F(StorageTest, List) {
  fs::create_directories(dir_);
  for (const char* name : {"000001.log", "000002.sst", "MANIFEST-000003", "LOG", "000004.tmp", "MANIFEST-5x",
                           "12.ldbx", "CURRENT", "000005.ldb"})
    put(name, "");
  auto st = open();
  auto [all, err] = st->List(FileTypeAll);
  ASSERT_FALSE(err);
  // Sorted by number, which is unique here, so the test does not depend on the order in which List
  // returns the files.
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.Num < b.Num; });
  // Both .sst and .ldb are reported as tables. LOG, CURRENT and the malformed MANIFEST-5x and
  // 12.ldbx are left out without an error.
  EXPECT_EQ(all, (std::vector<FileDesc>{{FileTypeJournal, 1},
                                        {FileTypeTable, 2},
                                        {FileTypeManifest, 3},
                                        {FileTypeTemp, 4},
                                        {FileTypeTable, 5}}));
  // Types combine as bits of a mask: tables 2 and 5 and journal 1 match, which makes three.
  auto tables = st->List(FileType(FileTypeTable | FileTypeJournal));
  EXPECT_EQ(tables.value.size(), 3u);
  ASSERT_FALSE(st->Close());
  auto closed = st->List(FileTypeAll);
  EXPECT_TRUE(closed.err.Is(ErrClosed));
  EXPECT_TRUE(closed.value.empty());
}

TEST_F(StorageTest, FilesAndOlderTableName) {
  auto st = open();
  FileDesc t12{FileTypeTable, 12};
  put("000012.sst", "old table");
  auto [r, err] = st->Open(t12);
  ASSERT_FALSE(err) << err.message();
  uint8_t buf[5];
  // Offset 4 skips "old ", so the 5 bytes read are "table". This shows that Open found the table
  // under its .sst name, the only one on disk.
  auto got = r->ReadAt(buf, 5, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got.value), "table");
  ASSERT_FALSE(r->Close());
  EXPECT_TRUE(r->Close().Is(ErrClosed));

  ASSERT_FALSE(st->Remove(t12));
  EXPECT_FALSE(exists("000012.sst"));
  // The first error is the system's not-found for the new name (its text differs by system).
  std::string notFound = platform::Remove(p("000012.ldb")).message();
  // A table is first removed under its .ldb name. That failure is logged with the mark "(old
  // name)" when the .sst file is then removed, and the call itself succeeds.
  EXPECT_TRUE(logHas("remove 000012.ldb: " + notFound + " (old name)")) << notFound;
  // Neither name: the first error, not logged.
  size_t lines = logLines().size();
  EXPECT_TRUE(platform::IsNotExist(st->Remove(t12)));
  EXPECT_EQ(logLines().size(), lines);
  // A journal has no second name to try, so its failure is both returned and logged, unlike that
  // of the table above.
  platform::Error jerr = st->Remove({FileTypeJournal, 3});
  EXPECT_TRUE(platform::IsNotExist(jerr));
  EXPECT_TRUE(logHas("remove 000003.log: " + jerr.message()));
  EXPECT_TRUE(platform::IsNotExist(st->Open({FileTypeJournal, 3}).err));

  // Create truncates.
  put("000009.log", "previous content");
  auto [w, werr] = st->Create({FileTypeJournal, 9});
  ASSERT_FALSE(werr);
  ASSERT_FALSE(w->Write(reinterpret_cast<const uint8_t*>("new"), 3).err);
  ASSERT_FALSE(w->Sync());
  ASSERT_FALSE(w->Close());
  // Any leftover of the longer previous content would show after "new".
  EXPECT_EQ(get("000009.log"), "new");

  struct Bad {
    FileDesc fd;
  } bad[] = {{{FileType(3), 1}}, {{FileTypeTable, -1}}, {{FileType(0), 0}}};
  for (const auto& b : bad) {
    EXPECT_EQ(st->Open(b.fd).err.message(), "leveldb/storage: invalid file for argument");
    EXPECT_TRUE(st->Create(b.fd).err.Is(ErrInvalidFile));
    EXPECT_TRUE(st->Remove(b.fd).Is(ErrInvalidFile));
  }
  ASSERT_FALSE(st->Close());
}

TEST_F(StorageTest, CloseWithOpenFiles) {
  auto st = open();
  auto a = st->Create({FileTypeJournal, 1});
  auto b = st->Create({FileTypeTable, 2});
  auto c = st->Create({FileTypeTemp, 3});
  ASSERT_FALSE(c.value->Close());
  // Of the three files created one was closed, so the warning says 2. Files still open do not make
  // Close fail; it must write the warning before it gives up LOG.
  ASSERT_FALSE(st->Close());
  EXPECT_TRUE(logHas("close: warning, 2 files still open"));
  // Only the first Close succeeds. A repeated one returns the closed error and does no harm to the
  // files that are still open.
  EXPECT_EQ(st->Close().message(), "leveldb/storage: closed");
  EXPECT_TRUE(st->Open({FileTypeJournal, 1}).err.Is(ErrClosed));
  EXPECT_TRUE(st->Create({FileTypeJournal, 4}).err.Is(ErrClosed));
  EXPECT_TRUE(st->Remove({FileTypeJournal, 1}).Is(ErrClosed));
  // Files opened before stay usable.
  ASSERT_FALSE(a.value->Write(reinterpret_cast<const uint8_t*>("x"), 1).err);
  // The storage was closed before its file here, so closing the file must still succeed although
  // the storage no longer keeps a count of open files.
  ASSERT_FALSE(a.value->Close());
  ASSERT_FALSE(b.value->Close());
  EXPECT_EQ(get("000001.log"), "x");
}

}  // namespace
}  // namespace leveldb::storage

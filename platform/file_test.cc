#include "platform/file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "platform/testing.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("ts-file");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileTest, WriteReadStatRemove) {
  ASSERT_FALSE(WriteFile(path("a"), "hello", 0600));
  auto [data, err] = ReadFile(path("a"));
  ASSERT_FALSE(err);
  EXPECT_EQ(data, "hello");
  auto st = Stat(path("a"));
  ASSERT_FALSE(st.err);
  EXPECT_FALSE(st.value.isDir);
  EXPECT_EQ(st.value.size, 5);
#ifndef _WIN32
  struct stat raw;
  ASSERT_EQ(::stat(path("a").c_str(), &raw), 0);
  EXPECT_EQ(raw.st_mode & 0777 & ~0600, 0u);  // no bit beyond the requested ones
#endif

  // Truncating rewrite, then an append keeps the content.
  ASSERT_FALSE(WriteFile(path("a"), "hi", 0600));
  {
    auto [f, oerr] = OpenForWrite(path("a"), 0600, WriteMode::Append);
    ASSERT_FALSE(oerr);
    auto size = f.Size();
    EXPECT_EQ(size.value, 2);
    ASSERT_FALSE(f.Write("!!").err);
    ASSERT_FALSE(f.Sync());
    ASSERT_FALSE(f.Close());
    EXPECT_TRUE(f.Close());  // a second close is an error, not a crash
  }
  EXPECT_EQ(ReadFile(path("a")).value, "hi!!");

  ASSERT_FALSE(Remove(path("a")));
  auto missing = ReadFile(path("a"));
  EXPECT_TRUE(IsNotExist(missing.err)) << missing.err.message();
  EXPECT_TRUE(IsNotExist(Stat(path("a")).err));
  EXPECT_TRUE(IsNotExist(Remove(path("a"))));
}

TEST_F(FileTest, WriteAtFillsHolesAndOverwrites) {
  auto [f, err] = OpenForWrite(path("w"), 0644, WriteMode::Truncate);
  ASSERT_FALSE(err);
  EXPECT_FALSE(f.WriteAt(reinterpret_cast<const uint8_t*>("tail"), 4, 6).err);
  EXPECT_FALSE(f.WriteAt(reinterpret_cast<const uint8_t*>("head"), 4, 0).err);
  EXPECT_FALSE(f.WriteAt(reinterpret_cast<const uint8_t*>("EA"), 2, 1).err);
  EXPECT_TRUE(f.WriteAt(reinterpret_cast<const uint8_t*>("x"), 1, -1).err);
  ASSERT_FALSE(f.Close());
  EXPECT_EQ(ReadFile(path("w")).value, std::string("hEAd\0\0tail", 10));
}

TEST_F(FileTest, ReadAndReadAt) {
  ASSERT_FALSE(WriteFile(path("r"), "0123456789", 0644));
  auto [f, err] = OpenForRead(path("r"));
  ASSERT_FALSE(err);
  uint8_t buf[8];
  auto r = f.ReadAt(buf, 4, 3);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.value), "3456");
  r = f.ReadAt(buf, 8, 6);  // reaches the end
  EXPECT_TRUE(r.err.Is(ErrEOF));
  EXPECT_EQ(r.value, 4u);
  r = f.ReadAt(buf, 1, -1);
  EXPECT_TRUE(r.err);
  auto full = ReadFull(f, buf, 8);
  EXPECT_FALSE(full.err);
  EXPECT_EQ(full.value, 8u);
  full = ReadFull(f, buf, 8);
  EXPECT_TRUE(full.err.Is(ErrUnexpectedEOF));
  EXPECT_EQ(full.value, 2u);
  full = ReadFull(f, buf, 8);
  EXPECT_TRUE(full.err.Is(ErrEOF));
  EXPECT_EQ(full.value, 0u);
  // Writing to a read-only file fails with the system's error.
  EXPECT_TRUE(f.Write("x").err);
}

TEST_F(FileTest, FoldersAndRename) {
  std::string deep = path("a/b/c/");
  ASSERT_FALSE(MkdirAll(deep, 0755));
  ASSERT_FALSE(MkdirAll(deep, 0755));  // existing folder: success
  EXPECT_TRUE(Stat(path("a/b/c")).value.isDir);
  ASSERT_FALSE(WriteFile(path("a/f"), "x", 0644));
  EXPECT_TRUE(MkdirAll(path("a/f"), 0755));       // a file in the way
  EXPECT_TRUE(MkdirAll(path("a/f/g"), 0755));

  ASSERT_FALSE(WriteFile(path("a/from"), "new", 0644));
  ASSERT_FALSE(WriteFile(path("a/to"), "old", 0644));
  ASSERT_FALSE(Rename(path("a/from"), path("a/to")));  // replaces the target
  EXPECT_EQ(ReadFile(path("a/to")).value, "new");
  EXPECT_TRUE(IsNotExist(Stat(path("a/from")).err));
  EXPECT_TRUE(IsNotExist(Rename(path("a/from"), path("a/to"))));
  ASSERT_FALSE(SyncDir(path("a")));
  EXPECT_TRUE(IsNotExist(SyncDir(path("nope"))));

  auto [names, err] = ReadDirNames(path("a"));
  ASSERT_FALSE(err);
  EXPECT_FALSE(names.closeErr);
  std::sort(names.names.begin(), names.names.end());
  EXPECT_EQ(names.names, (std::vector<std::string>{"b", "f", "to"}));
  EXPECT_TRUE(IsNotExist(ReadDirNames(path("nope")).err));
}

TEST_F(FileTest, LockWithinOneProcess) {
  std::string lock = path("LOCK");
  auto a = LockFile(lock, false);
  ASSERT_FALSE(a.err) << a.err.message();
  struct Case {
    bool shared;
    bool wantOk;
  };
  // While an exclusive lock is held, nothing else gets in.
  for (Case c : {Case{false, false}, Case{true, false}}) {
    auto b = LockFile(lock, c.shared);
    EXPECT_EQ(!b.err, c.wantOk) << "shared=" << c.shared;
  }
  ASSERT_FALSE(a.value->Release());
  EXPECT_TRUE(a.value->Release());  // released twice: an error, nothing else

  // Shared locks share with each other but keep writers out.
  auto s1 = LockFile(lock, true);
  auto s2 = LockFile(lock, true);
  ASSERT_FALSE(s1.err);
  ASSERT_FALSE(s2.err);
  EXPECT_TRUE(LockFile(lock, false).err);
  s1.value.reset();  // destruction releases
  EXPECT_TRUE(LockFile(lock, false).err);
  s2.value.reset();
  auto again = LockFile(lock, false);
  EXPECT_FALSE(again.err);
  EXPECT_EQ(ReadFile(lock).value, "");  // never written
}

// Removing a file or renaming another over it while a handle still reads it succeeds, and
// the open handle keeps reading the old content. (Windows refuses both unless every handle
// shares deletion. There, as on Wine, a removed name may stay visible until its last handle
// closes; it is gone then.)
TEST_F(FileTest, RemoveAndReplaceWhileOpen) {
  ASSERT_FALSE(WriteFile(path("table"), "old table", 0644));
  ASSERT_FALSE(WriteFile(path("CURRENT"), "MANIFEST-000001\n", 0644));
  ASSERT_FALSE(WriteFile(path("CURRENT.2"), "MANIFEST-000002\n", 0644));
  auto [table, terr] = OpenForRead(path("table"));
  ASSERT_FALSE(terr) << terr.message();
  auto [current, cerr] = OpenForRead(path("CURRENT"));
  ASSERT_FALSE(cerr) << cerr.message();

  Error rerr = Remove(path("table"));
  EXPECT_FALSE(rerr) << rerr.message();
  Error nerr = Rename(path("CURRENT.2"), path("CURRENT"));
  EXPECT_FALSE(nerr) << nerr.message();
  EXPECT_EQ(ReadFile(path("CURRENT")).value, "MANIFEST-000002\n");
  EXPECT_TRUE(IsNotExist(Stat(path("CURRENT.2")).err));

  uint8_t buf[64];
  auto [n, err] = table.ReadAt(buf, sizeof buf, 0);
  EXPECT_TRUE(err.Is(ErrEOF));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "old table");
  auto [m, err2] = current.Read(buf, sizeof buf);
  EXPECT_FALSE(err2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), m), "MANIFEST-000001\n");
  ASSERT_FALSE(table.Close());
  ASSERT_FALSE(current.Close());
  EXPECT_TRUE(IsNotExist(Stat(path("table")).err));
  auto [names, lerr] = ReadDirNames(dir_);
  ASSERT_FALSE(lerr);
  EXPECT_EQ(names.names, std::vector<std::string>{"CURRENT"});  // nothing left aside
  // The removed name can be used again.
  ASSERT_FALSE(WriteFile(path("table"), "new table", 0644));
  EXPECT_EQ(ReadFile(path("table")).value, "new table");
}

// Reads at an offset leave sequential reads where they were.
TEST_F(FileTest, ReadAtKeepsThePosition) {
  ASSERT_FALSE(WriteFile(path("a"), "0123456789", 0644));
  auto [f, err] = OpenForRead(path("a"));
  ASSERT_FALSE(err);
  uint8_t buf[4];
  ASSERT_EQ(f.Read(buf, 3).value, 3u);
  ASSERT_EQ(f.ReadAt(buf, 4, 6).value, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "6789");
  ASSERT_EQ(f.Read(buf, 2).value, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "34");
}

#ifdef _WIN32
// On Windows the lock is the open handle of LOCK: a second opener gets the sharing
// violation (a busy file, not a missing one), and while a writer holds the folder nobody
// else can even read the file.
TEST_F(FileTest, LockIsTheOpenHandle) {
  std::string lock = path("LOCK");
  auto held = LockFile(lock, false);
  ASSERT_FALSE(held.err) << held.err.message();
  for (bool shared : {false, true}) {
    auto r = LockFile(lock, shared);
    const SysError* e = r.err.As<SysError>();
    ASSERT_NE(e, nullptr) << shared;
    EXPECT_EQ(e->Errno, EBUSY) << r.err.message();
    EXPECT_EQ(r.err.message().rfind("lock " + lock + ": ", 0), 0u) << r.err.message();
  }
  auto read = ReadFile(lock);
  ASSERT_TRUE(read.err);
  EXPECT_EQ(read.err.As<SysError>()->Errno, EBUSY) << read.err.message();
  ASSERT_FALSE(held.value->Release());
}

// Paths are UTF-8 and reach the system intact; names Windows does not allow fail cleanly.
TEST_F(FileTest, WindowsNames) {
  std::string dir = path("Zo\xC3\xAB \xE4\xB8\x96\xE7\x95\x8C");
  ASSERT_FALSE(MkdirAll(dir + "/db", 0755));
  ASSERT_FALSE(WriteFile(dir + "/db/level.dat", "x", 0644));
  auto names = ReadDirNames(dir);
  ASSERT_FALSE(names.err);
  EXPECT_EQ(names.value.names, std::vector<std::string>{"db"});
  auto top = ReadDirNames(dir_);
  ASSERT_FALSE(top.err);
  EXPECT_EQ(top.value.names, std::vector<std::string>{"Zo\xC3\xAB \xE4\xB8\x96\xE7\x95\x8C"});
  for (const char* bad : {"a<b", "a|b", "a\"b", "a?b", "a*b"}) {
    Error err = WriteFile(path(bad), "x", 0644);
    EXPECT_TRUE(err) << bad;
    EXPECT_FALSE(IsNotExist(err)) << bad << ": " << err.message();
    EXPECT_TRUE(Stat(path(bad)).err) << bad;
  }
}
#else
TEST_F(FileTest, LockAcrossProcesses) {
  std::string lock = path("LOCK");
  using testing::ExitStatusInChild;
  auto tryLock = [&](bool shared) {
    return [&lock, shared] { return LockFile(lock, shared).err ? 1 : 0; };
  };
  auto held = LockFile(lock, false);
  ASSERT_FALSE(held.err);
  EXPECT_EQ(ExitStatusInChild(tryLock(false)), 1);
  EXPECT_EQ(ExitStatusInChild(tryLock(true)), 1);
  ASSERT_FALSE(held.value->Release());
  EXPECT_EQ(ExitStatusInChild(tryLock(false)), 0);

  auto shared = LockFile(lock, true);
  ASSERT_FALSE(shared.err);
  EXPECT_EQ(ExitStatusInChild(tryLock(true)), 0);
  EXPECT_EQ(ExitStatusInChild(tryLock(false)), 1);
}
#endif

TEST_F(FileTest, LockInMissingFolder) {
  auto r = LockFile(path("nope/LOCK"), false);
  EXPECT_TRUE(IsNotExist(r.err));
}

}  // namespace
}  // namespace platform

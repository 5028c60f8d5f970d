#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/testing.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ts-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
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
  struct stat raw;
  ASSERT_EQ(::stat(path("a").c_str(), &raw), 0);
  EXPECT_EQ(raw.st_mode & 0777 & ~0600, 0u);  // no bit beyond the requested ones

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

TEST_F(FileTest, LockInMissingFolder) {
  auto r = LockFile(path("nope/LOCK"), false);
  EXPECT_TRUE(IsNotExist(r.err));
}

}  // namespace
}  // namespace platform

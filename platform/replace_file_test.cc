/*
 * Exercises file replacement on real files, comparing content, permission bits and the leftover
 * temporary after success, abandonment, a simulated crash and refusals. The fixture gives each
 * test its own folder with one target path in it, and removes the folder afterwards. Tests usually
 * write an old version first, then replace it and read the path back, so a failed replacement
 * shows up as changed old content.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "platform/testing.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("replace_file");
    // A fatal failure here skips the test body, which would otherwise work on a path relative to
    // the current directory.
    ASSERT_FALSE(dir_.empty());
    path_ = (dir_ / "level.dat").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const std::string& p) {
    auto [s, err] = ReadFile(p);
    EXPECT_FALSE(err) << err.message();
    return s;
  }
#ifndef _WIN32
  unsigned modeOf(const std::string& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permission, set-id and sticky bits.
    return st.st_mode & 07777;
  }
#endif

  fs::path dir_;
  std::string path_;
};

#ifdef _WIN32
// The target is replaced while another handle still reads it (the reader keeps the old
// content), and a read-only target is refused as an open for writing would refuse it.
TEST_F(ReplaceFileTest, ReplacesWhileReadAndRefusesReadOnly) {
  ASSERT_FALSE(WriteFile(path_, "old", 0644));
  auto [reader, err] = OpenForRead(path_);
  ASSERT_FALSE(err);
  Error rerr = ReplaceFile(path_, "new", 0644);
  ASSERT_FALSE(rerr) << rerr.message();
  EXPECT_EQ(read(path_), "new");
  uint8_t buf[8];
  // Reads through the handle opened before the replacement, so it must still see the old file
  // although the path now leads to the new one.
  auto [n, e] = reader.ReadAt(buf, sizeof buf, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "old");
  ASSERT_FALSE(reader.Close());

  fs::permissions(path_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Error ro = ReplaceFile(path_, "x", 0644);
  ASSERT_NE(ro.As<SysError>(), nullptr) << ro.message();
  EXPECT_EQ(ro.As<SysError>()->Errno, EACCES) << ro.message();
  EXPECT_EQ(ro.message().rfind("open " + path_ + ": ", 0), 0u) << ro.message();
  EXPECT_EQ(read(path_), "new");
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
}
#else
TEST_F(ReplaceFileTest, ReplacesContentAndKeepsPermissionBits) {
  // The old content is longer than the new, so bytes left over from an overwrite in place would
  // show. The mode 0640 differs from the 0644 passed to ReplaceFile, which proves that the old
  // file's bits win.
  ASSERT_FALSE(WriteFile(path_, std::string(5000, 'o'), 0644));
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_FALSE(ReplaceFile(path_, "new", 0644));
  EXPECT_EQ(read(path_), "new");
  EXPECT_EQ(modeOf(path_), 0640u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  // A new file gets the bits asked for, under the umask as a plain create would.
  std::string fresh = (dir_ / "levelname.txt").string();
  // The umask belongs to the whole process, so it is fixed for this one call and restored before
  // an assertion can return. The expected mode follows from it: 0666 without 022 is 0644.
  mode_t old = ::umask(022);
  Error err = ReplaceFile(fresh, "", 0666);
  ::umask(old);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(read(fresh), "");
  EXPECT_EQ(modeOf(fresh), 0644u);
}

#endif  // _WIN32

TEST_F(ReplaceFileTest, TargetUntouchedUntilCommit) {
  ASSERT_FALSE(WriteFile(path_, "old", 0644));
  {
    auto [f, err] = ReplacementFile::Create(path_, 0644);
    ASSERT_FALSE(err);
    ASSERT_FALSE(f->Write("half of the new").err);
    EXPECT_EQ(read(path_), "old");
    EXPECT_TRUE(fs::exists(f->tempPath()));
  }  // abandoned
  EXPECT_EQ(read(path_), "old");
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

#ifndef _WIN32
TEST_F(ReplaceFileTest, CrashBeforeCommitLeavesTheOldFile) {
  ASSERT_FALSE(WriteFile(path_, "old", 0644));
  // A process that dies between writing and committing.
  int st = testing::ExitStatusInChild([&] {
    auto [f, err] = ReplacementFile::Create(path_, 0644);
    if (err || f->Write("new but never committed").err) return 1;
    ::_exit(0);  // no destructor runs
  });
  // Zero means the child got past the write and reached _exit; a failed create or write returns 1
  // instead.
  ASSERT_EQ(st, 0);
  EXPECT_EQ(read(path_), "old");
  EXPECT_EQ(read(path_ + ".tmp"), "new but never committed");
  // The next replacement starts from a fresh temporary.
  ASSERT_FALSE(ReplaceFile(path_, "new", 0644));
  EXPECT_EQ(read(path_), "new");
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(ReplaceFileTest, LeftoverTemporaryLinkIsNotFollowed) {
  std::string victim = (dir_ / "victim").string();
  ASSERT_FALSE(WriteFile(victim, "keep", 0644));
  // Create unlinks the link itself and then opens the name exclusively, so the write goes to a new
  // file and not through the link to victim.
  fs::create_symlink(victim, path_ + ".tmp");
  ASSERT_FALSE(ReplaceFile(path_, "new", 0644));
  EXPECT_EQ(read(victim), "keep");
  EXPECT_EQ(read(path_), "new");
}

TEST_F(ReplaceFileTest, Failures) {
  // With the parent folder absent, the stat fails and the unlink's ENOENT is passed over, so
  // opening the temporary is the first step to report an error.
  std::string missing = (dir_ / "none" / "level.dat").string();
  EXPECT_EQ(ReplaceFile(missing, "x", 0644).message(),
            "open " + missing + ".tmp: no such file or directory");
  ASSERT_TRUE(fs::create_directory(dir_ / "folder"));
  EXPECT_EQ(ReplaceFile((dir_ / "folder").string(), "x", 0644).message(),
            "open " + (dir_ / "folder").string() + ": is a directory");
  // A leftover temporary that cannot be removed (a non-empty folder) stops the replacement.
  ASSERT_FALSE(WriteFile(path_, "old", 0644));
  // The system's reason for refusing to unlink a folder differs between systems, so only the start
  // of the message is compared.
  fs::create_directories(path_ + ".tmp/x");
  Error err = ReplaceFile(path_, "x", 0644);
  EXPECT_EQ(err.message().rfind("remove " + path_ + ".tmp: ", 0), 0u) << err.message();
  EXPECT_EQ(read(path_), "old");
  if (::geteuid() != 0) {  // the superuser may write anything
    fs::remove_all(path_ + ".tmp");
    // Only the file is read-only. The folder still allows a rename over it, so the refusal has to
    // come from the access check in Create.
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    EXPECT_EQ(ReplaceFile(path_, "x", 0644).message(), "open " + path_ + ": permission denied");
    EXPECT_EQ(read(path_), "old");
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace platform

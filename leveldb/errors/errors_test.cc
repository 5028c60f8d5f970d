/*
 * Checks how corruption errors are recognised, named and printed. The first test wraps one inner
 * error in both corruption types and looks for them directly and through a further wrap. The
 * second sets the file on an existing error and reads it back through the older handle, and the
 * last pins the exact texts.
 */
#include "leveldb/errors/errors.h"

#include <gtest/gtest.h>

#include "platform/format.h"

namespace leveldb::errors {
namespace {

TEST(Errors, CorruptionIsFoundInEitherPackageAndAlongWraps) {
  auto inner = platform::NewError("bad block");
  auto ours = NewErrCorrupted(storage::FileDesc{}, inner);
  auto theirs = platform::MakeError<storage::ErrCorrupted>(storage::FileDesc{}, inner);
  EXPECT_TRUE(IsCorrupted(ours));
  EXPECT_TRUE(IsCorrupted(theirs));
  EXPECT_TRUE(IsCorrupted(platform::Errorf("open: %w", ours)));
  EXPECT_FALSE(IsCorrupted(inner));
  EXPECT_FALSE(IsCorrupted(platform::Error()));
  // Is reaches inner because cause() hands out the wrapped error.
  EXPECT_TRUE(ours.Is(inner));
}

TEST(Errors, SetFdNamesTheFileInPlace) {
  auto err = NewErrCorrupted(storage::FileDesc{}, platform::NewError("bad block"));
  EXPECT_EQ(err.message(), "bad block");
  auto same = SetFd(err, storage::FileDesc{storage::FileTypeTable, 7});
  EXPECT_EQ(same, err);
  // Read through err rather than same, which shows that SetFd changed the shared object and not a
  // copy.
  EXPECT_EQ(err.message(), "bad block [file=000007.ldb]");
  // Other errors pass through unchanged, wrapped corruption included.
  auto wrapped = platform::Errorf("x: %w", NewErrCorrupted(storage::FileDesc{}, platform::NewError("b")));
  // The wrap hides the inner ErrCorrupted from SetFd, so its Fd stays zero and no file suffix
  // appears.
  EXPECT_EQ(SetFd(wrapped, storage::FileDesc{storage::FileTypeTable, 7}).message(), "x: b");
  EXPECT_EQ(SetFd(ErrNotFound, storage::FileDesc{storage::FileTypeTable, 1}), ErrNotFound);
}

TEST(Errors, Texts) {
  EXPECT_EQ(ErrNotFound.message(), "leveldb: not found");
  EXPECT_EQ(ErrReleased.message(), "leveldb: resource already relesed");
  EXPECT_EQ(ErrHasReleaser.message(), "leveldb: releaser already defined");
  EXPECT_EQ(ErrClosed.message(), "leveldb: closed");
  EXPECT_EQ(platform::MakeError<ErrMissingFiles>(std::vector<storage::FileDesc>{}).message(), "file missing");
}

}  // namespace
}  // namespace leveldb::errors

/*
 * Checks how errors behave once wrapped: Errorf with %w builds a chain that Is and As walk from
 * the outermost error towards its cause, while %v keeps the text alone. Identity is tested apart
 * from text, and system errors are matched to the file sentinels by their errno, also through a
 * wrapper.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include "platform/format.h"

namespace platform {
namespace {

struct OverrunError : ErrorBase {
  explicit OverrunError(std::string op) : Op(std::move(op)) {}
  std::string message() const override { return "overrun during " + Op; }
  std::string Op;
};

const Error ErrSentinel = NewError("sentinel");

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.message(), "");
  EXPECT_TRUE(e.Is(Error()));
  EXPECT_FALSE(e.Is(ErrSentinel));
}

TEST(Error, WrapKeepsIdentityAndTypeAlongChain) {
  Error inner = MakeError<OverrunError>("Int32");
  Error mid = Errorf("read header: %w", inner);
  Error outer = Errorf("open db: %w", mid);
  EXPECT_EQ(outer.message(), "open db: read header: overrun during Int32");
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_TRUE(outer.Is(mid));
  // The search runs from wrapper to cause and not back, so an inner error does not match what
  // wraps it.
  EXPECT_FALSE(inner.Is(outer));
  ASSERT_NE(outer.As<OverrunError>(), nullptr);
  EXPECT_EQ(outer.As<OverrunError>()->Op, "Int32");
  // Unwrap takes off one layer, and == compares handles, so this shows that mid itself was kept
  // and not a copy of its text.
  EXPECT_EQ(outer.Unwrap(), mid);
  // %v prints the text but does not wrap.
  Error flat = Errorf("open db: %v", inner);
  EXPECT_EQ(flat.message(), "open db: overrun during Int32");
  EXPECT_FALSE(flat.Is(inner));
  EXPECT_EQ(flat.As<OverrunError>(), nullptr);
}

TEST(Error, SentinelsAreComparedByIdentityNotText) {
  Error same_text = NewError("sentinel");
  EXPECT_FALSE(same_text.Is(ErrSentinel));
  EXPECT_TRUE(Errorf("x: %w", ErrSentinel).Is(ErrSentinel));
}

TEST(Error, SystemErrorsMatchTheFileSentinels) {
  Error e = Errorf("read level.dat: %w", SysErr("open", "/w/level.dat", ENOENT));
  // This text relies on strerror answering in English; SysError::message then lowers the first
  // letter.
  EXPECT_EQ(e.message(), "read level.dat: open /w/level.dat: no such file or directory");
  EXPECT_TRUE(IsNotExist(e));
  EXPECT_FALSE(e.Is(ErrPermission));
  EXPECT_TRUE(SysErr("open", "/x", EACCES).Is(ErrPermission));
  EXPECT_FALSE(IsNotExist(SysErr("open", "/x", EACCES)));
  EXPECT_FALSE(IsNotExist(Error()));
}

TEST(Error, ResultCarriesValueAndError) {
  auto f = [](bool fail) -> Result<int> {
    if (fail) return {0, NewError("bad")};
    return {7, {}};
  };
  auto [v, err] = f(false);
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(err);
  EXPECT_EQ(f(true).err.message(), "bad");
}

}  // namespace
}  // namespace platform

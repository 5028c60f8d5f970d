/*
 * Checks loggers against an in-memory sink that keeps what reaches it. Each test hands the sink to
 * a logger, logs through that logger or ones derived from it, then reads the records in order; the
 * shared pointer keeps the sink within the test's reach.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <mutex>

namespace platform {
namespace {

struct record {
  LogLevel level;
  std::string msg;
  std::vector<LogAttr> attrs;
};

class memSink : public LogSink {
 public:
  explicit memSink(LogLevel min) : min_(min) {}
  bool Enabled(LogLevel l) const override { return int(l) >= int(min_); }
  // Stores without testing the level, so the missing "dropped" record shows that the logger asks
  // Enabled first.
  void Emit(LogLevel l, std::string_view msg, const std::vector<LogAttr>& attrs) override {
    records.push_back({l, std::string(msg), attrs});
  }
  std::vector<record> records;

 private:
  LogLevel min_;
};

TEST(Log, WithAddsAttributesToDerivedLoggersOnly) {
  auto sink = std::make_shared<memSink>(LogLevel::Info);
  Logger base(sink);
  Logger tagged = base.With("provider", "mcdb");
  tagged.Debug("dropped");
  tagged.Info("open", {{"dir", "/w"}});
  base.Warn("plain");
  tagged.With("n", "2").Error("twice");

  ASSERT_EQ(sink->records.size(), 3u);
  EXPECT_EQ(sink->records[0].msg, "open");
  EXPECT_EQ(sink->records[0].attrs, (std::vector<LogAttr>{{"provider", "mcdb"}, {"dir", "/w"}}));
  EXPECT_EQ(sink->records[1].level, LogLevel::Warn);
  EXPECT_TRUE(sink->records[1].attrs.empty());
  EXPECT_EQ(sink->records[2].attrs, (std::vector<LogAttr>{{"provider", "mcdb"}, {"n", "2"}}));
  EXPECT_EQ(tagged.attrs().size(), 1u);
}

TEST(Log, DefaultLoggerCanBeReplaced) {
  Logger old = DefaultLogger();
  EXPECT_TRUE(old.valid());
  auto sink = std::make_shared<memSink>(LogLevel::Debug);
  SetDefaultLogger(Logger(sink));
  DefaultLogger().With("provider", "mcdb").Debug("seen");
  // Put back before the assertions, because a failed ASSERT returns at once and would leave later
  // tests logging to this sink.
  SetDefaultLogger(old);
  ASSERT_EQ(sink->records.size(), 1u);
  EXPECT_EQ(sink->records[0].attrs, (std::vector<LogAttr>{{"provider", "mcdb"}}));
  Logger().Error("a logger without a sink drops everything");
}

}  // namespace
}  // namespace platform

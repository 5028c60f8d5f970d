#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace platform {
namespace {

#ifndef _WIN32
// Sets TZ for the duration of a test and restores the previous value.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Clock, LocalBreakdown) {
  using namespace std::chrono;
  // 2024-02-29 23:59:58.000123 UTC.
  auto t = system_clock::time_point(seconds(1709251198) + microseconds(123));
  struct Case {
    const char* tz;
    int year, month, day, hour;
    const char* zone;
  } cases[] = {
      {"UTC0", 2024, 2, 29, 23, "UTC"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2024, 3, 1, 0, "CET"},
      {"EST5EDT,M3.2.0,M11.1.0", 2024, 2, 29, 18, "EST"},
  };
  for (const auto& c : cases) {
    ZoneGuard g(c.tz);
    LocalTime lt = ToLocal(t);
    EXPECT_EQ(lt.year, c.year) << c.tz;
    EXPECT_EQ(lt.month, c.month) << c.tz;
    EXPECT_EQ(lt.day, c.day) << c.tz;
    EXPECT_EQ(lt.hour, c.hour) << c.tz;
    EXPECT_EQ(lt.minute, 59);
    EXPECT_EQ(lt.second, 58);
    EXPECT_EQ(lt.microsecond, 123);
    EXPECT_EQ(lt.zone, c.zone);
  }
  // Before the epoch the fraction still counts forwards within its second.
  ZoneGuard g("UTC0");
  LocalTime before = ToLocal(system_clock::time_point(microseconds(-1)));
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.microsecond, 999999);
}
#else
// Windows takes the zone from the system, not from TZ: the breakdown keeps the seconds and
// microseconds of the moment (whole-minute zones only apply minutes and hours), and the
// zone is named by an abbreviation.
TEST(Clock, LocalBreakdown) {
  using namespace std::chrono;
  auto t = system_clock::time_point(seconds(1709251198) + microseconds(123));
  LocalTime lt = ToLocal(t);
  EXPECT_EQ(lt.second, 58);
  EXPECT_EQ(lt.microsecond, 123);
  EXPECT_GE(lt.year, 2024);
  EXPECT_LE(lt.year, 2024 + (lt.month == 1 ? 1 : 0));
  EXPECT_FALSE(lt.zone.empty());
  EXPECT_EQ(lt.zone.find(' '), std::string::npos) << lt.zone;
  LocalTime before = ToLocal(system_clock::time_point(microseconds(-1)));
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.microsecond, 999999);
}

TEST(Clock, WindowsZoneAbbrev) {
  struct Case {
    const char* key;
    const char* name;
    bool daylight;
    const char* want;
  } cases[] = {
      {"W. Europe Standard Time", "W. Europe Standard Time", false, "CET"},
      {"W. Europe Standard Time", "W. Europe Daylight Time", true, "CEST"},
      {"Pacific Standard Time", "Pacific Daylight Time", true, "PDT"},
      {"UTC", "Coordinated Universal Time", false, "UTC"},
      {"Arabian Standard Time", "Arabian Standard Time", false, "AST"},
      {"", "", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::ZoneAbbrev(c.key, c.name, c.daylight), c.want) << c.name;
}
#endif

TEST(Clock, MonthAbbrev) {
  EXPECT_STREQ(MonthAbbrev(1), "Jan");
  EXPECT_STREQ(MonthAbbrev(9), "Sep");
  EXPECT_STREQ(MonthAbbrev(12), "Dec");
  EXPECT_STREQ(MonthAbbrev(0), "???");
  EXPECT_STREQ(MonthAbbrev(13), "???");
  EXPECT_GT(UnixNow(), 1700000000);
}

}  // namespace
}  // namespace platform

// platform/clock.h — wall-clock time: Unix seconds, and the local time of day with
// microseconds, month and time-zone abbreviation that the store's text log prints.
//
// Example:
//   platform::LocalTime t = platform::LocalNow();
//   platform::Sprintf("%02d:%02d:%02d.%06d", t.hour, t.minute, t.second, t.microsecond);
//   platform::MonthAbbrev(t.month);   // "Jan" ... "Dec"
//   t.zone;                           // "UTC", "CET", ...
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// A moment broken down in the local time zone.
struct LocalTime {
  int year = 0;         // four digits, e.g. 2024
  int month = 0;        // 1 to 12
  int day = 0;          // day of the month, 1 to 31
  int hour = 0;         // 0 to 23
  int minute = 0;       // 0 to 59
  int second = 0;       // 0 to 60 (a leap second)
  int microsecond = 0;  // 0 to 999999
  std::string zone;     // abbreviation of the zone in force at that moment ("CET", "UTC")
};

// The given moment in the local time zone.
LocalTime ToLocal(std::chrono::system_clock::time_point t);
// Now, in the local time zone.
inline LocalTime LocalNow() { return ToLocal(std::chrono::system_clock::now()); }

// Seconds since the Unix epoch.
int64_t UnixNow();

// The English three-letter abbreviation of month 1..12 ("Jan"); "???" out of range.
const char* MonthAbbrev(int month);

}  // namespace platform

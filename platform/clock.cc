// platform/clock.cc — wall-clock time and its local breakdown (localtime_r with the
// zone abbreviation of the C library; on Windows a separate file would use its own calls).
#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace platform {

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  int64_t secs = us / 1000000;
  int64_t frac = us % 1000000;
  if (frac < 0) {  // moments before the epoch round towards the earlier second
    frac += 1000000;
    secs--;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  LocalTime out;
  out.microsecond = int(frac);
  // The C library loads zone data lazily and hands out pointers into it; one lock around the
  // conversion and the copy of the zone name keeps threads from reading a zone name while
  // another thread's call is still filling that data in (the library's own lock is
  // invisible to race detectors).
  static std::mutex mu;
  std::lock_guard lk(mu);
#ifdef _WIN32
  localtime_s(&tm, &tt);
  out.zone = _tzname[tm.tm_isdst > 0 ? 1 : 0];
#else
  localtime_r(&tt, &tm);
  out.zone = tm.tm_zone ? tm.tm_zone : "";
#endif
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  return out;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* MonthAbbrev(int month) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "???";
  return names[month - 1];
}

}  // namespace platform

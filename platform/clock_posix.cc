// platform/clock_posix.cc — the local breakdown of a moment on POSIX systems: localtime_r
// with the zone abbreviation of the C library.
#ifndef _WIN32

#include <ctime>
#include <mutex>

#include "platform/clock.h"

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
  localtime_r(&tt, &tm);
  out.zone = tm.tm_zone ? tm.tm_zone : "";
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  return out;
}

}  // namespace platform

#endif  // _WIN32

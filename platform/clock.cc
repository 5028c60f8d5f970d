// platform/clock.cc — wall-clock time; the local breakdown (ToLocal) is system specific:
// clock_posix.cc and clock_windows.cc.
#include "platform/clock.h"

namespace platform {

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

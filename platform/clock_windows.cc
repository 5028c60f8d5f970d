// platform/clock_windows.cc — the local breakdown of a moment on Windows, in the system's
// time zone with that year's daylight-saving rules. Windows names its zones in words
// ("W. Europe Standard Time"); the log wants the usual abbreviation ("CET"), which comes
// from a table of common zones and otherwise from the capital letters of the name.
#ifdef _WIN32

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/win32.h"

namespace platform {

namespace win32 {

std::string ZoneAbbrev(std::string_view keyName, std::string_view name, bool daylight) {
  struct known {
    const char* key;
    const char* standard;
    const char* summer;
  };
  static const known table[] = {
      {"UTC", "UTC", "UTC"},
      {"Coordinated Universal Time", "UTC", "UTC"},
      {"GMT Standard Time", "GMT", "BST"},
      {"Greenwich Standard Time", "GMT", "GMT"},
      {"W. Europe Standard Time", "CET", "CEST"},
      {"Central Europe Standard Time", "CET", "CEST"},
      {"Central European Standard Time", "CET", "CEST"},
      {"Romance Standard Time", "CET", "CEST"},
      {"E. Europe Standard Time", "EET", "EEST"},
      {"FLE Standard Time", "EET", "EEST"},
      {"GTB Standard Time", "EET", "EEST"},
      {"Russian Standard Time", "MSK", "MSK"},
      {"Eastern Standard Time", "EST", "EDT"},
      {"Central Standard Time", "CST", "CDT"},
      {"Mountain Standard Time", "MST", "MDT"},
      {"US Mountain Standard Time", "MST", "MST"},
      {"Pacific Standard Time", "PST", "PDT"},
      {"Alaskan Standard Time", "AKST", "AKDT"},
      {"Hawaiian Standard Time", "HST", "HST"},
      {"Atlantic Standard Time", "AST", "ADT"},
      {"Tokyo Standard Time", "JST", "JST"},
      {"Korea Standard Time", "KST", "KST"},
      {"China Standard Time", "CST", "CST"},
      {"India Standard Time", "IST", "IST"},
      {"AUS Eastern Standard Time", "AEST", "AEDT"},
      {"New Zealand Standard Time", "NZST", "NZDT"},
  };
  for (const auto& k : table) {
    if (keyName == k.key) return daylight ? k.summer : k.standard;
  }
  std::string out;
  for (char c : name)
    if (c >= 'A' && c <= 'Z') out.push_back(c);
  return out.empty() ? std::string(name) : out;
}

}  // namespace win32

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  int64_t secs = us / 1000000;
  int64_t frac = us % 1000000;
  if (frac < 0) {  // moments before the epoch round towards the earlier second
    frac += 1000000;
    secs--;
  }
  LocalTime out;
  out.microsecond = int(frac);

  // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
  constexpr int64_t kEpochDiff = 11644473600;  // seconds from 1601 to 1970
  uint64_t ticks = uint64_t(secs + kEpochDiff) * 10000000u;
  FILETIME ft{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  ::FileTimeToSystemTime(&ft, &utc);

  // The zone data is read fresh on each call (a change of the system's zone applies at
  // once); one lock keeps the calls of several threads from interleaving.
  static std::mutex mu;
  std::lock_guard lk(mu);
  DYNAMIC_TIME_ZONE_INFORMATION dtz{};
  TIME_ZONE_INFORMATION tz{};
  bool haveZone = ::GetDynamicTimeZoneInformation(&dtz) != TIME_ZONE_ID_INVALID &&
                  ::GetTimeZoneInformationForYear(utc.wYear, &dtz, &tz);
  if (!haveZone || !::SystemTimeToTzSpecificLocalTime(&tz, &utc, &local)) {
    local = utc;
    out.zone = "UTC";
  } else {
    // Daylight time is in force when the offset applied is the daylight one.
    FILETIME lft;
    ::SystemTimeToFileTime(&local, &lft);
    uint64_t lticks = (uint64_t(lft.dwHighDateTime) << 32) | lft.dwLowDateTime;
    int64_t biasMinutes = (int64_t(ticks) - int64_t(lticks)) / (60 * int64_t(10000000));
    bool daylight = tz.DaylightDate.wMonth != 0 && tz.DaylightBias != 0 && biasMinutes == tz.Bias + tz.DaylightBias;
    const wchar_t* name = daylight ? tz.DaylightName : tz.StandardName;
    out.zone = win32::ZoneAbbrev(win32::Narrow(dtz.TimeZoneKeyName), win32::Narrow(name), daylight);
  }
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  return out;
}

}  // namespace platform

#endif  // _WIN32

// platform/win32.h — helpers shared by the Windows implementations of the platform layer
// (the *_windows.cc files); nothing outside platform/ includes it.
//
// Paths and texts are UTF-8 inside the program and UTF-16 at the system's calls: Widen
// converts on the way in, Narrow on the way out. System failures become SysError values
// whose Errno is the nearest POSIX number (so IsNotExist and the other tests by kind work
// as on POSIX) and whose text is the system's own message for the Windows error code:
//   "open C:\w\db\LOCK: the process cannot access the file because it is being used by
//    another process"
//
// Example:
//   HANDLE h = ::CreateFileW(platform::win32::Widen(path).c_str(), ...);
//   if (h == INVALID_HANDLE_VALUE) return platform::win32::LastError("open", path);
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileA/W; the name is ours (platform/replace_file.h).
#undef ReplaceFile

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::win32 {

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// A SysError for the Windows error code (see above).
Error SysErrCode(std::string op, std::string path, DWORD code);
// SysErrCode with GetLastError().
inline Error LastError(std::string op, std::string path) {
  return SysErrCode(std::move(op), std::move(path), ::GetLastError());
}

// The POSIX error number nearest to a Windows error code (EIO when none is near).
int ErrnoOf(DWORD code);

// The usual abbreviation of a Windows time zone, from its registry key name ("W. Europe
// Standard Time") for common zones ("CET", or "CEST" when daylight), else the capital
// letters of its display name ("Arabian Standard Time" -> "AST").
std::string ZoneAbbrev(std::string_view keyName, std::string_view name, bool daylight);

}  // namespace platform::win32

#endif  // _WIN32

// platform/process.h — what a program gets from the system: its arguments as UTF-8, a
// standard output that carries exactly the bytes written, environment variables as UTF-8,
// word of an interrupt (Ctrl+C), and the user's web browser.
//
// On Windows the arguments are read from the UTF-16 command line (the narrow argv of the C
// runtime holds them in the legacy code page, which loses every letter outside it, so a
// world under a user folder such as "C:\Users\Zoë" could not be named), and standard output
// is switched to binary mode so that "\n" is not written as "\r\n". On POSIX systems argv is
// already bytes and standard output untranslated.
//
// Example:
//   int main(int argc, char** argv) {
//     platform::RawStdout();
//     std::vector<std::string> args = platform::Args(argc, argv);  // without the program name
//   }
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

// The program's arguments after the program name, in UTF-8.
std::vector<std::string> Args(int argc, char** argv);

// Makes standard output untranslated: every byte written reaches it as it is. Call before
// anything is written.
void RawStdout();

// The value of the environment variable name in UTF-8, or "" when it is not set.
std::string Getenv(const std::string& name);

// Calls fn, on a thread of its own, each time the user interrupts the program (Ctrl+C, or
// a request to terminate: SIGINT and SIGTERM on POSIX, the console's control events on
// Windows), instead of ending the process. On POSIX it must be called before the program
// starts any thread (the signals are blocked in the caller, whose threads inherit that);
// call it once.
void OnInterrupt(std::function<void()> fn);

// Asks the desktop to open url in the default web browser (xdg-open, open, or the
// shell's default handler on Windows) and returns without waiting for it. Fails when the
// helper cannot be started.
[[nodiscard]] Error OpenInBrowser(const std::string& url);

}  // namespace platform

// platform/process.h — what a command-line program gets from the system at start-up: its
// arguments as UTF-8, and a standard output that carries exactly the bytes written.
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

#include <string>
#include <vector>

namespace platform {

// The program's arguments after the program name, in UTF-8.
std::vector<std::string> Args(int argc, char** argv);

// Makes standard output untranslated: every byte written reaches it as it is. Call before
// anything is written.
void RawStdout();

}  // namespace platform

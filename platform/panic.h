// platform/panic.h — stopping the process on a broken internal invariant.
//
// Damage in data is reported as an error value; a failure of the program's own invariants
// (an impossible state, a contract violated by the calling code) cannot be handled by the
// caller and stops the process with a message on standard error.
//
// Example:
//   if (seq > maxSequence) platform::Panic("leveldb: invalid sequence number");
#pragma once

#include <string_view>

namespace platform {

// Writes `msg` and a newline to standard error and aborts the process.
[[noreturn]] void Panic(std::string_view msg);

}  // namespace platform

// platform/random.h — a small deterministic pseudo-random generator.
//
// `Rand` yields 63-bit non-negative numbers from a fixed seed: the same seed always gives
// the same sequence, on every platform and build. It is meant for shapes that must be
// reproducible (the memory table's node heights), not for anything that needs secrecy.
//
// Example:
//   platform::Rand r(0xdeadbeef);
//   int64_t x = r.Int63();   // 0 <= x < 2^63
//   r.Seed(0xdeadbeef);      // starts the same sequence again
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace platform {

// A SplitMix64 generator. Not safe for concurrent use; each owner keeps its own.
class Rand {
 public:
  // Starts the sequence that belongs to `seed`.
  explicit Rand(int64_t seed) { Seed(seed); }

  // Restarts the sequence that belongs to `seed`.
  void Seed(int64_t seed) { state_ = static_cast<uint64_t>(seed); }

  // The next 64 pseudo-random bits.
  uint64_t Uint64();

  // The next pseudo-random number in [0, 2^63).
  int64_t Int63() { return static_cast<int64_t>(Uint64() >> 1); }

 private:
  uint64_t state_ = 0;
};

// n bytes from the system's source of secure random numbers (/dev/urandom on POSIX,
// BCryptGenRandom on Windows), for secrets such as access tokens. Fails when the source
// cannot be read.
Result<std::string> SecureRandomBytes(size_t n);

}  // namespace platform

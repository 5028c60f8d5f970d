// platform/random.cc — the deterministic pseudo-random generator (SplitMix64).
#include "platform/random.h"

namespace platform {

uint64_t Rand::Uint64() {
  // SplitMix64: a Weyl sequence passed through a 64-bit finaliser. Every seed gives a
  // full-period sequence, and consecutive outputs are well mixed in all bits, so taking
  // the top 63 bits or testing the low bits (divisibility) are equally sound.
  state_ += 0x9e3779b97f4a7c15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace platform

// platform/fold.h — case-insensitive matching of names under Unicode simple case folding,
// for the places where input keys are matched to fixed ASCII field names (the manifest's
// keys, the level.dat compound's keys).
//
// Example:
//   platform::EqualFoldASCII("MAPID", "mapId");              // true
//   platform::EqualFoldASCII("\xE2\x84\xAA" "eep", "keep");  // true: Kelvin sign folds to k
#pragma once

#include <string_view>

namespace platform {

// True when the UTF-8 text `key` equals the ASCII text `name` under Unicode simple case
// folding. The only characters outside ASCII whose simple folding is an ASCII letter are
// the Kelvin sign (U+212A, onto k) and the long s (U+017F, onto s), so those are the only
// non-ASCII characters that can match. Bytes of `key` that are not valid UTF-8 never match.
bool EqualFoldASCII(std::string_view key, std::string_view name);

}  // namespace platform

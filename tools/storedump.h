// tools/storedump.h — a listing of a store's live keys, for looking into a world's `db`
// folder and for comparing two stores with diff.
//
// DumpStore opens the store read-only and writes one line per live key in key order:
//
//   <key as lowercase hex> TAB <value length in decimal> TAB <CRC-32C of the value, 8 hex>
//
// for example "6d61705f31\t9\te3069283" for the key "map_1" holding "123456789". The CRC is
// the plain Castagnoli value (platform::Crc32c), not the masked form tables store, so a
// line can be checked with any CRC-32C tool. Deleted keys are not listed.
//
// Example:
//   std::ostringstream out;
//   if (platform::Error err = tools::DumpStore("/w/db", out)) { report(err); }
//
// Read-only means read-only: the folder keeps its files, sizes and times. Opening creates
// the empty `LOCK` when the folder has none, and nothing else (no `LOG`, journal or
// manifest).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tools {

// The listing line of one entry, without the line end.
std::string DumpLine(std::string_view key, std::string_view value);

// Writes the listing of the store in folder dir to out, one DumpLine and '\n' per live key.
// Fails with "open store <dir>: " and world::ErrEncrypted's text for an encrypted store, or
// with the store's open error ("open store <dir>: …") before writing anything when the
// folder holds no readable store; an error met while iterating or closing is returned after
// the lines already written (which then are not the whole listing). A failing out stream is
// reported as an error as well.
[[nodiscard]] platform::Error DumpStore(const std::string& dir, std::ostream& out);

}  // namespace tools

// tilestamp/manifest.h — the manifest: one `entry` per tile the run writes.
//
// The manifest is a JSON array of objects with the keys mapId, raw, slot, nameIndex and
// name. `parseManifest` turns its text into rows:
//
//   - a key is matched to a field exactly first, otherwise ignoring letter case by Unicode
//     simple case folding (so "MAPID", "Raw" and "\u017Flot" — long s — all match);
//   - keys that match no field are ignored, whatever their value (nested objects and arrays,
//     numbers too large for any number type included); a missing key leaves the field zero
//     or empty; a field whose value is null keeps what it had; when a key repeats, the last
//     value wins;
//   - a top-level null gives no rows; a null element gives a row with every field zero;
//   - a value of the wrong kind fails: a string or boolean for an integer field, a number
//     with a fraction or exponent (1.5, 1e3), a whole number outside the signed 64-bit
//     range, anything but a string for raw and name; an element that is not an object or a
//     top-level value that is not an array or null fails too;
//   - strings (keys and values) that are not well-formed UTF-8 are read on: each byte that
//     starts no valid UTF-8 sequence reads as U+FFFD (so a name saved in a Windows code
//     page keeps its other letters), and so does each \u escape of a surrogate half
//     without its other half;
//   - any JSON syntax error fails (a syntax error anywhere wins over a wrong kind earlier);
//     bytes that are not JSON outside strings, and comments, are syntax errors; a leading
//     UTF-8 byte order mark is skipped.
//
// Error texts say what was expected, what was found and where: the row (counted from 1),
// the key as written in the manifest, and the input offset, which is the number of bytes
// read up to the end of the offending value (or, for a syntax error, up to where the
// reader stopped), counted in the manifest as written; a syntax error's line and column
// count the text as read, with the replacements above.
//
// Example:
//   auto [rows, err] = tilestamp::parseManifest(R"([{"mapId": -7, "raw": "t/0.raw"}])");
//   if (err) return err;              // e.g. row 1, key "mapId": expected an integer ...
//   rows[0].MapID;                     // -7
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tilestamp {

// One manifest row.
struct entry {
  int64_t MapID = 0;      // "mapId": map identifier, key suffix and item map_uuid
  std::string Raw;        // "raw": path of the 65536-byte tile file, used unchanged
  int64_t Slot = 0;       // "slot": read and then ignored
  int64_t NameIndex = 0;  // "nameIndex": the item's map_name_index (low 32 bits)
  std::string Name;       // "name": the item's display name

  friend bool operator==(const entry&, const entry&) = default;
};

// Parses the manifest text into rows, in manifest order. Fails with a text that says what
// and where (see above); never throws for any input.
platform::Result<std::vector<entry>> parseManifest(std::string_view json);

}  // namespace tilestamp

// tilestamp/template.h — map records made from a template record, and their items.
//
// A map record is one little-endian NBT compound. The tool never decodes the template: it
// finds the `mapId` (Long), `colors` (ByteArray) and `mapLocked` (Byte) fields by a raw
// search for their tag headers (type byte, 2-byte little-endian name length, name) and
// patches copies of the template in place, one per manifest row.
//
// Example:
//   auto [tpl, err] = tilestamp::locateTemplate(std::move(bytes));
//   if (err) return err;                     // fields missing, or template truncated
//   std::string rec = tilestamp::patchRecord(tpl, tile, -7);   // tile: 65536 bytes
//   store.Put(tilestamp::mapKey(-7), rec);                      // "map_-7"
//   maps.push_back(tilestamp::mapItem(row, maps.size()));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nbt/value.h"
#include "platform/error.h"
#include "tilestamp/manifest.h"

namespace tilestamp {

// Size of a tile file: 128 × 128 pixels of 4 bytes.
inline constexpr size_t kTileSize = 65536;

// The position of the first `name` in raw that is preceded by the tag header `tag`,
// len(name) (2 bytes, little-endian); −1 when there is none. The search starts at 3 and
// needs at least one byte after the name, so a name that ends on the last byte of raw is
// not found. It looks at raw bytes only: a match inside a string or array payload counts.
int64_t findField(std::string_view raw, std::string_view name, uint8_t tag);

// A template whose fields were found and whose payloads lie within it.
struct Template {
  std::string raw;     // the template record
  int64_t mi = 0;      // where the name "mapId" begins; its payload is at mi + 5
  int64_t ci = 0;      // where the name "colors" begins; its count is at ci + 6
  uint32_t colors = 0; // the declared colour count; colour bytes start at ci + 10
};

// "template fields missing": the template has no `mapId` Long or no `colors` ByteArray.
extern const platform::Error ErrTemplateFieldsMissing;

// A template whose `mapId` payload, colour count or declared colour array runs past its
// end. The text is one line, "template truncated: <what> needs bytes up to offset <end>,
// the template has <size>", and the run prints it as it stands.
struct TemplateTruncatedError : platform::ErrorBase {
  TemplateTruncatedError(std::string what, uint64_t end, uint64_t size) : What(std::move(what)), End(end), Size(size) {}
  std::string message() const override;
  std::string What;  // e.g. "the mapId payload"
  uint64_t End;      // offset one past the last byte the field needs
  uint64_t Size;     // the template's length
};

// Finds the fields of raw. Fails with ErrTemplateFieldsMissing when `mapId` or `colors`
// is not found, or with a TemplateTruncatedError when the 8-byte `mapId` payload, the
// 4-byte colour count or the declared colour array does not lie wholly inside raw. On
// success every later patch stays inside the template.
platform::Result<Template> locateTemplate(std::string raw);

// A fresh copy of the template with `mapID` written at mi + 5 (8 bytes, little-endian),
// the first min(colors, 65536, tile size) tile bytes copied to ci + 10, and, when the
// patched copy holds a `mapLocked` Byte, that byte set to 1.
std::string patchRecord(const Template& t, std::string_view tile, int64_t mapID);

// The store key of a map record: "map_" and the identifier in signed decimal.
std::string mapKey(int64_t mapID);

// The filled-map item of a stored row; `built` is the number of items built before it,
// so its Slot (its place inside a box) is built % 27.
nbt::Compound mapItem(const entry& row, size_t built);

}  // namespace tilestamp

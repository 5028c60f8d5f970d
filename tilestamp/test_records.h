// tilestamp/test_records.h — hand-built little-endian NBT bytes for the tool's tests: tag
// headers, numbers and a map record shaped like the ones the game writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/endian.h"

namespace tilestamp::testrec {

inline std::string le16(uint16_t v) {
  std::string s(2, '\0');
  platform::PutLE16(s.data(), v);
  return s;
}
inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  platform::PutLE32(s.data(), v);
  return s;
}
inline std::string le64(uint64_t v) {
  std::string s(8, '\0');
  platform::PutLE64(s.data(), v);
  return s;
}

// A named tag header: type byte, 2-byte name length, name.
inline std::string header(uint8_t type, std::string_view name) {
  return std::string(1, char(type)) + le16(uint16_t(name.size())) + std::string(name);
}

// A map record: root compound (empty name) with the fields of a game-written map, colours
// first and mapLocked after them. The colour bytes count up from 0.
inline std::string mapRecord(int64_t id, uint32_t colors, bool locked, bool withLocked = true) {
  std::string r = header(10, "");
  r += header(7, "colors") + le32(colors);
  for (uint32_t i = 0; i < colors; i++) r += char(i & 0xFF);
  r += header(9, "decorations") + std::string(1, '\0') + le32(0);
  r += header(1, "dimension") + std::string(1, '\0');
  r += header(1, "fullyExplored") + std::string(1, '\0');
  r += header(2, "height") + le16(128);
  r += header(4, "mapId") + le64(uint64_t(id));
  if (withLocked) r += header(1, "mapLocked") + std::string(1, char(locked));
  r += header(4, "parentMapId") + le64(uint64_t(-1));
  r += header(1, "scale") + std::string(1, '\0');
  r += header(1, "unlimitedTracking") + std::string(1, '\0');
  r += header(2, "width") + le16(128);
  r += header(3, "xCenter") + le32(64);
  r += header(3, "zCenter") + le32(64);
  r += std::string(1, '\0');
  return r;
}

}  // namespace tilestamp::testrec

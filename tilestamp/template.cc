// tilestamp/template.cc — map records from a template: the raw field search, the size
// checks that keep every patch inside the template, the byte-level patches, the store key
// and the filled-map item.
#include "tilestamp/template.h"

#include <algorithm>
#include <cassert>

#include "platform/endian.h"
#include "platform/format.h"

namespace tilestamp {

const platform::Error ErrTemplateFieldsMissing = platform::NewError("template fields missing");

std::string TemplateTruncatedError::message() const {
  return platform::Sprintf("template truncated: %s needs bytes up to offset %d, the template has %d", What, End,
                           Size);
}

int64_t findField(std::string_view raw, std::string_view name, uint8_t tag) {
  const size_t n = name.size();
  if (n > 0xFFFF) return -1;  // no 2-byte length can announce it
  // The whole header (type, length, name) as one pattern: the library's search skips
  // ahead on the type byte instead of comparing the name at every offset, which made this
  // a tenth of a run's time (the lock flag is searched past 65,536 colour bytes per row).
  std::string pattern(3, '\0');
  pattern[0] = char(tag);
  platform::PutLE16(pattern.data() + 1, uint16_t(n));
  pattern.append(name);
  size_t at = raw.find(pattern);
  // Later matches end later still, so when the first one leaves no byte after the name,
  // none does.
  if (at == std::string_view::npos || at + 3 + n >= raw.size()) return -1;
  return int64_t(at + 3);
}

platform::Result<Template> locateTemplate(std::string raw) {
  Template t;
  t.mi = findField(raw, "mapId", 4);
  t.ci = findField(raw, "colors", 7);
  if (t.mi < 0 || t.ci < 0) return {{}, ErrTemplateFieldsMissing};
  const uint64_t size = raw.size();
  auto truncated = [&](const char* what, uint64_t end) {
    return platform::Result<Template>{{}, platform::MakeError<TemplateTruncatedError>(what, end, size)};
  };
  if (uint64_t(t.mi) + 5 + 8 > size) return truncated("the mapId payload", uint64_t(t.mi) + 13);
  if (uint64_t(t.ci) + 6 + 4 > size) return truncated("the colors count", uint64_t(t.ci) + 10);
  t.colors = platform::LoadLE32(raw.data() + t.ci + 6);
  if (uint64_t(t.ci) + 10 + t.colors > size)
    return truncated(platform::Sprintf("the colors array of %d bytes", t.colors).c_str(),
                     uint64_t(t.ci) + 10 + t.colors);
  t.raw = std::move(raw);
  return {std::move(t), {}};
}

std::string patchRecord(const Template& t, std::string_view tile, int64_t mapID) {
  // locateTemplate guarantees both payloads lie inside the template.
  assert(uint64_t(t.mi) + 13 <= t.raw.size() && uint64_t(t.ci) + 10 + t.colors <= t.raw.size());
  std::string rec = t.raw;
  platform::PutLE64(rec.data() + t.mi + 5, uint64_t(mapID));
  size_t n = std::min<size_t>({t.colors, kTileSize, tile.size()});
  std::copy_n(tile.data(), n, rec.begin() + t.ci + 10);
  // Searched in the patched copy: tile bytes that happen to form the header come first.
  if (int64_t li = findField(rec, "mapLocked", 1); li >= 0) rec[size_t(li) + 9] = 1;
  return rec;
}

std::string mapKey(int64_t mapID) { return platform::Sprintf("map_%d", mapID); }

nbt::Compound mapItem(const entry& row, size_t built) {
  nbt::Compound display;
  display.set("Name", row.Name);
  nbt::Compound tag;
  tag.set("map_uuid", row.MapID);
  tag.set("map_name_index", int32_t(uint32_t(uint64_t(row.NameIndex))));
  tag.set("map_is_init", uint8_t{1});
  tag.set("display", std::move(display));
  nbt::Compound item;
  item.set("Name", std::string("minecraft:filled_map"));
  item.set("Count", uint8_t{1});
  item.set("Slot", uint8_t(built % 27));
  item.set("tag", std::move(tag));
  return item;
}

}  // namespace tilestamp

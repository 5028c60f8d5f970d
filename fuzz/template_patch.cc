// Fuzz target: locating a template's fields and patching copies of it, over arbitrary
// template bytes.
//
// The first 8 input bytes (when present) are the map identifier; the rest is the template.
// A template that is accepted must be patchable without reading or writing outside it
// (AddressSanitizer watches), and the copy must hold the identifier, the tile bytes and,
// where the copy has one, a set mapLocked byte; every other byte is the template's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/endian.h"
#include "tilestamp/template.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "template_patch: broken invariant: %s\n", what);
    std::abort();
  }
}

const std::string& tile() {
  static const std::string t = [] {
    std::string s(tilestamp::kTileSize, '\0');
    for (size_t i = 0; i < s.size(); i++) s[i] = char((i * 131 + 7) & 0xFF);
    return s;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t id = 0;
  if (size >= 8) {
    id = int64_t(platform::LoadLE64(data));
    data += 8;
    size -= 8;
  }
  std::string raw(reinterpret_cast<const char*>(data), size);
  auto [t, err] = tilestamp::locateTemplate(raw);
  if (err) {
    check(err.Is(tilestamp::ErrTemplateFieldsMissing) || err.As<tilestamp::TemplateTruncatedError>(), "error kind");
    return 0;
  }
  check(t.raw == raw, "template changed by locating");
  check(uint64_t(t.mi) + 13 <= raw.size() && uint64_t(t.ci) + 10 + t.colors <= raw.size(), "fields outside");

  std::string rec = tilestamp::patchRecord(t, tile(), id);
  check(rec.size() == raw.size(), "record size");
  std::string expect = raw;
  platform::PutLE64(expect.data() + t.mi + 5, uint64_t(id));
  size_t n = std::min<size_t>(t.colors, tilestamp::kTileSize);
  std::copy_n(tile().data(), n, expect.begin() + t.ci + 10);
  int64_t li = tilestamp::findField(expect, "mapLocked", 1);
  if (li >= 0) expect[size_t(li) + 9] = 1;
  check(rec == expect, "patched record");
  return 0;
}

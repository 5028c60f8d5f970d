// Fuzz target: the manifest reader over arbitrary text.
//
// Every input either parses into rows or fails with an error whose text says where; it
// never crashes or throws. A successful parse of the rows written back as canonical JSON
// must give the same rows again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/format.h"
#include "tilestamp/manifest.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "manifest: broken invariant: %s\n", what);
    std::abort();
  }
}

// JSON string literal of s (which the reader only produces from valid UTF-8).
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += platform::Sprintf("\\u%04x", int(c));
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [rows, err] = tilestamp::parseManifest(text);
  if (err) {
    std::string m = err.message();
    check(!m.empty() && m.find("offset ") != std::string::npos, "error without an offset");
    check(rows.empty(), "rows returned with an error");
    return 0;
  }
  std::string again = "[";
  for (size_t i = 0; i < rows.size(); i++) {
    const auto& r = rows[i];
    again += platform::Sprintf("%s{\"mapId\":%d,\"raw\":%s,\"slot\":%d,\"nameIndex\":%d,\"name\":%s}", i ? "," : "",
                               r.MapID, jsonString(r.Raw), r.Slot, r.NameIndex, jsonString(r.Name));
  }
  again += "]";
  auto [rows2, err2] = tilestamp::parseManifest(again);
  check(!err2, "canonical rows do not parse");
  check(rows2 == rows, "canonical rows parse differently");
  return 0;
}

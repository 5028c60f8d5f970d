// tools/storedump.cc — the listing of a store's live keys (see storedump.h).
#include "tools/storedump.h"

#include <cstdint>

#include "leveldb/db.h"
#include "platform/crc32c.h"
#include "platform/format.h"
#include "world/world.h"

namespace tools {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string* dst, std::string_view bytes) {
  for (unsigned char c : bytes) {
    dst->push_back(kHex[c >> 4]);
    dst->push_back(kHex[c & 15]);
  }
}

}  // namespace

std::string DumpLine(std::string_view key, std::string_view value) {
  std::string line;
  line.reserve(key.size() * 2 + 32);
  appendHex(&line, key);
  line.push_back('\t');
  line += std::to_string(value.size());
  line.push_back('\t');
  uint32_t crc = platform::Crc32c(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  for (int shift = 28; shift >= 0; shift -= 4) line.push_back(kHex[(crc >> shift) & 15]);
  return line;
}

platform::Error DumpStore(const std::string& dir, std::ostream& out) {
  leveldb::opt::Options o;
  o.ReadOnly = true;
  // An encrypted store (a Marketplace or Realms download) is named as such, not as damage.
  if (world::StoreEncrypted(dir)) return platform::Errorf("open store %s: %w", dir, world::ErrEncrypted);
  auto [db, err] = leveldb::OpenFile(dir, &o);
  if (err) return platform::Errorf("open store %s: %w", dir, err);

  // A listing reads every block once: keeping them in the block cache would only evict.
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = db->NewIterator(nullptr, &ro);
  std::string line;
  for (bool ok = it->First(); ok && out; ok = it->Next()) {
    line = DumpLine(it->Key(), it->Value());
    line.push_back('\n');
    out.write(line.data(), std::streamsize(line.size()));
  }
  platform::Error iterErr = it->Error();
  it->Release();
  platform::Error closeErr = db->Close();
  if (iterErr) return platform::Errorf("read store %s: %w", dir, iterErr);
  if (!out.flush()) return platform::NewError("write listing: output stream failed");
  if (closeErr) return platform::Errorf("close store %s: %w", dir, closeErr);
  return {};
}

}  // namespace tools

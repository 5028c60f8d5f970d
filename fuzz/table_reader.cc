// Fuzz target for the table reader over arbitrary file bytes: open, iterate (strict and
// not, whole and sliced), and look up keys seen and not seen.
//
// Input: byte 0 selects the mode (bit 0 strict reader, bit 1 block checksums verified,
// bit 2 a block cache, bit 3 a buffer pool, bit 4 a filter); the rest is the table file.
// A table made by the writer from the input's bytes is read back too, so the fuzzer also
// walks well-formed tables whose blocks it then damages.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "leveldb/cache/cache.h"
#include "leveldb/errors/errors.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/table_testing.h"
#include "leveldb/util/buffer_pool.h"

namespace {

using namespace leveldb;
using namespace leveldb::table;

void readAll(const std::string& file, uint8_t mode) {
  auto o = std::make_shared<opt::Options>();
  o->Strict = opt::StrictBitManifest | ((mode & 2) ? opt::StrictBitBlockChecksum : 0) |
              ((mode & 1) ? opt::StrictBitReader : 0);
  if (mode & 16) o->Filter = std::make_shared<testing::setFilter>();
  // One cache and one pool for the whole run (making them per input would cost a thread
  // each); each input reads through a namespace of its own, evicted afterwards.
  static auto sharedCache = cache::NewCache(cache::NewLRU(64 << 10));
  static auto sharedPool = util::NewBufferPool(4096 + 5);
  static uint64_t ns = 0;
  cache::NamespaceGetter c;
  if (mode & 4) c = {sharedCache, ++ns};
  std::shared_ptr<util::BufferPool> pool;
  if (mode & 8) pool = sharedPool;
  auto [r, err] = NewReader(std::make_unique<testing::memFile>(file), int64_t(file.size()),
                            {storage::FileTypeTable, 1}, c, pool, o);
  if (err) return;
  std::vector<std::string> keys;
  auto it = r->NewIterator(nullptr, nullptr);
  for (bool ok = it->First(); ok && keys.size() < 10000; ok = it->Next()) {
    keys.emplace_back(it->Key());
    volatile size_t n = it->Value().size();
    (void)n;
  }
  it->Release();
  if (keys.size() >= 2) {
    iterator::Range rg{keys[keys.size() / 3], keys[keys.size() * 2 / 3]};
    auto sl = r->NewIterator(&rg, nullptr);
    for (bool ok = sl->Seek(keys[0]); ok; ok = sl->Next()) {
    }
    sl->Release();
  }
  std::string k, v;
  for (size_t i = 0; i < keys.size(); i += 1 + keys.size() / 16) {
    r->Find(keys[i], true, nullptr, &k, &v).Ignore();  // damage may hide any key
    r->FindKey(keys[i] + "\x01", false, nullptr, &k).Ignore();
  }
  r->Find("", false, nullptr, &k, &v).Ignore();
  r->Release();
  if (c.Cache) c.Cache->EvictNS(c.NS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  readAll(file, mode);

  // The input's bytes as entries of a well-formed table (small blocks, the mode's
  // compression), then damaged at one spot chosen by the input.
  if (size > 8) {
    auto o = std::make_shared<opt::Options>();
    o->BlockSize = 64;
    o->Compression = uint32_t(mode >> 5) % 5;
    o->BlockRestartInterval = 1 + mode % 4;
    if (mode & 16) o->Filter = std::make_shared<testing::setFilter>();
    std::vector<testing::kv> entries;
    for (size_t i = 0; i + 4 <= file.size() && entries.size() < 200; i += 4) {
      entries.emplace_back(std::to_string(100000 + i) + file.substr(i, 2), file.substr(i, 4 + (i % 50)));
    }
    std::string t;
    try {
      t = testing::buildTable(entries, o.get());
    } catch (const std::exception&) {
      __builtin_trap();  // the writer refused sorted input
    }
    size_t at = (size_t(data[1]) << 8 | data[2]) % t.size();
    t[at] ^= char(data[3] | 1);
    readAll(t, mode);
  }
  return 0;
}

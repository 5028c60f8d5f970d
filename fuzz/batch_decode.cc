// Fuzz target: write-batch decoding over arbitrary bytes. The bytes are walked as batch
// records (decodeBatch) and replayed as a journal record into a memory table
// (decodeBatchToMem). Any crash, sanitizer report or broken invariant is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "leveldb/batch.h"
#include "leveldb/icomparer.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "batch_decode: broken invariant: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Every index a successful walk hands out lies inside the data.
  (void)leveldb::decodeBatch(in, [&](size_t, const leveldb::batchIndex& idx) -> platform::Error {
    check(idx.keyPos <= in.size() && idx.keyLen <= in.size() - idx.keyPos, "key inside data");
    check(idx.valuePos <= in.size() && idx.valueLen <= in.size() - idx.valuePos, "value inside data");
    check(idx.keyType == leveldb::keyTypeValue || idx.valueLen == 0, "delete without value");
    return {};
  });

  static const auto icmp = std::make_shared<leveldb::iComparer>(leveldb::comparer::DefaultComparer());
  leveldb::memdb::DB mem(icmp, 1024);
  // The expected sequence number comes from the header itself half of the time, so both
  // the accepting and the refusing path are reached.
  uint64_t expect = 0;
  if (size >= 12 && (data[size - 1] & 1)) expect = leveldb::decodeBatchHeader(in).seq;
  auto r = leveldb::decodeBatchToMem(in, expect, &mem);
  // A record is applied whole or not at all.
  if (r.err) {
    check(mem.Len() == 0, "nothing applied from a failed record");
  } else {
    check(static_cast<uint64_t>(mem.Len()) == r.count, "every counted record applied");
  }
  auto it = mem.NewIterator(nullptr);
  for (bool ok = it->First(); ok; ok = it->Next()) {
    auto p = leveldb::parseInternalKey(it->Key());
    check(!p.err, "applied keys parse");
    check(p.seq >= r.seq && p.seq - r.seq < r.count && p.seq <= leveldb::maxSequence, "sequence in range");
  }
  it->Release();
  return 0;
}

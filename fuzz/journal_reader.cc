// Fuzz target for the journal reader over arbitrary file bytes, in every mode (strict or
// not, checksums verified or not), plus a writer round trip.
//
// Input: byte 0 selects the mode (bit 0 strict, bit 1 checksum, bit 2 ReadByte reads,
// bit 3 round trip); the rest is the journal file (or, for a round trip, records separated
// by 0xff bytes, written and read back; bit 4 flushes between records).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "leveldb/errors/errors.h"
#include "leveldb/journal/journal.h"

namespace {

using namespace leveldb;

struct MemReader : platform::Reader {
  const uint8_t* data;
  size_t size, pos = 0;
  MemReader(const uint8_t* d, size_t n) : data(d), size(n) {}
  platform::Result<size_t> Read(uint8_t* p, size_t n) override {
    if (pos == size) return {0, platform::ErrEOF};
    size_t k = std::min(n, size - pos);
    std::memcpy(p, data + pos, k);
    pos += k;
    return {k, platform::Error()};
  }
};

struct MemWriter : platform::Writer {
  std::string out;
  platform::Result<size_t> Write(const uint8_t* p, size_t n) override {
    out.append(reinterpret_cast<const char*>(p), n);
    return {n, platform::Error()};
  }
};

// Every report names a journal ErrCorrupted; the pieces reported never overlap, so their
// sizes add up to at most the file's size (one dropped record may span many blocks).
struct CheckingDropper : journal::Dropper {
  explicit CheckingDropper(size_t fileSize) : limit(int64_t(fileSize)) {}
  int64_t limit;
  int64_t dropped = 0;
  void Drop(const platform::Error& err) override {
    auto* c = err.As<journal::ErrCorrupted>();
    if (!c || c->Size < 0 || c->Size > limit - dropped) {
      std::fprintf(stderr, "bad drop report: %s\n", err.message().c_str());
      std::abort();
    }
    dropped += c->Size;
  }
};

[[noreturn]] void fail(const char* what, const platform::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what, err.message().c_str());
  std::abort();
}

void readAll(const uint8_t* data, size_t size, bool strict, bool checksum, bool byBytes,
             std::vector<std::string>* records) {
  MemReader src(data, size);
  CheckingDropper drops(size);
  journal::Reader r(&src, &drops, strict, checksum);
  size_t total = 0;
  for (;;) {
    auto [rec, err] = r.Next();
    if (err.Is(platform::ErrEOF)) break;
    if (err) {
      // An in-memory source never fails: only strict damage can end the journal early.
      if (!strict || !errors::IsCorrupted(err)) fail("Next", err);
      if (!r.Next().err.Is(err)) fail("sticky error lost", err);
      break;
    }
    std::string content;
    platform::Error rerr;
    for (;;) {
      if (byBytes) {
        auto [b, e] = rec.ReadByte();
        if (e) {
          rerr = e;
          break;
        }
        content.push_back(char(b));
      } else {
        uint8_t buf[4096];
        auto [n, e] = rec.Read(buf, sizeof buf);
        if (n > sizeof buf) fail("overlong read", platform::Error());
        content.append(reinterpret_cast<char*>(buf), n);
        if (e) {
          rerr = e;
          break;
        }
      }
    }
    if (!rerr.Is(platform::ErrEOF) && !rerr.Is(platform::ErrUnexpectedEOF) &&
        !(strict && errors::IsCorrupted(rerr)))
      fail("record read", rerr);
    if (rerr.Is(platform::ErrUnexpectedEOF) && strict) fail("lenient error in strict mode", rerr);
    total += content.size();
    if (total > size) fail("more record bytes than input bytes", platform::Error());
    if (records && rerr.Is(platform::ErrEOF)) records->push_back(content);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  if (mode & 8) {
    // Round trip: the records come back exactly, in strict mode with checksums.
    std::vector<std::string> want;
    std::string cur;
    size_t total = 0;
    for (size_t k = 0; k < size; k++) {
      if (data[k] == 0xff) {
        want.push_back(cur);
        cur.clear();
      } else {
        // 0xfe stretches a record so that block boundaries are reached with short inputs;
        // the journal stays near 80 KiB (three blocks) so that runs stay fast.
        size_t n = data[k] == 0xfe && total < (80u << 10) ? 5000 : 1;
        cur.append(n, char(data[k]));
        total += n;
      }
    }
    want.push_back(cur);
    MemWriter out;
    journal::Writer w(&out);
    for (size_t k = 0; k < want.size(); k++) {
      auto [rec, err] = w.Next();
      if (err) fail("writer Next", err);
      if (rec.Write(want[k]).err) fail("writer Write", platform::Error());
      if ((mode & 16) && k % 3 == 0 && w.Flush()) fail("writer Flush", platform::Error());
    }
    if (w.Close()) fail("writer Close", platform::Error());
    std::vector<std::string> got;
    readAll(reinterpret_cast<const uint8_t*>(out.out.data()), out.out.size(), true, true, mode & 4, &got);
    if (got != want) fail("round trip differs", platform::Error());
    return 0;
  }
  readAll(data, size, mode & 1, mode & 2, mode & 4, nullptr);
  return 0;
}

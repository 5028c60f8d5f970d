// Fuzz target: reading level.dat and filling its record from arbitrary bytes.
//
// The input is the whole file. Read must fail cleanly or return the header and exactly
// FileLength payload bytes; Unmarshal must fail cleanly or fill Data. A filled Data that
// encodes must come back from its own encoding to the same bytes (Marshal, Unmarshal,
// Marshal).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/io.h"
#include "world/leveldat/leveldat.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "leveldat: broken invariant: %s\n", what);
    std::abort();
  }
}

// Hands out the input in short pieces, as a file read through small reads would.
class choppyReader final : public platform::Reader {
 public:
  choppyReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (pos_ == n_) return {0, platform::ErrEOF};
    size_t k = std::min({n, n_ - pos_, size_t(1 + pos_ % 700)});
    std::memcpy(buf, p_ + pos_, k);
    pos_ += k;
    return {k, {}};
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace world::leveldat;
  choppyReader r(data, size);
  auto [ld, err] = Read(r);
  if (err) return 0;
  check(size >= 8 && ld.hdr.FileLength >= 0 && ld.data.size() == size_t(ld.hdr.FileLength), "payload length");
  check(std::memcmp(ld.data.data(), data + 8, ld.data.size()) == 0, "payload bytes");

  Data d;
  if (ld.Unmarshal(d)) return 0;
  LevelDat out;
  if (out.Marshal(d)) return 0;  // e.g. a string longer than NBT can write
  check(out.Ver() == 10 && out.hdr.FileLength == int32_t(out.data.size()), "marshalled header");
  Data d2;
  check(!out.Unmarshal(d2), "own encoding does not unmarshal");
  LevelDat again;
  check(!again.Marshal(d2), "second marshal fails");
  check(again.data == out.data, "encoding is not stable");
  return 0;
}

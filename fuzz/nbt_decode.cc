// Fuzz target: the NBT decoder over arbitrary bytes.
//
// Every input is decoded from memory, from a stream source and into an arena; all must give
// the same tree or the same error text. A tree that decodes must re-encode (unless it holds a string
// longer than the encoder writes, which the decoder legitimately accepts), decode again to
// an equal tree, and re-encode to the same bytes. Any crash, sanitizer report or broken
// invariant is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "nbt/arena.h"
#include "nbt/decoder.h"
#include "nbt/encoder.h"

namespace {

void check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) {
    std::fprintf(stderr, "nbt_decode: broken invariant: %s %s\n", what, detail.c_str());
    std::abort();
  }
}

// A stream source that hands out the bytes in short pieces of varying size, without
// single-byte reads, so the decoder takes its stream path throughout.
class choppySource final : public nbt::Reader {
 public:
  explicit choppySource(std::string_view data) : data_(data) {}
  size_t Read(uint8_t* p, size_t n) override {
    size_t piece = 1 + (pos_ * 7) % 13;
    n = std::min({n, piece, data_.size() - pos_});
    if (n) std::memcpy(p, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  nbt::Compound first;
  platform::Error err = nbt::UnmarshalEncoding(in, first);

  choppySource src(in);
  nbt::Decoder streamed(src);
  nbt::Compound viaStream;
  platform::Error streamErr = streamed.Decode(viaStream);
  check(err.message() == streamErr.message(), "memory and stream errors differ:",
        err.message() + " | " + streamErr.message());
  nbt::Arena arena;
  platform::Error arenaErr = nbt::UnmarshalEncoding(in, arena.root());
  check(err.message() == arenaErr.message(), "heap and arena errors differ:",
        err.message() + " | " + arenaErr.message());
  if (err) {
    check(first.empty(), "failed decode changed the target");
    check(arena.root().empty(), "failed arena decode changed the target");
    return 0;
  }
  check(viaStream == first, "memory and stream trees differ");
  check(arena.root() == first, "heap and arena trees differ");

  auto [bytes, encErr] = nbt::MarshalEncoding(first);
  if (encErr) {
    // The reader takes any 16-bit string length; the writer stops at 32767 bytes.
    check(encErr.As<nbt::InvalidStringError>() != nullptr, "re-encoding failed:", encErr.message());
    return 0;
  }
  check(bytes.size() <= size, "re-encoding is longer than the input");

  nbt::Compound second;
  platform::Error err2 = nbt::UnmarshalEncoding(bytes, second);
  check(!err2, "re-encoded bytes do not decode:", err2.message());
  check(second == first, "re-encoded tree differs");

  auto [again, encErr2] = nbt::MarshalEncoding(second);
  check(!encErr2 && again == bytes, "encoding is not stable");
  return 0;
}

// nbt/testing.h — helpers shared by the NBT codec's tests: hex byte strings and sources and
// sinks that behave like streams (so the decoder's and encoder's non-memory paths run).
//
// Example:
//   std::string in = nbt::testing::Hex("0a 00 00 00");
//   nbt::testing::StreamSource src(in, /*byteReads=*/false);
//   nbt::Decoder d(src);
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "nbt/stream.h"
#include "platform/error.h"

namespace nbt::testing {

// Bytes from hex digits; spaces are ignored ("0a 00" → "\x0a\x00").
inline std::string Hex(std::string_view h) {
  std::string out;
  int hi = -1;
  for (char c : h) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// A byte source over a string that hands out at most `chunk` bytes per Read, optionally with
// single-byte reads. `pos` tells how far the decoder read.
class StreamSource final : public ByteReader {
 public:
  StreamSource(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  size_t Read(uint8_t* p, size_t n) override {
    n = std::min({n, chunk_, data_.size() - pos});
    if (n) std::memcpy(p, data_.data() + pos, n);
    pos += n;
    return n;
  }
  bool ReadByte(uint8_t& b) override {
    if (pos == data_.size()) return false;
    b = static_cast<uint8_t>(data_[pos++]);
    return true;
  }
  size_t pos = 0;

 private:
  std::string_view data_;
  size_t chunk_;
};

// The same without single-byte reads.
class PlainSource final : public Reader {
 public:
  explicit PlainSource(std::string_view data) : inner_(data, 7) {}
  size_t Read(uint8_t* p, size_t n) override { return inner_.Read(p, n); }
  size_t pos() const { return inner_.pos; }

 private:
  StreamSource inner_;
};

// A sink that accepts `limit` bytes in total and refuses every write after that with `err`.
// Without single-byte writes, so one-byte writes arrive through Write.
class LimitedSink final : public Writer {
 public:
  LimitedSink(size_t limit, platform::Error err) : limit_(limit), err_(std::move(err)) {}
  platform::Error Write(const uint8_t* p, size_t n) override {
    if (data.size() + n > limit_) return err_;
    data.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
  std::string data;

 private:
  size_t limit_;
  platform::Error err_;
};

}  // namespace nbt::testing

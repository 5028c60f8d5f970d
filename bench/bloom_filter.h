// bench/bloom_filter.h — a Bloom filter policy, as a user of the store would supply one.
//
// The store carries no filter policy of its own; a caller may give one in the options
// (`Filter`), and tables written with it let a lookup rule a table out without reading a
// data block. The store benchmarks use this one for their "tuned" runs, to show what a
// user who sets it gets; the default runs use none.
//
// Each filter is a bit array of bitsPerKey bits per key followed by one byte holding the
// number of probes. A key sets the bits of `probes` positions derived from one 32-bit hash
// by double hashing (h, h + d, h + 2d, ...).
//
// Example:
//   opt::Options o;
//   o.Filter = std::make_shared<bench::bloomFilter>(10);   // about 1% false positives
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/filter/filter.h"

namespace bench {

class bloomFilter final : public leveldb::filter::Filter {
 public:
  explicit bloomFilter(int bitsPerKey)
      : bitsPerKey_(bitsPerKey), probes_(std::clamp(int(double(bitsPerKey) * 0.69), 1, 30)) {}

  std::string Name() const override { return "bench.Bloom"; }

  std::unique_ptr<leveldb::filter::FilterGenerator> NewGenerator() const override {
    return std::make_unique<generator>(bitsPerKey_, probes_);
  }

  bool Contains(std::string_view f, std::string_view key) const override {
    if (f.size() < 2) return true;  // not a filter this policy wrote: it may hold anything
    const size_t bits = (f.size() - 1) * 8;
    const int probes = uint8_t(f.back());
    if (probes > 30) return true;
    uint32_t h = hash(key);
    const uint32_t delta = (h >> 17) | (h << 15);
    for (int i = 0; i < probes; i++, h += delta) {
      const size_t pos = h % bits;
      if ((uint8_t(f[pos / 8]) & (1u << (pos % 8))) == 0) return false;
    }
    return true;
  }

 private:
  // Murmur-style mixing of the key's bytes, 4 at a time.
  static uint32_t hash(std::string_view k) {
    constexpr uint32_t m = 0xc6a4a793;
    uint32_t h = 0xbc9f1d34 ^ uint32_t(k.size() * m);
    size_t i = 0;
    for (; i + 4 <= k.size(); i += 4) {
      uint32_t w = uint32_t(uint8_t(k[i])) | uint32_t(uint8_t(k[i + 1])) << 8 | uint32_t(uint8_t(k[i + 2])) << 16 |
                   uint32_t(uint8_t(k[i + 3])) << 24;
      h = (h + w) * m;
      h ^= h >> 16;
    }
    for (int shift = 0; i < k.size(); i++, shift += 8) h += uint32_t(uint8_t(k[i])) << shift;
    h *= m;
    h ^= h >> 24;
    return h;
  }

  class generator final : public leveldb::filter::FilterGenerator {
   public:
    generator(int bitsPerKey, int probes) : bitsPerKey_(bitsPerKey), probes_(probes) {}
    void Add(std::string_view key) override { hashes_.push_back(hash(key)); }
    void Generate(std::string* buf) override {
      size_t bits = std::max<size_t>(64, hashes_.size() * size_t(bitsPerKey_));
      const size_t bytes = (bits + 7) / 8;
      bits = bytes * 8;
      const size_t at = buf->size();
      buf->resize(at + bytes, '\0');
      for (uint32_t h : hashes_) {
        const uint32_t delta = (h >> 17) | (h << 15);
        for (int i = 0; i < probes_; i++, h += delta) {
          const size_t pos = h % bits;
          (*buf)[at + pos / 8] = char(uint8_t((*buf)[at + pos / 8]) | (1u << (pos % 8)));
        }
      }
      buf->push_back(char(probes_));
      hashes_.clear();
    }

   private:
    int bitsPerKey_, probes_;
    std::vector<uint32_t> hashes_;
  };

  int bitsPerKey_, probes_;
};

}  // namespace bench

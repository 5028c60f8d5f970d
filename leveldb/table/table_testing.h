// leveldb/table/table_testing.h — in-memory files, a toy filter and a small independent
// parser of the table format, shared by the table tests.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leveldb/filter/filter.h"
#include "leveldb/storage/storage.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/table.h"
#include "leveldb/table/writer.h"
#include "platform/endian.h"
#include "platform/io.h"
#include "platform/varint.h"

namespace leveldb::table::testing {

// A table file in memory. ReadAt is safe from several threads; it counts its calls.
class memFile final : public storage::Reader {
 public:
  explicit memFile(std::string data, std::shared_ptr<std::atomic<int>> reads = nullptr)
      : data_(std::move(data)), reads_(reads ? std::move(reads) : std::make_shared<std::atomic<int>>(0)) {}
  platform::Result<size_t> Read(uint8_t*, size_t) override { return {0, platform::ErrEOF}; }
  platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t off) override {
    (*reads_)++;
    if (off < 0 || size_t(off) >= data_.size()) return {0, platform::ErrEOF};
    size_t got = std::min(n, data_.size() - size_t(off));
    std::copy_n(data_.data() + off, got, buf);
    if (got < n) return {got, platform::ErrEOF};
    return {got, {}};
  }
  platform::Error Close() override { return {}; }
  std::shared_ptr<std::atomic<int>> reads() const { return reads_; }

 private:
  std::string data_;
  std::shared_ptr<std::atomic<int>> reads_;
};

// A byte sink into a string; fails every write from the failAt-th on (0: never).
class stringSink final : public platform::Writer {
 public:
  explicit stringSink(int failAt = 0) : failAt_(failAt) {}
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
    if (failAt_ > 0 && ++writes_ >= failAt_) return {0, failure};
    data.append(reinterpret_cast<const char*>(buf), n);
    return {n, {}};
  }
  std::string data;
  const platform::Error failure = platform::NewError("disk full");

 private:
  int failAt_;
  int writes_ = 0;
};

// A filter that stores its keys, so its answers are exact and its bytes are readable:
// each key as a length byte and the key.
class setFilter final : public filter::Filter {
 public:
  explicit setFilter(std::string name = "test.set") : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  class gen final : public filter::FilterGenerator {
   public:
    void Add(std::string_view key) override { keys_.emplace_back(key); }
    void Generate(std::string* buf) override {
      for (auto& k : keys_) {
        buf->push_back(char(k.size()));
        buf->append(k);
      }
      keys_.clear();
    }

   private:
    std::vector<std::string> keys_;
  };
  std::unique_ptr<filter::FilterGenerator> NewGenerator() const override { return std::make_unique<gen>(); }
  bool Contains(std::string_view f, std::string_view key) const override {
    for (size_t i = 0; i < f.size();) {
      size_t n = uint8_t(f[i]);
      if (f.substr(i + 1, n) == key) return true;
      i += 1 + n;
    }
    return false;
  }
  // The keys a filter holds, in order.
  static std::vector<std::string> keys(std::string_view f) {
    std::vector<std::string> out;
    for (size_t i = 0; i < f.size();) {
      size_t n = uint8_t(f[i]);
      out.emplace_back(f.substr(i + 1, n));
      i += 1 + n;
    }
    return out;
  }

 private:
  std::string name_;
};

using kv = std::pair<std::string, std::string>;

// Writes a table of entries (sorted by the caller) with o; the file's bytes.
inline std::string buildTable(const std::vector<kv>& entries, const opt::Options* o) {
  stringSink sink;
  Writer w(&sink, o);
  for (auto& [k, v] : entries) {
    if (auto err = w.Append(k, v)) throw std::runtime_error(err.message());
  }
  if (auto err = w.Close()) throw std::runtime_error(err.message());
  return sink.data;
}

// One stored block as found in a file.
struct storedBlock {
  blockHandle bh;
  uint8_t type = 0;
  std::string contents;  // uncompressed
};

// Reads the block at bh (trailer included) and decodes it.
inline storedBlock readStored(const std::string& file, blockHandle bh) {
  storedBlock b{bh, uint8_t(file[bh.offset + bh.length]), {}};
  platform::Bytes raw(file.begin() + bh.offset, file.begin() + bh.offset + bh.length + blockTrailerLen);
  platform::Bytes out;
  if (auto err = decodeStoredBlock(b.type, std::move(raw), bh.length, nullptr, &out)) {
    throw std::runtime_error(err.message());
  }
  b.contents.assign(out.begin(), out.end());
  return b;
}

// The entries of an uncompressed block, decoded without the reader's code.
inline std::vector<kv> blockEntries(std::string_view b) {
  uint32_t nr = platform::LoadLE32(b.data() + b.size() - 4);
  size_t end = b.size() - 4 * (size_t{nr} + 1);
  std::vector<kv> out;
  std::string key;
  for (size_t pos = 0; pos < end;) {
    uint64_t shared, unshared, vlen;
    platform::GetUvarint(b, &pos, &shared);
    platform::GetUvarint(b, &pos, &unshared);
    platform::GetUvarint(b, &pos, &vlen);
    key = key.substr(0, shared) + std::string(b.substr(pos, unshared));
    out.emplace_back(key, std::string(b.substr(pos + unshared, vlen)));
    pos += unshared + vlen;
  }
  return out;
}

// The restart offsets of an uncompressed block.
inline std::vector<uint32_t> blockRestarts(std::string_view b) {
  uint32_t nr = platform::LoadLE32(b.data() + b.size() - 4);
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < nr; i++) out.push_back(platform::LoadLE32(b.data() + b.size() - 4 * (nr + 1) + 4 * i));
  return out;
}

// The layout of a table file: footer handles, metaindex, index and data blocks.
struct layout {
  blockHandle metaBH, indexBH;
  storedBlock meta, index;
  std::vector<std::pair<std::string, blockHandle>> indexEntries;  // separator, handle
  std::vector<storedBlock> data;
};

inline layout parseTable(const std::string& file) {
  layout l;
  std::string_view footer = std::string_view(file).substr(file.size() - footerLen, footerLen - 8);
  size_t n = decodeBlockHandle(footer, &l.metaBH);
  decodeBlockHandle(footer.substr(n), &l.indexBH);
  l.meta = readStored(file, l.metaBH);
  l.index = readStored(file, l.indexBH);
  for (auto& [k, v] : blockEntries(l.index.contents)) {
    blockHandle bh;
    decodeBlockHandle(v, &bh);
    l.indexEntries.emplace_back(k, bh);
    l.data.push_back(readStored(file, bh));
  }
  return l;
}

// Rewrites the trailer checksum of the block at bh after its bytes were changed.
inline void fixChecksum(std::string& file, blockHandle bh) {
  auto* p = reinterpret_cast<uint8_t*>(file.data());
  platform::PutLE32(p + bh.offset + bh.length + 1, blockChecksum(p + bh.offset, bh.length, p[bh.offset + bh.length]));
}

}  // namespace leveldb::table::testing

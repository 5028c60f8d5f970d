// Tests of the table format, writer and reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "leveldb/cache/cache.h"
#include "leveldb/comparer/comparer.h"
#include "leveldb/errors/errors.h"
#include "leveldb/table/block.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/table.h"
#include "leveldb/table/table_testing.h"
#include "leveldb/table/writer.h"
#include "leveldb/util/buffer_pool.h"
#include "leveldb/util/crc.h"
#include "platform/format.h"

namespace leveldb::table {
namespace {

using namespace testing;
using namespace std::string_literals;

const storage::FileDesc kFd{storage::FileTypeTable, 7};

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += platform::Sprintf("%02x", unsigned{c});
  return out;
}

std::shared_ptr<opt::Options> options(uint32_t compression = 1, int64_t blockSize = 0) {
  auto o = std::make_shared<opt::Options>();
  o->Compression = compression;
  o->BlockSize = blockSize;
  return o;
}

struct opened {
  std::shared_ptr<Reader> r;
  std::shared_ptr<std::atomic<int>> reads;
};

opened open(std::string file, std::shared_ptr<const opt::Options> o = nullptr, cache::NamespaceGetter c = {},
            std::shared_ptr<util::BufferPool> pool = nullptr, int64_t size = -1) {
  if (size < 0) size = int64_t(file.size());
  auto f = std::make_unique<memFile>(std::move(file));
  auto reads = f->reads();
  auto [r, err] = NewReader(std::move(f), size, kFd, std::move(c), std::move(pool), std::move(o));
  EXPECT_FALSE(err) << err.message();
  return {r, reads};
}

std::vector<kv> collect(iterator::Iterator& it) {
  std::vector<kv> out;
  for (bool ok = it.First(); ok; ok = it.Next()) out.emplace_back(it.Key(), it.Value());
  return out;
}

std::vector<kv> numbered(int n, size_t valueLen = 100, const std::string& prefix = "key") {
  std::vector<kv> out;
  for (int i = 0; i < n; i++) {
    std::string v(valueLen, char('a' + i % 26));
    v[0] = char(i);
    out.emplace_back(platform::Sprintf("%s%06d", prefix, i), v);
  }
  return out;
}

TEST(TableFormat, FixedBytes) {
  // An empty uncompressed block with its trailer.
  blockWriter bw;
  bw.finish();
  std::string stored = bw.buf;
  stored.push_back(0);
  char crc[4];
  platform::PutLE32(crc, blockChecksum(reinterpret_cast<const uint8_t*>(bw.buf.data()), bw.buf.size(), 0));
  stored.append(crc, 4);
  EXPECT_EQ(hex(stored), "000000000100000000c0f2a1b0");  // 13 bytes

  EXPECT_EQ(platform::Crc32c(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xe3069283u);

  struct {
    blockHandle bh;
    std::string bytes;
  } handles[] = {{{0, 8}, "0008"}, {{300, 1}, "ac0201"}, {{~0ull, ~0ull}, "ffffffffffffffffff01ffffffffffffffffff01"}};
  for (auto& c : handles) {
    uint8_t buf[kMaxBlockHandleLen];
    size_t n = encodeBlockHandle(buf, c.bh);
    std::string enc(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(hex(enc), c.bytes);
    blockHandle got;
    EXPECT_EQ(decodeBlockHandle(enc, &got), n);
    EXPECT_EQ(got, c.bh);
  }
  // Invalid handles decode to nothing at all.
  for (std::string bad : {""s, "\x80"s, "\x05"s, "\x05\x80"s, std::string(10, '\xff') + "\x01", "\x01" + std::string(11, '\x80')}) {
    blockHandle got{1, 2};
    EXPECT_EQ(decodeBlockHandle(bad, &got), 0u) << hex(bad);
    EXPECT_EQ(got, (blockHandle{1, 2}));
  }

  // 40 entries with restart interval 16: restarts at entries 0, 16 and 32.
  blockWriter b40;
  for (int i = 0; i < 40; i++) b40.append(platform::Sprintf("k%02d", i), "v");
  b40.finish();
  auto restarts = blockRestarts(b40.buf);
  ASSERT_EQ(restarts.size(), 3u);
  auto entries = blockEntries(b40.buf);
  ASSERT_EQ(entries.size(), 40u);
  EXPECT_EQ(restarts[0], 0u);
  EXPECT_EQ(entries[39].first, "k39");
}

TEST(TableWriter, EmptyTable) {
  std::string file = buildTable({}, options(1).get());
  auto l = parseTable(file);
  EXPECT_EQ(hex(l.index.contents.substr(0, 5)), "0000020008");  // key "", handle {0, 8}
  ASSERT_EQ(l.indexEntries.size(), 1u);
  EXPECT_EQ(l.indexEntries[0].first, "");
  EXPECT_EQ(l.indexEntries[0].second, (blockHandle{0, 8}));
  EXPECT_EQ(hex(l.data[0].contents), "0000000001000000");
  EXPECT_EQ(hex(l.meta.contents), "0000000001000000");
  EXPECT_EQ(l.metaBH, (blockHandle{13, 8}));
  EXPECT_EQ(file.size(), 13u + 13u + 18u + 48u);
  EXPECT_EQ(hex(file.substr(file.size() - 8)), "57fb808b247547db");

  auto [r, reads] = open(file);
  std::string k, v;
  EXPECT_TRUE(r->Find("a", false, nullptr, &k, &v).Is(ErrNotFound));
  auto it = r->NewIterator(nullptr, nullptr);
  EXPECT_TRUE(collect(*it).empty());
  EXPECT_FALSE(it->Error());
  it->Release();
}

TEST(TableWriter, BlocksAreCutAfterTheEntryThatFillsThem) {
  auto o = options(1, 4096);
  std::vector<kv> entries = numbered(200, 100);
  entries.emplace_back("key999998", std::string(10000, 'x'));  // larger than a block
  entries.emplace_back("key999999", "small");
  std::string file = buildTable(entries, o.get());
  auto l = parseTable(file);
  size_t seen = 0;
  for (size_t i = 0; i < l.data.size(); i++) {
    auto es = blockEntries(l.data[i].contents);
    std::string_view c = l.data[i].contents;
    if (i + 1 < l.data.size()) {
      // Full: at least the block size, and without its last entry it was below it.
      // Full, and over the size by less than its last entry (with that entry's restart).
      EXPECT_GE(c.size(), 4096u);
      size_t lastLen = es.back().first.size() + es.back().second.size() + 4;
      EXPECT_LT(c.size(), 4096u + lastLen + 4);
    }
    // Separators sort between the blocks' keys.
    EXPECT_GE(l.indexEntries[i].first, es.back().first);
    if (i + 1 < l.data.size()) {
      EXPECT_LT(l.indexEntries[i].first, blockEntries(l.data[i + 1].contents)[0].first);
    }
    for (auto& e : es) EXPECT_EQ(e, entries[seen++]);
  }
  EXPECT_EQ(seen, entries.size());
  // The large entry ends its block: the next entry starts a new one.
  bool ends = false;
  for (size_t i = 0; i + 1 < l.data.size(); i++) {
    if (blockEntries(l.data[i].contents).back().first == "key999998") {
      ends = blockEntries(l.data[i + 1].contents).front().first == "key999999";
    }
  }
  EXPECT_TRUE(ends);
}

TEST(TableWriter, KeysMustIncrease) {
  stringSink sink;
  Writer w(&sink, options().get());
  ASSERT_FALSE(w.Append("b", "1"));
  auto err = w.Append("b", "2");
  EXPECT_EQ(err.message(), "leveldb/table: Writer: keys are not in increasing order: \"b\", \"b\"");
  EXPECT_EQ(w.Append("c", "3"), err);
  EXPECT_EQ(w.Close(), err);
  EXPECT_EQ(w.EntriesLen(), 1);
}

TEST(TableWriter, ErrorsAreStickyAndClosedIsFinal) {
  {
    stringSink sink(1);  // the first write fails
    Writer w(&sink, options(1, 1).get());
    auto err = w.Append("a", "1");
    EXPECT_EQ(err, sink.failure);
    EXPECT_EQ(w.Append("b", "1"), sink.failure);
    EXPECT_EQ(w.Close(), sink.failure);
    EXPECT_EQ(w.BytesLen(), 0u);
  }
  {
    stringSink sink;
    Writer w(&sink, options().get());
    ASSERT_FALSE(w.Append("a", "1"));
    ASSERT_FALSE(w.Close());
    EXPECT_EQ(w.BytesLen(), sink.data.size());
    EXPECT_EQ(w.Close().message(), "leveldb/table: writer is closed");
    EXPECT_EQ(w.Append("b", "1").message(), "leveldb/table: writer is closed");
  }
}

// Every compression setting writes the block types it should and reads back entry for entry.
TEST(TableWriter, CompressionSettings) {
  struct {
    uint32_t setting;
    uint8_t type;
  } cases[] = {{0, 4}, {1, 0}, {2, 1}, {3, 0}, {4, 4}, {5, 4}};
  std::vector<kv> entries = numbered(500, 300);
  for (auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto o = options(c.setting, 2048);
    o->Filter = std::make_shared<setFilter>();
    std::string file = buildTable(entries, o.get());
    auto l = parseTable(file);
    ASSERT_GT(l.data.size(), 10u);
    for (auto& b : l.data) EXPECT_EQ(b.type, c.type);
    EXPECT_EQ(l.index.type, c.type);
    EXPECT_EQ(l.meta.type, c.type);
    // The filter block is stored as is whatever the table's compression.
    auto metaEntries = blockEntries(l.meta.contents);
    ASSERT_EQ(metaEntries.size(), 1u);
    EXPECT_EQ(metaEntries[0].first, "filter.test.set");
    blockHandle fbh;
    ASSERT_GT(decodeBlockHandle(metaEntries[0].second, &fbh), 0u);
    EXPECT_EQ(uint8_t(file[fbh.offset + fbh.length]), 0);

    auto [r, reads] = open(file, o);
    ASSERT_FALSE(r->Err());
    auto it = r->NewIterator(nullptr, nullptr);
    EXPECT_EQ(collect(*it), entries);
    EXPECT_FALSE(it->Error());
    it->Release();
    for (size_t i = 0; i < entries.size(); i += 37) {
      std::string k, v;
      ASSERT_FALSE(r->Find(entries[i].first, true, nullptr, &k, &v));
      EXPECT_EQ(k, entries[i].first);
      EXPECT_EQ(v, entries[i].second);
    }
  }
}

TEST(TableWriter, FilterPerTwoKiB) {
  // One entry a block; blocks end at 1000, 5000 and 9000.
  auto o = options(1, 1);
  o->Filter = std::make_shared<setFilter>();
  std::vector<kv> entries = {{"a", std::string(982, 'x')}, {"b", std::string(3982, 'y')}, {"c", std::string(3982, 'z')}};
  std::string file = buildTable(entries, o.get());
  auto l = parseTable(file);
  ASSERT_EQ(l.data.size(), 3u);
  EXPECT_EQ(l.data[1].bh.offset, 1000u);
  EXPECT_EQ(l.data[2].bh.offset, 5000u);
  blockHandle fbh;
  decodeBlockHandle(blockEntries(l.meta.contents)[0].second, &fbh);
  EXPECT_EQ(fbh.offset, 9000u);
  std::string_view fb = std::string_view(file).substr(fbh.offset, fbh.length);
  ASSERT_EQ(uint8_t(fb.back()), 11);
  uint32_t arr = platform::LoadLE32(fb.data() + fb.size() - 5);
  ASSERT_EQ((fb.size() - 5 - arr) / 4, 4u);
  std::vector<std::vector<std::string>> filters;
  for (uint32_t i = 0; i < 4; i++) {
    uint32_t from = platform::LoadLE32(fb.data() + arr + 4 * i);
    uint32_t to = i + 1 < 4 ? platform::LoadLE32(fb.data() + arr + 4 * i + 4) : arr;
    filters.push_back(setFilter::keys(fb.substr(from, to - from)));
  }
  EXPECT_EQ(filters, (std::vector<std::vector<std::string>>{{"a", "b"}, {}, {"c"}, {}}));
}

TEST(TableWriter, SoleEntryBlocksAreCopiedAsStored) {
  // Source blocks: [a b], [c], [d], [e]. c and d fill blocks alone and are copied; b shares
  // its block and e is too small to fill one, so both are encoded again.
  std::vector<kv> entries = {{"a", "1"}, {"b", std::string(2000, 'b')}, {"c", std::string(3000, 'c')},
                             {"d", std::string(3000, 'd')}, {"e", "5"}};
  for (int i = 0; i < 3000; i++) entries[2].second[size_t(i)] = char(i * 7 % 251);
  auto src = options(4, 1024);
  src->Filter = std::make_shared<setFilter>();
  const std::string file = buildTable(entries, src.get());
  auto [r, _] = open(file, src);

  struct {
    uint32_t compression;
    std::string wantCopied;
  } cases[] = {{4, "cd"}, {1, ""}};  // a writer that compresses otherwise encodes everything
  for (auto& c : cases) {
    auto dst = options(c.compression, 1024);
    dst->Filter = src->Filter;
    stringSink sink;
    Writer w(&sink, dst.get());
    auto it = r->NewIterator(nullptr, nullptr);
    std::string copied;
    platform::Bytes stored;
    for (bool ok = it->First(); ok; ok = it->Next()) {
      std::string k(it->Key());
      bool taken = false;
      if (w.TakesStoredBlock(k, it->Value()) && iterator::StoredSoleBlock(*it, &stored)) {
        ASSERT_FALSE(w.AppendStored(k, stored, &taken));
      }
      if (taken) {
        copied += k;
      } else {
        ASSERT_FALSE(w.Append(k, it->Value()));
      }
    }
    it->Release();
    ASSERT_FALSE(w.Close());
    EXPECT_EQ(copied, c.wantCopied) << c.compression;

    auto [out, __] = open(sink.data, dst);
    auto oit = out->NewIterator(nullptr, nullptr);
    EXPECT_EQ(collect(*oit), entries) << c.compression;
    oit->Release();
    for (auto& [k, v] : entries) {
      std::string fk, fv;
      ASSERT_FALSE(out->Find(k, true, nullptr, &fk, &fv)) << k;  // the filter knows every key
      EXPECT_EQ(fk, k);
    }
    if (c.compression != 4) continue;
    // The copied blocks are byte for byte the source's, trailer included.
    auto want = parseTable(file), got = parseTable(sink.data);
    ASSERT_EQ(got.data.size(), 4u);
    for (size_t i : {1, 2}) {
      EXPECT_EQ(sink.data.substr(got.data[i].bh.offset, got.data[i].bh.length + blockTrailerLen),
                file.substr(want.data[i].bh.offset, want.data[i].bh.length + blockTrailerLen));
    }
  }

  // The order rule holds for copied blocks too, and its error sticks.
  stringSink sink;
  auto dst = options(4, 1024);
  Writer w(&sink, dst.get());
  ASSERT_FALSE(w.Append("m", "1"));
  auto it = r->NewIterator(nullptr, nullptr);
  ASSERT_TRUE(it->Seek("c"));
  platform::Bytes stored;
  ASSERT_TRUE(iterator::StoredSoleBlock(*it, &stored));
  bool taken = true;
  EXPECT_THAT(w.AppendStored("c", stored, &taken).message(), ::testing::HasSubstr("not in increasing order"));
  EXPECT_FALSE(taken);
  ASSERT_TRUE(it->Seek("b"));
  EXPECT_FALSE(iterator::StoredSoleBlock(*it, &stored));  // b shares its block with a
  it->Release();
}

TEST(TableWriter, BatchedCompressionWritesTheSameBytes) {
  // Blocks queued and compressed a batch at a time (on several threads where the machine
  // has the cores) make the same file as blocks compressed one by one: same blocks, index
  // entries and filters, also around copied blocks and across many batches.
  std::vector<kv> entries = numbered(3000, 40);
  for (size_t i = 0; i < entries.size(); i += 97) entries[i].second.assign(5000 + i, char('a' + i % 26));
  auto src = options(4, 1024);
  const std::string srcFile = buildTable(entries, src.get());
  auto [srcReader, _] = open(srcFile, src);

  struct {
    uint32_t compression;
    int64_t blockSize;
    bool filter, copyStored;
  } cases[] = {{4, 1024, false, false}, {4, 1024, true, true}, {2, 1024, true, false}, {4, 64, true, false},
               {4, 16384, false, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(platform::Sprintf("compression %d, blocks of %d, filter %v, copies %v", c.compression, c.blockSize,
                                   c.filter, c.copyStored));
    auto o = options(c.compression, c.blockSize);
    if (c.filter) o->Filter = std::make_shared<setFilter>();
    std::string files[2];
    // Where BytesLen first reaches kCut: a table cut at that size ends at the same entry.
    constexpr uint64_t kCut = 2000;
    size_t cutAt[2] = {0, 0};
    for (int batched = 0; batched < 2; batched++) {
      stringSink sink;
      Writer w(&sink, o.get());
      if (!batched) w.CompressOneByOne();
      w.ExactFrom(kCut);
      size_t n = 0;
      auto it = srcReader->NewIterator(nullptr, nullptr);
      platform::Bytes stored;
      for (bool ok = it->First(); ok; ok = it->Next()) {
        bool taken = false;
        if (c.copyStored && w.TakesStoredBlock(it->Key(), it->Value()) && iterator::StoredSoleBlock(*it, &stored)) {
          ASSERT_FALSE(w.AppendStored(it->Key(), stored, &taken));
        }
        if (!taken) {
          ASSERT_FALSE(w.Append(it->Key(), it->Value()));
        }
        n++;
        if (!cutAt[batched] && w.BytesLen() >= kCut) cutAt[batched] = n;
      }
      it->Release();
      ASSERT_FALSE(w.Close());
      files[batched] = sink.data;
    }
    EXPECT_GT(cutAt[0], 0u);
    EXPECT_EQ(cutAt[0], cutAt[1]);
    ASSERT_EQ(files[0].size(), files[1].size());
    EXPECT_TRUE(files[0] == files[1]);
    auto [r, __] = open(files[1], o);
    auto it = r->NewIterator(nullptr, nullptr);
    EXPECT_EQ(collect(*it), entries);
    it->Release();
  }

  // A write failure in the middle of a batch surfaces, at the latest from Close, and sticks.
  stringSink failing(3);
  Writer w(&failing, options(4, 64).get());
  platform::Error first;
  for (auto& [k, v] : entries) {
    if ((first = w.Append(k, v))) break;
  }
  if (!first) first = w.Close();
  EXPECT_TRUE(first.Is(failing.failure)) << first.message();
  EXPECT_TRUE(w.Append("zzzz", "v").Is(failing.failure));
  EXPECT_TRUE(w.Close().Is(failing.failure));
}

TEST(TableReader, FindAndSlices) {
  // Two blocks: "abc1" alone (separator "abc2"), then "abc9".
  auto o = options(1, 1);
  std::string file = buildTable({{"abc1", "one"}, {"abc9", "nine"}}, o.get());
  EXPECT_EQ(parseTable(file).indexEntries[0].first, "abc2");
  auto [r, reads] = open(file, o);
  struct {
    std::string key;
    std::string wantKey;  // "" = not found
  } finds[] = {{"", "abc1"}, {"abc1", "abc1"}, {"abc1x", "abc9"}, {"abc2", "abc9"}, {"abc9", "abc9"}, {"abc90", ""}, {"b", ""}};
  for (auto& c : finds) {
    std::string k = "stale", v = "stale";
    auto err = r->Find(c.key, false, nullptr, &k, &v);
    if (c.wantKey.empty()) {
      EXPECT_TRUE(err.Is(ErrNotFound)) << c.key << ": " << err.message();
    } else {
      ASSERT_FALSE(err) << c.key << ": " << err.message();
      EXPECT_EQ(k, c.wantKey) << c.key;
      EXPECT_EQ(v, c.wantKey == "abc1" ? "one" : "nine");
      std::string k2;
      EXPECT_FALSE(r->FindKey(c.key, false, nullptr, &k2));
      EXPECT_EQ(k2, c.wantKey);
    }
  }

  // Slices over a … e, spread over several blocks and within one block.
  std::vector<kv> ae = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}};
  for (int64_t bs : {1, 4096}) {
    auto o2 = options(1, bs);
    auto [t, _] = open(buildTable(ae, o2.get()), o2);
    struct {
      std::optional<std::string> start, limit;
      std::string want;
    } slices[] = {{"b", "d", "bc"}, {std::nullopt, "c", "ab"}, {"d", std::nullopt, "de"}, {"bb", "dd", "cd"},
                  {"f", std::nullopt, ""}, {std::nullopt, "a", ""}, {"a", "f", "abcde"}};
    for (auto& s : slices) {
      iterator::Range rg{s.start, s.limit};
      auto it = t->NewIterator(&rg, nullptr);
      std::string got;
      for (auto& [k, v] : collect(*it)) got += k;
      EXPECT_EQ(got, s.want) << bs << " [" << s.start.value_or("-") << ", " << s.limit.value_or("-") << ")";
      EXPECT_FALSE(it->Error());
      // Seek stays inside the slice too.
      if (!s.want.empty()) {
        EXPECT_TRUE(it->Seek(""));
        EXPECT_EQ(it->Key(), s.want.substr(0, 1));
      }
      it->Release();
    }
    iterator::Range backwards{"d", "b"};
    auto it = t->NewIterator(&backwards, nullptr);
    EXPECT_FALSE(it->First());  // nothing, whether or not the cursor calls it an error
    it->Release();
  }
}

// An order like the store's internal keys: the key without its last byte sorts bytewise
// first, then the last byte sorts backwards.
class trailerComparer final : public comparer::Comparer {
 public:
  int Compare(std::string_view a, std::string_view b) const override {
    if (a.empty() || b.empty()) return comparer::bytewiseCompare(a, b);
    if (int c = comparer::bytewiseCompare(a.substr(0, a.size() - 1), b.substr(0, b.size() - 1))) return c;
    return int(uint8_t(b.back())) - int(uint8_t(a.back()));
  }
  std::optional<std::string_view> BytewisePart(std::string_view key) const override {
    if (key.empty()) return std::nullopt;
    return key.substr(0, key.size() - 1);
  }
  std::string Name() const override { return "test.trailer"; }
  bool Separator(std::string*, std::string_view, std::string_view) const override { return false; }
  bool Successor(std::string*, std::string_view) const override { return false; }
};

// Find answers the first entry at or after the key, whatever the restart points look like:
// long shared beginnings, keys alike in the eight bytes after them, keys that are
// beginnings of others, probes before, between and after everything. Checked against a
// plain lower bound over the sorted keys.
TEST(TableReader, FindAgreesWithALowerBound) {
  const std::string p(12, 'p');
  std::vector<std::string> parts = {"",          "a",           "ab",           p,
                                    p + "abcdefgh", p + "abcdefgh0", p + "abcdefgh1", p + "abcdefgi",
                                    p + "abcdefgh\xff", p + "b",   p + std::string(9, '\0'), p + "\xff\xff"};
  for (int i = 0; i < 40; i++) parts.push_back(p + platform::Sprintf("abcdefgh%03d", i));
  // Keys longer than a cursor keeps in itself, sharing more than that with their neighbours.
  const std::string q(70, 'q');
  for (const std::string& k : {q, q + "r", q + q + "s", q + q + q}) parts.push_back(k);
  struct order {
    const char* name;
    std::shared_ptr<comparer::Comparer> cmp;
    std::vector<std::string> trailers;  // appended to every part
  } orders[] = {
      {"bytewise", comparer::DefaultComparer(), {""}},
      {"with trailer", std::make_shared<trailerComparer>(), {"\x07", "\x03"}},
  };
  for (auto& ord : orders) {
    std::vector<std::string> keys;
    for (auto& part : parts) {
      for (auto& t : ord.trailers) keys.push_back(part + t);
    }
    std::sort(keys.begin(), keys.end(), [&](auto& a, auto& b) { return ord.cmp->Compare(a, b) < 0; });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<kv> entries;
    for (auto& k : keys) entries.emplace_back(k, "v" + k);

    std::vector<std::string> probes = {"", "\xff\xff\xff"};
    for (auto& k : keys) {
      probes.push_back(k);
      probes.push_back(k + '\0');
      probes.push_back(k + "\x05");
      if (!k.empty()) {
        probes.push_back(k.substr(0, k.size() - 1));
        std::string up = k, down = k;
        up.back() = char(uint8_t(up.back()) + 1);
        down.back() = char(uint8_t(down.back()) - 1);
        probes.push_back(up);
        probes.push_back(down);
      }
    }
    for (int64_t restart : {1, 2, 3, 16}) {
      for (int64_t blockSize : {1, 200, 4096}) {
        auto o = options(1, blockSize);
        o->Comparer = ord.cmp;
        o->BlockRestartInterval = restart;
        auto [r, reads] = open(buildTable(entries, o.get()), o);
        for (auto& probe : probes) {
          auto want = std::lower_bound(keys.begin(), keys.end(), probe,
                                       [&](auto& a, auto& b) { return ord.cmp->Compare(a, b) < 0; });
          std::string k, v;
          auto err = r->Find(probe, false, nullptr, &k, &v);
          std::string what = platform::Sprintf("%s, restart %d, block %d, probe %s", ord.name, int(restart),
                                               int(blockSize), hex(probe).c_str());
          if (want == keys.end()) {
            EXPECT_TRUE(err.Is(ErrNotFound)) << what << ": " << err.message();
          } else {
            ASSERT_FALSE(err) << what << ": " << err.message();
            EXPECT_EQ(hex(k), hex(*want)) << what;
            EXPECT_EQ(v, "v" + *want) << what;
          }
        }
      }
    }
  }
}

// A lookup prepared ahead (Prepare, Position) ends as the plain one does, in every state
// the caches can be in, and preparing never reads the file.
TEST(TableReader, PreparedFindAgreesWithFind) {
  // Keys three apart, so that a block's separator can lie after its last key ("key000004"
  // after "key000003"): a probe between them runs off the end of the block.
  std::vector<kv> entries;
  for (int i = 0; i < 60; i++) entries.emplace_back(platform::Sprintf("key%06d", 3 * i), "v" + std::to_string(i));
  std::vector<std::string> probes = {"", "a", "key", "zzz"};
  for (auto& [k, v] : entries) {
    for (const char* tail : {"", "0", "5", "\xff"}) probes.push_back(k + tail);
  }
  for (bool withFilter : {false, true}) {
    for (int64_t blockSize : {1, 64, 4096}) {
      auto o = options(1, blockSize);
      if (withFilter) o->Filter = std::make_shared<setFilter>();
      auto bc = cache::NewCache(cache::NewLRU(1 << 20));
      auto [r, reads] = open(buildTable(entries, o.get()), o, {bc, 7});
      auto [plain, _] = open(buildTable(entries, o.get()), o);
      auto check = [&](const char* when) {
        for (auto& key : probes) {
          std::string what = platform::Sprintf("%s, filter %v, block %d, probe %q", when, withFilter,
                                               int(blockSize), key.c_str());
          std::string wk, wv, k = "?", v = "?";
          auto want = plain->Find(key, true, nullptr, &wk, &wv);
          for (bool position : {false, true}) {
            Probe p;
            int before = *reads;
            r->Prepare(key, true, &p);
            if (position) r->Position(key, &p);
            EXPECT_EQ(*reads, before) << what;
            auto err = r->Find(key, true, nullptr, &k, &v, nullptr, &p);
            EXPECT_EQ(err.message(), want.message()) << what;
            if (!want) {
              EXPECT_EQ(k, wk) << what;
              EXPECT_EQ(v, wv) << what;
            }
          }
          Probe p;
          r->Prepare(key, true, &p);
          std::string kk;
          auto err = r->FindKey(key, true, nullptr, &kk, &p);
          EXPECT_EQ(err.message(), want.message()) << what;
          if (!want) {
            EXPECT_EQ(kk, wk) << what;
          }
        }
      };
      check("nothing cached");
      check("warm");
      bc->EvictAll();  // the pinned index stays; data blocks go
      check("data blocks evicted");
      r->Release();
      Probe p;
      r->Prepare("key000003", true, &p);
      std::string k, v;
      EXPECT_EQ(r->Find("key000003", true, nullptr, &k, &v, nullptr, &p), ErrReaderReleased);
    }
  }
}

TEST(TableReader, FilterRulesOutWithoutReadingDataBlocks) {
  auto o = options(4, 1024);
  o->Filter = std::make_shared<setFilter>();
  std::vector<kv> entries = numbered(100, 50);
  std::string file = buildTable(entries, o.get());
  auto [r, reads] = open(file, o);
  int before = *reads;
  std::string k, v;
  EXPECT_TRUE(r->Find("key000010x", true, nullptr, &k, &v).Is(ErrNotFound));
  EXPECT_EQ(*reads, before);  // index and filter are held by the reader; no data block read
  // Unfiltered, the same lookup reads a block and answers the next key.
  ASSERT_FALSE(r->Find("key000010x", false, nullptr, &k, &v));
  EXPECT_EQ(k, "key000011");
  EXPECT_GT(*reads, before);
  ASSERT_FALSE(r->Find("key000042", true, nullptr, &k, &v));
  EXPECT_EQ(v, entries[42].second);

  // A filter the options do not know is ignored (the game's tables name one).
  auto [plain, _] = open(file, options());
  ASSERT_FALSE(plain->Find("key000010x", true, nullptr, &k, &v));
  // An alternative filter of the right name is used.
  auto alt = options();
  alt->Filter = std::make_shared<setFilter>("other");
  alt->AltFilters = {std::make_shared<setFilter>("test.set")};
  auto [withAlt, _2] = open(file, alt);
  EXPECT_TRUE(withAlt->Find("key000010x", true, nullptr, &k, &v).Is(ErrNotFound));
}

// Builds a table and lets fix damage it; returns the reader's view of it.
struct damaged {
  std::string file;
  layout l;
};

damaged sample(uint32_t compression = 1, bool filter = false) {
  auto o = options(compression, 512);
  if (filter) o->Filter = std::make_shared<setFilter>();
  damaged d;
  d.file = buildTable(numbered(40, 60), o.get());
  d.l = parseTable(d.file);
  return d;
}

std::string corruption(const platform::Error& err) {
  auto* c = err.As<ErrCorrupted>();
  if (!c || !errors::IsCorrupted(err)) return "not a corruption: " + err.message();
  return c->Kind + ": " + c->Reason;
}

// Damage of each kind, as a lookup and a strict iterator report it; a non-strict iterator
// skips a damaged data block and goes on.
TEST(TableReader, DamagedBlocks) {
  struct tc {
    std::string name;
    std::function<void(damaged&)> damage;
    std::string want;  // kind: reason, for a Find of findKey
    std::string findKey = "key000000";
  };
  auto dataBlock = [](damaged& d) { return d.l.data[0].bh; };
  tc cases[] = {
      {"checksum", [&](damaged& d) { d.file[dataBlock(d).offset + 3] ^= 1; },
       "data-block: checksum mismatch, want=%#x got=%#x"},
      {"zlib type", [&](damaged& d) {
         auto bh = dataBlock(d);
         d.file[bh.offset + bh.length] = 2;
         fixChecksum(d.file, bh);
       },
       "data-block: unknown compression type 0x2"},
      {"restart count too large", [&](damaged& d) {
         auto bh = dataBlock(d);
         platform::PutLE32(d.file.data() + bh.offset + bh.length - 4, 1000000);
         fixChecksum(d.file, bh);
       },
       "data-block: restarts corrupted"},
      {"restart offset outside the entries", [&](damaged& d) {
         auto bh = dataBlock(d);
         platform::PutLE32(d.file.data() + bh.offset + bh.length - 8, 60000);
         fixChecksum(d.file, bh);
       },
       "data-block: restarts corrupted"},
      {"entry runs past the entries", [&](damaged& d) {
         // The second entry (at 72: shared 8, unshared 1, 60 value bytes) claims 16383.
         auto bh = dataBlock(d);
         d.file[bh.offset + 72 + 2] = char(0xff);
         d.file[bh.offset + 72 + 3] = char(0x7f);
         fixChecksum(d.file, bh);
       },
       "data-block: entries corrupted", "key000001"},
      {"entry shares more than the previous key", [&](damaged& d) {
         auto bh = dataBlock(d);
         d.file[bh.offset + 72] = char(100);
         fixChecksum(d.file, bh);
       },
       "data-block: entries corrupted", "key000001"},
      {"restart key varint too long", [&](damaged& d) {
         auto bh = dataBlock(d);
         for (int i = 1; i < 12; i++) d.file[bh.offset + i] = char(0x80);
         fixChecksum(d.file, bh);
       },
       "data-block: entries corrupted"},
  };
  ASSERT_EQ(blockEntries(sample().l.data[0].contents)[1].first, "key000001");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    damaged d = sample();
    c.damage(d);
    auto [r, _] = open(d.file);
    ASSERT_FALSE(r->Err());
    std::string k, v;
    auto err = r->Find(c.findKey, false, nullptr, &k, &v);
    std::string got = corruption(err);
    if (c.want.find("%#x") != std::string::npos) {
      EXPECT_EQ(got.substr(0, 36), c.want.substr(0, 36)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_NE(err.message().find("[file=000007.ldb]"), std::string::npos) << err.message();
    // The reader stays usable: a key of another block still reads.
    ASSERT_FALSE(r->Find("key000039", false, nullptr, &k, &v));

    auto strict = r->NewIterator(nullptr, nullptr);
    auto all = collect(*strict);
    EXPECT_TRUE(errors::IsCorrupted(strict->Error()));
    strict->Release();
    opt::ReadOptions lenient{false, opt::StrictBitOverride};
    auto skip = r->NewIterator(nullptr, &lenient);
    auto rest = collect(*skip);
    EXPECT_FALSE(skip->Error());
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().first, "key000039");
    skip->Release();
  }
}

TEST(TableReader, ChecksumsOffStillVerifyMetaAndIndex) {
  auto o = options();
  o->Strict = opt::StrictBitManifest;  // no block checksums
  damaged d = sample();
  auto bh = d.l.data[0].bh;
  platform::PutLE32(d.file.data() + bh.offset + bh.length + 1, 12345);  // wrong checksum only
  auto [r, _] = open(d.file, o);
  std::string k, v;
  ASSERT_FALSE(r->Find("key000000", false, nullptr, &k, &v));
  EXPECT_EQ(k, "key000000");

  damaged d2 = sample();
  d2.file[d2.l.indexBH.offset + 1] ^= 1;
  auto [r2, _2] = open(d2.file, o, {});
  EXPECT_EQ(corruption(r2->Err()).substr(0, 30), "index-block: checksum mismatch");
  damaged d3 = sample();
  d3.file[d3.l.metaBH.offset + 1] ^= 1;
  auto [r3, _3] = open(d3.file, o);
  EXPECT_EQ(corruption(r3->Err()).substr(0, 29), "meta-block: checksum mismatch");
  EXPECT_EQ(r3->Find("key000000", false, nullptr, &k, &v), r3->Err());
}

TEST(TableReader, BadFiles) {
  damaged d = sample();
  std::string f = d.file;
  size_t footerPos = f.size() - footerLen;
  struct tc {
    std::string name;
    std::string file;
    int64_t size;
    std::string want;  // the failed state's text
  } cases[] = {
      {"47 bytes", f.substr(0, 47), 47, "leveldb/table: corruption on table (pos=0): too small [file=000007.ldb]"},
      {"bad magic", f.substr(0, f.size() - 1) + "x", int64_t(f.size()),
       platform::Sprintf("leveldb/table: corruption on table-footer (pos=%d): bad magic number [file=000007.ldb]",
                         footerPos)},
      {"size larger than the file", f, int64_t(f.size()) + 10,
       platform::Sprintf("leveldb/table: corruption on table-footer (pos=%d): truncated footer [file=000007.ldb]",
                         footerPos + 10)},
  };
  for (auto& c : cases) {
    auto [r, _] = open(c.file, nullptr, {}, nullptr, c.size);
    EXPECT_EQ(r->Err().message(), c.want) << c.name;
    std::string k, v;
    EXPECT_EQ(r->Find("a", false, nullptr, &k, &v), r->Err()) << c.name;
    auto it = r->NewIterator(nullptr, nullptr);
    EXPECT_FALSE(it->First());
    EXPECT_EQ(it->Error(), r->Err());
    it->Release();
  }

  // Footer handles that point past the blocks or do not decode.
  auto withFooter = [&](blockHandle meta, blockHandle index) {
    std::string g = f;
    uint8_t footer[footerLen] = {};
    size_t n = encodeBlockHandle(footer, meta);
    encodeBlockHandle(footer + n, index);
    platform::PutLE64(footer + 40, magic);
    g.replace(footerPos, footerLen, reinterpret_cast<char*>(footer), footerLen);
    return g;
  };
  struct {
    std::string file;
    std::string reason;
  } handles[] = {
      {withFooter({uint64_t(footerPos), 1}, d.l.indexBH), "bad metaindex block handle"},
      {withFooter(d.l.metaBH, {d.l.indexBH.offset, d.l.indexBH.length + 1}), "bad index block handle"},
      {withFooter(d.l.metaBH, {~0ull - 2, 10}), "bad index block handle"},
      {withFooter(d.l.metaBH, {0, ~0ull}), "bad index block handle"},
      {f.substr(0, footerPos) + std::string(40, '\xff') + f.substr(f.size() - 8), "bad metaindex block handle"},
  };
  for (auto& h : handles) {
    auto [r, _] = open(h.file);
    EXPECT_EQ(corruption(r->Err()), "table-footer: " + h.reason);
  }

  // A data block handle in the index that points past the file: damage of that block,
  // never a read or an allocation of its claimed size.
  damaged big = sample();
  auto& ie = big.l.index;
  std::string idx = ie.contents;
  auto entries = blockEntries(idx);
  uint8_t hb[kMaxBlockHandleLen];
  size_t hn = encodeBlockHandle(hb, {1ull << 40, 1ull << 40});
  blockWriter w;
  w.restartInterval = 1;
  for (size_t i = 0; i < entries.size(); i++) {
    w.append(entries[i].first, i == 0 ? std::string(reinterpret_cast<char*>(hb), hn) : entries[i].second);
  }
  w.finish();
  std::string rebuilt = big.file.substr(0, ie.bh.offset) + w.buf + std::string(5, '\0');
  blockHandle nbh{ie.bh.offset, w.buf.size()};
  std::string footer(footerLen, '\0');
  size_t mn = encodeBlockHandle(reinterpret_cast<uint8_t*>(footer.data()), big.l.metaBH);
  encodeBlockHandle(reinterpret_cast<uint8_t*>(footer.data()) + mn, nbh);
  platform::PutLE64(footer.data() + 40, magic);
  rebuilt += footer;
  fixChecksum(rebuilt, nbh);
  auto [r, _] = open(rebuilt);
  ASSERT_FALSE(r->Err());
  std::string k, v;
  EXPECT_EQ(corruption(r->Find("key000000", false, nullptr, &k, &v)), "data-block: block handle out of range");
}

// A (sparse) file as large as its handles claim: block handles that fit inside it but ask
// for more than any block may hold are damage, and the reader never asks the file for
// that many bytes (nor allocates them).
TEST(TableReader, HandlesOfHugeBlocksInALargeFile) {
  // Every byte reads as nothing except the footer, which points at two blocks of 512 MiB.
  constexpr int64_t kBlock = int64_t(512) << 20;
  constexpr int64_t kSize = 2 * (kBlock + 5) + int64_t(footerLen);
  class sparse final : public storage::Reader {
   public:
    explicit sparse(std::string footer) : footer_(std::move(footer)) {}
    platform::Result<size_t> Read(uint8_t*, size_t) override { return {0, platform::ErrEOF}; }
    platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t off) override {
      maxAsked = std::max(maxAsked, n);
      if (off != kSize - int64_t(footerLen)) return {0, platform::ErrEOF};  // nothing worth a read
      std::copy_n(footer_.data(), std::min(n, footer_.size()), buf);
      return {std::min(n, footer_.size()), n > footer_.size() ? platform::ErrEOF : platform::Error()};
    }
    platform::Error Close() override { return {}; }
    size_t maxAsked = 0;

   private:
    std::string footer_;
  };
  std::string footer(footerLen, '\0');
  auto* fb = reinterpret_cast<uint8_t*>(footer.data());
  size_t mn = encodeBlockHandle(fb, {0, uint64_t(kBlock)});
  encodeBlockHandle(fb + mn, {uint64_t(kBlock) + 5, uint64_t(kBlock)});
  platform::PutLE64(fb + 40, magic);
  auto f = std::make_unique<sparse>(footer);
  sparse* file = f.get();
  auto [r, err] = NewReader(std::move(f), kSize, kFd, {}, nullptr, nullptr);
  ASSERT_FALSE(err) << err.message();
  platform::Error found = r->Err();
  if (!found) {
    std::string k, v;
    found = r->Find("a", false, nullptr, &k, &v);
  }
  EXPECT_NE(found.message().find("block too large"), std::string::npos) << found.message();
  EXPECT_LE(file->maxAsked, kMaxBlockLen + blockTrailerLen);
  r->Release();
}

// A block read that ends early is damage, whatever the pooled buffer held before.
TEST(TableReader, TruncatedBlockWithPooledBuffers) {
  auto o = options();
  o->Strict = opt::StrictBitManifest;  // checksums off: the check must not rely on them
  damaged d = sample();
  auto pool = util::NewBufferPool(4096);
  // Warm the pool with buffers full of a valid block's bytes.
  {
    auto [r, _] = open(d.file, o, {}, pool);
    auto it = r->NewIterator(nullptr, nullptr);
    collect(*it);
    it->Release();
  }
  // The recorded size is right, the file itself was cut inside the last data block.
  auto last = d.l.data.back().bh;
  std::string cut = d.file.substr(0, last.offset + last.length / 2);
  std::string withFooter = cut + std::string(d.file.size() - cut.size(), '\0');
  // Keep index, meta and footer readable: only the last data block is missing bytes.
  withFooter.replace(last.offset + last.length + blockTrailerLen,
                     d.file.size() - (last.offset + last.length + blockTrailerLen),
                     d.file.substr(last.offset + last.length + blockTrailerLen));
  auto f = std::make_unique<memFile>(cut);
  // A file whose ReadAt returns the first part only: reads of the last block come short.
  struct shortFile final : storage::Reader {
    std::string whole;
    size_t cutAt;
    platform::Result<size_t> Read(uint8_t*, size_t) override { return {0, platform::ErrEOF}; }
    platform::Result<size_t> ReadAt(uint8_t* buf, size_t n, int64_t off) override {
      if (size_t(off) < cutAt && size_t(off) + n > cutAt) {
        std::copy_n(whole.data() + off, cutAt - off, buf);
        return {cutAt - off, platform::ErrEOF};
      }
      std::copy_n(whole.data() + off, n, buf);
      return {n, {}};
    }
    platform::Error Close() override { return {}; }
  };
  auto sf = std::make_unique<shortFile>();
  sf->whole = withFooter;
  sf->cutAt = cut.size();
  auto [r, err] = NewReader(std::move(sf), int64_t(d.file.size()), kFd, {}, pool, o);
  ASSERT_FALSE(err);
  std::string k, v;
  EXPECT_EQ(corruption(r->Find("key000039", false, nullptr, &k, &v)), "data-block: truncated block");
}

TEST(TableReader, DamagedFilterIsSkipped) {
  for (bool cached : {false, true}) {
    damaged d = sample(1, true);
    auto metaEntries = blockEntries(d.l.meta.contents);
    blockHandle fbh;
    decodeBlockHandle(metaEntries[0].second, &fbh);
    d.file[fbh.offset + fbh.length - 1] = 64;  // base lg too large to shift by
    fixChecksum(d.file, fbh);
    auto o = options();
    o->Filter = std::make_shared<setFilter>();
    cache::NamespaceGetter c;
    if (cached) c = {cache::NewCache(cache::NewLRU(1 << 20)), 7};
    auto [r, _] = open(d.file, o, c);
    ASSERT_FALSE(r->Err());
    std::string k, v;
    ASSERT_FALSE(r->Find("key000005", true, nullptr, &k, &v)) << cached;
    EXPECT_EQ(k, "key000005");
    ASSERT_FALSE(r->Find("key000005x", true, nullptr, &k, &v)) << cached;  // no filter: the next key
    EXPECT_EQ(k, "key000006");
  }
}

TEST(TableReader, BlockCache) {
  damaged d = sample(4);
  auto bc = cache::NewCache(cache::NewLRU(1 << 20));
  auto o = options();
  auto [r, reads] = open(d.file, o, {bc, 7}, util::NewBufferPool(4096 + 5));
  std::string k, v;
  ASSERT_FALSE(r->Find("key000003", false, nullptr, &k, &v));
  int after = *reads;
  ASSERT_FALSE(r->Find("key000004", false, nullptr, &k, &v));
  EXPECT_EQ(*reads, after);  // index and data block came from the cache
  // DontFillCache reads a block it does not find without keeping it.
  opt::ReadOptions ro{true, 0};
  ASSERT_FALSE(r->Find("key000039", false, &ro, &k, &v));
  int n = *reads;
  ASSERT_FALSE(r->Find("key000039", false, &ro, &k, &v));
  EXPECT_GT(*reads, n);
  // What Find returns is the caller's: it survives eviction and release.
  std::string val;
  ASSERT_FALSE(r->Find("key000010", false, nullptr, &k, &val));
  bc->EvictAll();
  r->Release();
  EXPECT_EQ(val, numbered(40, 60)[10].second);
  EXPECT_EQ(r->Find("key000010", false, nullptr, &k, &v), ErrReaderReleased);
  auto it = r->NewIterator(nullptr, nullptr);
  EXPECT_EQ(it->Error(), ErrReaderReleased);
  it->Release();

  // A cached value of another kind under a block's key.
  struct foreign final : cache::Value {};
  auto bc2 = cache::NewCache(nullptr);
  auto held = bc2->Get(7, 0, [] { return std::pair<int64_t, std::unique_ptr<cache::Value>>{1, std::make_unique<foreign>()}; });
  auto [r2, _] = open(d.file, o, {bc2, 7});
  EXPECT_EQ(r2->Find("key000000", false, nullptr, &k, &v).message(), "leveldb/table: inconsistent block type");
}

TEST(TableReader, LookupsPinIndexAndFilterUntilRelease) {
  // With a cache that keeps blocks, the first lookup pins the index and filter blocks:
  // they stay when the cache lets go of everything, later lookups read only data blocks,
  // and Release gives them back. A cache without a cacher keeps nothing, pinned or not.
  struct Case {
    const char* name;
    bool lru;
    int readsPerLookup;  // file reads of a lookup after the cache let go of everything
    int readsRuledOut;   // file reads of a lookup the filter rules out
    int32_t nodesHeld;   // cache entries nobody but the reader holds
  } cases[] = {
      {"lru", true, 1, 0, 2},
      {"no cacher", false, 3, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    damaged d = sample(1, true);
    auto o = options();
    o->Filter = std::make_shared<setFilter>();
    auto bc = cache::NewCache(c.lru ? cache::NewLRU(1 << 20) : nullptr);
    auto [r, reads] = open(d.file, o, {bc, 7}, util::NewBufferPool(4096 + 5));
    std::string k, v;
    ASSERT_FALSE(r->Find("key000003", true, nullptr, &k, &v));
    bc->EvictAll();
    EXPECT_EQ(bc->Nodes(), c.nodesHeld);
    for (const char* key : {"key000021", "key000038"}) {
      int before = *reads;
      ASSERT_FALSE(r->Find(key, true, nullptr, &k, &v));
      EXPECT_EQ(k, key);
      EXPECT_EQ(*reads - before, c.readsPerLookup) << key;
    }
    // The filter still rules keys out, through the pinned block when there is one.
    int before = *reads;
    EXPECT_EQ(r->Find("key000021x", true, nullptr, &k, &v), ErrNotFound);
    EXPECT_EQ(*reads - before, c.readsRuledOut);
    r->Release();
    bc->EvictAll();
    EXPECT_EQ(bc->Nodes(), 0);
    EXPECT_EQ(bc->Size(), 0);
  }
}

TEST(TableReader, FindCopiesOnlyWantedValues) {
  damaged d = sample(1);
  auto [r, _] = open(d.file, options(), {cache::NewCache(cache::NewLRU(1 << 20)), 7});
  const auto entries = numbered(40, 60);
  struct Case {
    const char* key;
    bool want;
    const char* found;
  } cases[] = {
      {"key000005", true, "key000005"},
      {"key000005", false, "key000005"},
      {"key000005x", true, "key000006"},   // the next entry is found and its value wanted
      {"key000005x", false, "key000006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Sprintf("%s want=%v", c.key, c.want));
    std::string k, v = "untouched", seen;
    ValueWanted want = [&](std::string_view found) {
      seen = found;
      return c.want;
    };
    ASSERT_FALSE(r->Find(c.key, false, nullptr, &k, &v, &want));
    EXPECT_EQ(k, c.found);
    EXPECT_EQ(seen, c.found);
    int i = std::stoi(std::string(c.found).substr(3));
    EXPECT_EQ(v, c.want ? entries[size_t(i)].second : "untouched");
  }
  // Past the last key there is nothing to want or copy.
  std::string k, v = "untouched";
  ValueWanted never = [](std::string_view) {
    ADD_FAILURE() << "asked about a key that was not found";
    return true;
  };
  EXPECT_EQ(r->Find("key999", false, nullptr, &k, &v, &never), ErrNotFound);
  EXPECT_EQ(v, "untouched");
}

TEST(TableReader, IteratorOutlivesRelease) {
  damaged d = sample(4);
  auto [r, _] = open(d.file);
  auto it = r->NewIterator(nullptr, nullptr);
  ASSERT_TRUE(it->First());
  std::string first(it->Key());
  r->Release();
  // The block in hand stays readable; the next block cannot be opened any more.
  int n = 1;
  while (it->Next()) n++;
  EXPECT_EQ(it->Error(), ErrReaderReleased);
  EXPECT_LT(n, 40);
  it->Release();
  EXPECT_EQ(first, "key000000");
}

TEST(TableReader, NilFile) {
  auto [r, err] = NewReader(nullptr, 100, kFd, {}, nullptr, nullptr);
  EXPECT_EQ(err.message(), "leveldb/table: nil file");
  EXPECT_EQ(r, nullptr);
}

}  // namespace
}  // namespace leveldb::table

/*
 * Follows write batches through their whole life: records are appended, written as one journal
 * record to an in-memory writer, then replayed into a memory table whose entries are compared as
 * text. The helpers supply the ends of that path, capturing or failing writes, building headers
 * and records by hand, and dumping a table to lines. Other tests cover the growth of the buffer,
 * reuse after a reset, the limits of the pool, and a table of damaged records that must leave the
 * memory table empty. Every test makes its own batches and tables, so none depends on another
 * having run.
 */
#include "leveldb/batch.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "leveldb/errors/errors.h"
#include "leveldb/icomparer.h"
#include "platform/format.h"

namespace leveldb {
namespace {

using namespace std::string_literals;

// Records every write; write number failAt (counting from 0) fails.
class recordingWriter final : public platform::Writer {
 public:
  // The default of -1 never equals a count of writes, so such a writer never fails.
  explicit recordingWriter(int failAt = -1) : failAt_(failAt) {}
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
    // The count is compared before the buffer is stored, so it is the number of the current write.
    // A failed write is not stored, which leaves the count unchanged and makes later writes fail
    // too.
    if (static_cast<int>(writes.size()) == failAt_) return {0, ErrDisk};
    writes.emplace_back(reinterpret_cast<const char*>(buf), n);
    return {n, {}};
  }
  std::string all() const {
    std::string s;
    for (auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  static inline const platform::Error ErrDisk = platform::NewError("disk full");

 private:
  int failAt_;
};

std::shared_ptr<iComparer> icmp() { return std::make_shared<iComparer>(comparer::DefaultComparer()); }

// The entries of a memory table as "ukey,<type><seq>=value" lines.
std::vector<std::string> dump(memdb::DB& mem) {
  std::vector<std::string> out;
  auto it = mem.NewIterator(nullptr);
  for (bool ok = it->First(); ok; ok = it->Next()) {
    // A delete has an empty value, so its line ends in "=", as in "b,d101=".
    out.push_back(internalKey(it->Key()).String() + "=" + std::string(it->Value()));
  }
  return out;
}

std::string header(uint64_t seq, uint32_t count) {
  char h[batchHeaderSize];
  encodeBatchHeader(h, seq, count);
  // The length is passed explicitly because a header contains zero bytes, at which a C-string
  // constructor would stop.
  return std::string(h, sizeof h);
}

TEST(Batch, EncodedBytes) {
  Batch put;
  put.appendRec(keyTypeValue, "k", "v");
  EXPECT_EQ(put.bytes(), "\x01\x01k\x01v"s);
  Batch del;
  del.appendRec(keyTypeDelete, "k", "ignored");
  // The s suffix matters here: the type byte of a delete is 0, and a plain literal would be read
  // as an empty string.
  EXPECT_EQ(del.bytes(), "\x00\x01k"s);
  EXPECT_EQ(del.index[0].valueLen, 0u);
  // An empty view is not enough: v must answer the null view when the length is 0.
  EXPECT_TRUE(iterator::isNone(del.index[0].v(del.bytes())));

  recordingWriter w;
  Batch* bs[] = {&put};
  ASSERT_FALSE(writeBatchesWithHeader(w, bs, 9));
  // The sequence number takes eight bytes and the count four, both lowest byte first, so the
  // records start at offset 12.
  EXPECT_EQ(w.all(), "\x09\0\0\0\0\0\0\0\x01\0\0\0\x01\x01k\x01v"s);
  auto h = decodeBatchHeader(w.all());
  ASSERT_FALSE(h.err);
  EXPECT_EQ(h.seq, 9u);
  EXPECT_EQ(h.count, 1u);
}

TEST(Batch, LongLengthsUseMultiByteVarints) {
  Batch b;
  b.appendRec(keyTypeValue, std::string(300, 'k'), std::string(128, 'v'));
  // 300 = AC 02, 128 = 80 01
  EXPECT_EQ(b.bytes().substr(0, 3), "\x01\xac\x02"s);
  // The value length follows 1 type byte, 2 key length bytes and 300 key bytes, hence offset 303.
  EXPECT_EQ(b.bytes().substr(303, 2), "\x80\x01"s);
  EXPECT_EQ(b.index[0].k(b.bytes()), std::string(300, 'k'));
  EXPECT_EQ(b.index[0].v(b.bytes()), std::string(128, 'v'));
  // The 8 is added per record for the internal key's trailer; the type byte and the length varints
  // of the encoding are not counted.
  EXPECT_EQ(b.internalLen, 300 + 128 + 8);
}

TEST(Batch, WriteSeveralBatchesAsOneRecord) {
  // The empty batch sits between the other two to show that it uses up no sequence number, though
  // it still causes a write of zero bytes.
  Batch a, b, empty;
  a.appendRec(keyTypeValue, "a", "1");
  a.appendRec(keyTypeDelete, "b", {});
  b.appendRec(keyTypeValue, "c", "3");
  Batch* bs[] = {&a, &empty, &b};
  recordingWriter w;
  ASSERT_FALSE(writeBatchesWithHeader(w, bs, 100));
  ASSERT_EQ(w.writes.size(), 4u);  // the header, then one write per batch
  EXPECT_EQ(w.writes[0], header(100, 3));
  memdb::DB mem(icmp(), 1024);
  auto r = decodeBatchToMem(w.all(), 100, &mem);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.seq, 100u);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(dump(mem), (std::vector<std::string>{"a,v100=1", "b,d101=", "c,v102=3"}));

  // Write 0 is the header and writes 1 to 3 are the batches, so each possible point of failure is
  // tried.
  for (int failAt = 0; failAt < 4; failAt++) {
    recordingWriter bad(failAt);
    auto err = writeBatchesWithHeader(bad, bs, 100);
    EXPECT_EQ(err, recordingWriter::ErrDisk) << failAt;
    EXPECT_EQ(bad.writes.size(), static_cast<size_t>(failAt)) << "nothing is written after the failure";
  }
}

TEST(Batch, PutMemMatchesReplay) {
  std::mt19937 rng(3);
  Batch b;
  for (int i = 0; i < 300; i++) {
    auto kt = rng() % 4 ? keyTypeValue : keyTypeDelete;
    // With 100 possible keys for 300 records, keys must repeat. Values range from 0 to 199 bytes,
    // so lengths may need one or two varint bytes, and a value given with a delete is dropped. The
    // two rng calls may run in either order, which is harmless because both tables are filled from
    // the same batch.
    b.appendRec(kt, platform::Sprintf("key%d", static_cast<int>(rng() % 100)), std::string(rng() % 200, 'x'));
  }
  memdb::DB direct(icmp(), 1 << 16), replayed(icmp(), 1 << 16);
  ASSERT_FALSE(b.putMem(1000, &direct));
  Batch* bs[] = {&b};
  recordingWriter w;
  ASSERT_FALSE(writeBatchesWithHeader(w, bs, 1000));
  auto r = decodeBatchToMem(w.all(), 1000, &replayed);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.count, 300u);
  EXPECT_EQ(direct.Len(), 300);  // every record has its own sequence number
  EXPECT_EQ(dump(direct), dump(replayed));

  std::vector<batchIndex> walked;
  // The walk gets the same header-less bytes that the batch indexed, so its positions can be
  // checked against the batch's own index.
  ASSERT_FALSE(decodeBatch(b.bytes(), [&](size_t i, const batchIndex& idx) {
    EXPECT_EQ(i, walked.size());
    walked.push_back(idx);
    return platform::Error();
  }));
  ASSERT_EQ(walked.size(), b.index.size());
  for (size_t i = 0; i < walked.size(); i++) {
    EXPECT_EQ(walked[i].keyType, b.index[i].keyType);
    EXPECT_EQ(walked[i].k(b.bytes()), b.index[i].k(b.bytes()));
    EXPECT_EQ(walked[i].v(b.bytes()), b.index[i].v(b.bytes()));
  }
}

TEST(Batch, DecodeStopsOnCallbackError) {
  Batch b;
  for (auto k : {"a", "b", "c"}) b.appendRec(keyTypeValue, k, "v");
  auto stop = platform::NewError("stop");
  int calls = 0;
  auto err = decodeBatch(b.bytes(), [&](size_t i, const batchIndex&) {
    calls++;
    return i == 1 ? stop : platform::Error();
  });
  EXPECT_EQ(err, stop);
  EXPECT_EQ(calls, 2);
}

TEST(Batch, GrowthRule) {
  // While the batch holds at most 3000 records it doubles: capacity = len + need + len.
  // Beyond, capacity = len + need + len / (records / 3000).
  struct Case {
    int records;
    size_t divisor;
  } cases[] = {{100, 1}, {3000, 1}, {6000, 2}, {9500, 3}};
  for (auto& tc : cases) {
    Batch b;
    for (int i = 0; i < tc.records; i++) b.appendRec(keyTypeValue, "key", "value");
    // Removes spare capacity so that the next append has to reallocate; otherwise grow would
    // return early and the rule would not show.
    b.data.shrink_to_fit();
    size_t len = b.data.size();
    b.appendRec(keyTypeValue, "key", "value");
    // Type byte, 5 bytes reserved for the key length, 3 of key, 5 reserved for the value length, 5
    // of value: 19 in all.
    size_t need = 1 + 5 + 3 + 5 + 5;
    // Each record encodes to 11 bytes, so 6000 records give len 66000, divisor 2 and capacity
    // 66000 + 19 + 33000 = 99019. For 9500 records the integer division 9500 / 3000 gives 3.
    EXPECT_EQ(b.data.capacity(), len + need + len / tc.divisor) << tc.records;
    EXPECT_EQ(b.data.size(), len + 1 + 1 + 3 + 1 + 5) << "trimmed to the bytes written";
  }
}

TEST(Batch, ResetKeepsStorage) {
  Batch b;
  for (int i = 0; i < 50; i++) b.appendRec(keyTypeValue, "key", "value");
  size_t cap = b.data.capacity();
  b.Reset();
  EXPECT_EQ(b.Len(), 0u);
  EXPECT_EQ(b.internalLen, 0);
  EXPECT_TRUE(b.data.empty());
  EXPECT_EQ(b.data.capacity(), cap);
}

// The pool hands back the batches put into it (unreset), keeps only a bounded number and
// lets go of one that grew very large. A batch is recognised by the key it was marked with,
// never by its address, which the allocator may give to a new batch.
TEST(BatchPool, ReusesAndBoundsBatches) {
  auto marked = [](const std::string& mark, size_t valueSize) {
    auto b = newBatch();
    b->appendRec(keyTypeValue, mark, std::string(valueSize, 'x'));
    return b;
  };
  auto markOf = [](const Batch& b) {  // "" for a new batch
    return b.Len() ? std::string(b.index[0].k(b.bytes())) : std::string();
  };

  {
    batchPool pool;
    EXPECT_EQ(markOf(*pool.Get()), "");
    pool.Put(marked("small", 10));
    pool.Put(marked("grown", 64 << 10));
    std::set<std::string> got;
    // The batch from Get belongs to a temporary and is destroyed with it, not put back. Two calls
    // therefore drain the pool and the third gets a new, unmarked batch.
    for (int i = 0; i < 3; i++) got.insert(markOf(*pool.Get()));
    EXPECT_EQ(got, (std::set<std::string>{"small", "grown", ""}));
  }
  {
    batchPool pool;
    // The 5 MiB value takes the capacity over the pool's 4 MiB limit, so Put drops the batch.
    pool.Put(marked("huge", 5 << 20));
    EXPECT_EQ(markOf(*pool.Get()), "");
  }
  {
    // Of many batches put back, the pool keeps some and drops the rest.
    constexpr int kPut = 100;
    batchPool pool;
    for (int i = 0; i < kPut; i++) pool.Put(marked(platform::Sprintf("b%d", i), 1));
    std::set<std::string> kept;
    // An empty mark means a new batch, so the loop ends once the pool has run out.
    for (std::string m; !(m = markOf(*pool.Get())).empty();) {
      ASSERT_TRUE(kept.insert(m).second) << m << " handed out twice";
      ASSERT_LT(kept.size(), size_t(kPut)) << "pool is not bounded";
    }
    EXPECT_GT(kept.size(), 1u);
  }
}

struct replayCase {
  const char* name;
  std::string record;
  // The lowest header sequence number accepted; a higher one passes too.
  uint64_t expect;
  std::optional<std::string> reason;  // none: success
  uint64_t seq;                       // returned sequence and count
  uint32_t count;
  std::vector<std::string> applied;
};

// Gives records without a header, so a case can pair them with a count that does not match. The
// bytes are copied because the view would dangle once b is gone.
std::string recs(std::initializer_list<const char*> keys) {
  Batch b;
  for (auto k : keys) b.appendRec(keyTypeValue, k, "v");
  return std::string(b.bytes());
}

TEST(Batch, ReplayFailures) {
  const std::string varint11 = "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00"s;
  // Nine bytes carry 63 bits, so the tenth may add only bit 63; a 2 there would be bit 64.
  const std::string varint10Big = "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02"s;  // would not fit 64 bits
  const std::string varint10Zero = "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x00"s;  // 0, spelled long
  // A valid varint, so only the comparison with the bytes left can refuse it.
  const std::string maxLen = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s;       // 2^64 - 1
  // In "key past the end" the literal is split because "abc" are hex digits and would be read as
  // part of the \x05 escape. In the case near 2^32, count - 1 = 4294967294 exceeds the 5 numbers
  // left above the header's, so it is refused before its records are walked.
  replayCase cases[] = {
      {"ok", header(5, 2) + recs({"a", "b"}), 5, std::nullopt, 5, 2, {"a,v5=v", "b,v6=v"}},
      {"empty record", header(5, 0), 5, std::nullopt, 5, 0, {}},
      {"too short", header(5, 1).substr(0, 11), 0, "too short", 0, 0, {}},
      // A damaged record is applied whole or not at all, however many sound records precede
      // the damage.
      {"fewer records than counted", header(5, 3) + recs({"a", "b"}), 5, "invalid records length: 3 vs 2", 5, 3, {}},
      {"more records than counted", header(5, 3) + recs({"a", "b", "c", "d"}), 5, "invalid records length", 5, 3,
       {}},
      {"sequence below expected", header(5, 1) + recs({"a"}), 6, "invalid sequence number", 0, 0, {}},
      {"invalid type", header(5, 2) + recs({"a"}) + "\x02\x01k"s, 5, "bad record: invalid type 0x2", 5, 2, {}},
      {"last record cut short", header(5, 3) + recs({"a", "b"}) + "\x01\x01k\x05v"s, 5,
       "bad record: invalid value length", 5, 3, {}},
      {"key length varint of 11 bytes", header(5, 1) + "\x01"s + varint11, 5, "bad record: invalid key length", 5, 1,
       {}},
      {"key length varint with big 10th byte", header(5, 1) + "\x01"s + varint10Big, 5,
       "bad record: invalid key length", 5, 1, {}},
      {"key length of 2^64-1", header(5, 1) + "\x01"s + maxLen, 5, "bad record: invalid key length", 5, 1, {}},
      {"key past the end", header(5, 1) + "\x01\x05" "abc"s, 5, "bad record: invalid key length", 5, 1, {}},
      {"key length missing", header(5, 1) + "\x00"s, 5, "bad record: invalid key length", 5, 1, {}},
      {"value past the end", header(5, 1) + "\x01\x01k\x05v"s, 5, "bad record: invalid value length", 5, 1, {}},
      {"value length missing", header(5, 1) + "\x01\x01k"s, 5, "bad record: invalid value length", 5, 1, {}},
      {"value length of 2^64-1", header(5, 1) + "\x01\x01k"s + maxLen, 5, "bad record: invalid value length", 5, 1,
       {}},
      {"ten-byte varint is accepted", header(5, 1) + "\x00"s + varint10Zero, 5, std::nullopt, 5, 1, {",d5="}},
      // Sequence numbers beyond 2^56 - 1 cannot be stored; such records are refused whole.
      {"last record at maxSequence", header(maxSequence - 1, 2) + recs({"a", "b"}), 0, std::nullopt, maxSequence - 1,
       2, {platform::Sprintf("a,v%d=v", maxSequence - 1), platform::Sprintf("b,v%d=v", maxSequence)}},
      {"record past maxSequence", header(maxSequence, 2) + recs({"a", "b"}), 0,
       platform::Sprintf("sequence number overflow: 2 records from %d pass %d", maxSequence, maxSequence), 0, 0,
       {}},
      {"header sequence past maxSequence", header(maxSequence + 1, 0), 0,
       platform::Sprintf("sequence number overflow: 0 records from %d pass %d", maxSequence + 1, maxSequence), 0, 0,
       {}},
      {"count near 2^32 past maxSequence", header(maxSequence - 5, 0xffffffff) + recs({"a"}), 0,
       platform::Sprintf("sequence number overflow: 4294967295 records from %d pass %d", maxSequence - 5,
                         maxSequence),
       0, 0, {}},
  };
  for (auto& tc : cases) {
    memdb::DB mem(icmp(), 1024);
    auto r = decodeBatchToMem(tc.record, tc.expect, &mem);
    if (tc.reason) {
      ASSERT_TRUE(r.err) << tc.name;
      EXPECT_TRUE(errors::IsCorrupted(r.err)) << tc.name;
      auto* e = r.err.As<ErrBatchCorrupted>();
      // Must be an ASSERT, since e is dereferenced next.
      ASSERT_NE(e, nullptr) << tc.name;
      EXPECT_EQ(e->Reason, *tc.reason) << tc.name;
      EXPECT_EQ(r.err.message(), "leveldb: batch corrupted: " + *tc.reason) << tc.name;
    } else {
      EXPECT_FALSE(r.err) << tc.name << ": " << r.err.message();
    }
    EXPECT_EQ(r.seq, tc.seq) << tc.name;
    EXPECT_EQ(r.count, tc.count) << tc.name;
    // Checked for failures as well, where the expected list is empty: this is what proves that no
    // record before the damage was applied.
    EXPECT_EQ(dump(mem), tc.applied) << tc.name;
  }
}

}  // namespace
}  // namespace leveldb

/*
 * Checks the journal format from both ends: records are written to memory, their chunk headers are
 * compared with a layout worked out separately, and the bytes are read back whole or after
 * deliberate damage. writeJournal produces the bytes, chunks parses them without the Reader, and
 * readJournal turns a full read into an Outcome that names each record, each reported drop and the
 * final error. The layout tests compare chunks with computed and hand-written positions, and the
 * damage test edits a clean journal at offsets taken from chunks. The remaining tests cover kept
 * errors, stale handles, Reset and a seeded random round trip.
 */
#include "leveldb/journal/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "leveldb/errors/errors.h"
#include "leveldb/util/crc.h"
#include "platform/endian.h"

namespace leveldb::journal {
namespace {

// ---------------------------------------------------------------------------------------
// Helpers.

// An in-memory destination; fails every write once failAfter bytes were taken.
struct MemWriter : platform::Writer, platform::Flusher {
  std::string data;
  size_t writes = 0;
  size_t flushes = 0;
  size_t failAfter = SIZE_MAX;
  // Kept as one value so that tests can ask with Is whether the Writer handed back this very
  // error.
  platform::Error failure = platform::NewError("disk full");
  platform::Result<size_t> Write(const uint8_t* p, size_t n) override {
    writes++;
    // A write that would pass the limit is refused whole and nothing is appended. With failAfter
    // equal to blockSize the first full block is taken and the second fails; a write of zero bytes
    // still succeeds at a limit of 0.
    if (data.size() + n > failAfter) return {0, failure};
    data.append(reinterpret_cast<const char*>(p), n);
    return {n, platform::Error()};
  }
  platform::Error Flush() override {
    flushes++;
    return platform::Error();
  }
};

// Plain destination without Flush.
struct PlainWriter : platform::Writer {
  std::string data;
  platform::Result<size_t> Write(const uint8_t* p, size_t n) override {
    data.append(reinterpret_cast<const char*>(p), n);
    return {n, platform::Error()};
  }
};

// An in-memory source handing out at most `step` bytes per call; `failAt` injects one read
// error when the position reaches it.
struct MemReader : platform::Reader {
  explicit MemReader(std::string d, size_t step = SIZE_MAX) : data(std::move(d)), step(step) {}
  std::string data;
  size_t pos = 0;
  size_t step;
  size_t failAt = SIZE_MAX;
  platform::Result<size_t> Read(uint8_t* p, size_t n) override {
    if (pos >= failAt) {
      // Disarmed before returning, so the next call carries on from the same position as if
      // nothing had happened.
      failAt = SIZE_MAX;
      return {0, platform::NewError("read failed")};
    }
    if (pos == data.size()) return {0, platform::ErrEOF};
    // failAt - pos cannot wrap, because the check above has returned for pos >= failAt. The term
    // stops a read exactly at the failure point, so the error arrives on a call that delivers no
    // bytes.
    size_t k = std::min({n, step, data.size() - pos, failAt - pos});
    std::memcpy(p, data.data() + pos, k);
    pos += k;
    return {k, platform::Error()};
  }
};

// Collects the reported damage as (reason, size) pairs in the order found, so a test can compare
// the whole list at once.
struct Drops : Dropper {
  std::vector<std::pair<std::string, int64_t>> got;
  void Drop(const platform::Error& err) override {
    // Relies on the Reader passing the journal's own error here, even in strict mode, where the
    // error it returns is the store's.
    auto* c = err.As<ErrCorrupted>();
    ASSERT_NE(c, nullptr) << err.message();
    got.emplace_back(c->Reason, c->Size);
  }
};

// Builds n bytes that cycle through seven characters from c: pattern('a', 9) is "abcdefgab".
// Records built from different letters differ in their first byte, which lets even a short prefix
// be matched to its record.
std::string pattern(char c, size_t n) {
  std::string s(n, c);
  for (size_t i = 0; i < n; i++) s[i] = char(c + i % 7);  // not a constant: shifts show
  return s;
}

// Writes each record with a single Write and returns the bytes after Close, which passes on the
// last, partly filled block. An empty record still gets its header, because Next reserves it
// before any data arrives.
std::string writeJournal(const std::vector<std::string>& records) {
  MemWriter out;
  Writer w(&out);
  for (const auto& r : records) {
    auto [rw, err] = w.Next();
    EXPECT_FALSE(err);
    EXPECT_EQ(rw.Write(r).value, r.size());
  }
  EXPECT_FALSE(w.Close());
  return out.data;
}

// One chunk as found in the bytes: offset is where its header starts in the whole journal, and
// length counts the payload only.
struct Chunk {
  size_t offset;
  uint8_t type;
  size_t length;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
std::ostream& operator<<(std::ostream& os, const Chunk& c) {
  // The type is cast to int because a uint8_t would be printed as a character.
  return os << "{@" << c.offset << " type " << int(c.type) << " len " << c.length << "}";
}

// Parses a journal's chunk headers without the Reader, checking every checksum and that
// block tails shorter than a header are zero.
std::vector<Chunk> chunks(const std::string& data) {
  std::vector<Chunk> out;
  size_t pos = 0;
  while (pos < data.size()) {
    // Bytes up to the end of the block, from 1 to 32768. At position 32762 it is 6, too few for a
    // header, so the tail is skipped; at 32768 a new block begins and it is 32768.
    size_t left = blockSize - pos % blockSize;
    if (left < headerSize) {
      for (size_t k = pos; k < pos + left && k < data.size(); k++) EXPECT_EQ(data[k], 0) << "tail at " << k;
      pos += left;
      continue;
    }
    const char* h = data.data() + pos;
    uint32_t sum = platform::LoadLE32(h);
    size_t len = platform::LoadLE16(h + 4);
    uint8_t type = uint8_t(h[6]);
    // The checksum covers the type byte and the payload, hence the start at byte 6 and the length
    // len + 1. A mismatch is recorded without ending the walk, so the remaining chunks are still
    // listed.
    EXPECT_EQ(sum, util::NewCRC(reinterpret_cast<const uint8_t*>(data.data()) + pos + 6, len + 1).Value());
    out.push_back({pos, type, len});
    pos += headerSize + len;
  }
  return out;
}

// What reading a journal gave: records ("r<k>" for the k-th written one, "r<k>!<error>"
// for a failed read), damage reports, and the error that ended the journal.
struct Outcome {
  std::vector<std::string> records;
  std::vector<std::pair<std::string, int64_t>> drops;
  std::string end;
};

// Reads a journal to its end and describes the result by comparing each record with those written.
// step limits how much the source gives per call, which must not change the outcome.
Outcome readJournal(const std::string& data, const std::vector<std::string>& written, bool strict, bool checksum,
                    size_t step = SIZE_MAX) {
  MemReader src(data, step);
  Drops drops;
  Reader r(&src, &drops, strict, checksum);
  Outcome out;
  // Bounds the number of Next calls so that a reader that never reports an end cannot hang the
  // test; in that case end stays empty and the comparison fails.
  for (int guard = 0; guard < 1000; guard++) {
    auto [rec, err] = r.Next();
    if (err) {
      out.end = err.Is(platform::ErrEOF) ? "EOF" : err.message();
      break;
    }
    std::string content;
    platform::Error rerr;
    for (;;) {
      uint8_t buf[1000];
      // The loop ends only on an error, since a record's normal end is itself reported as ErrEOF.
      auto [n, e] = rec.Read(buf, sizeof buf);
      content.append(reinterpret_cast<char*>(buf), n);
      if (e) {
        rerr = e;
        break;
      }
    }
    // A whole record must equal a written one; a failed one must be a prefix of one.
    const bool failed = !rerr.Is(platform::ErrEOF);
    std::string name = "?";
    // The first match wins, so the written records must be distinct for the names to mean
    // anything. A failed record that gave no bytes is a prefix of everything and would be named
    // r0.
    for (size_t k = 0; k < written.size(); k++) {
      bool prefix = written[k].compare(0, content.size(), content) == 0;
      if (prefix && (failed || written[k].size() == content.size())) {
        name = "r" + std::to_string(k);
        break;
      }
    }
    // A failed record keeps its error text in its name, so one string comparison checks both which
    // record broke and how.
    if (failed) name += "!" + rerr.message();
    out.records.push_back(name);
  }
  out.drops = drops.got;
  return out;
}

// ---------------------------------------------------------------------------------------
// Layout of written records.

// The chunks a record of size bytes becomes when its header would start at pos.
std::vector<Chunk> expectedChunks(size_t pos, size_t size) {
  std::vector<Chunk> out;
  // Fewer than seven bytes cannot hold a header, so the record moves to the next block: 32762
  // becomes 32768, while 32761 stays because a header just fits.
  if (blockSize - pos % blockSize < headerSize) pos += blockSize - pos % blockSize;
  bool first = true;
  for (;;) {
    // This is 0 at position 32761 (32768 - 32761 - 7). A non-empty record then starts with an
    // empty first chunk, and an empty record becomes a full chunk of length 0.
    size_t avail = blockSize - pos % blockSize - headerSize;
    size_t k = std::min(size, avail);
    size -= k;
    // Decided after the payload is taken, so a record that fills the block exactly ends there:
    // 32761 bytes at position 0 give one full chunk, not a first chunk followed by an empty last
    // one.
    bool last = size == 0;
    uint8_t type = first ? (last ? ChunkFull : ChunkFirst) : (last ? ChunkLast : ChunkMiddle);
    out.push_back({pos, type, k});
    pos += headerSize + k;
    if (last) return out;
    first = false;
  }
}

// Crosses each starting position with each record size, compares the written chunks with
// expectedChunks, then reads the bytes back in both modes.
TEST(Journal, RecordLayoutAtBlockOffsets) {
  // Prefix record sizes that put the record under test at these positions in a block:
  // none → 0; 93 → 100; 32754 → 32761 (exactly a header's room left); 32755 → 32762 (six
  // bytes left: zero tail); 32761 → 32768 (prefix fills the block exactly).
  const std::vector<std::optional<size_t>> prefixes = {std::nullopt, 93, 32754, 32755, 32761};
  for (auto prefix : prefixes) {
    // 32761 is the largest payload that fits one block from its start, 32762 needs one byte more,
    // and 100000 spreads over several blocks.
    for (size_t size : {size_t(0), size_t(1), size_t(32761), size_t(32762), size_t(100000)}) {
      SCOPED_TRACE("prefix " + (prefix ? std::to_string(*prefix) : "none") + " size " + std::to_string(size));
      std::vector<std::string> recs;
      if (prefix) recs.push_back(pattern('p', *prefix));
      recs.push_back(pattern('a', size));
      // A record after the one under test shows that the writer was left at the right position.
      recs.push_back("next");
      std::string data = writeJournal(recs);
      auto got = chunks(data);
      std::vector<Chunk> want;
      size_t pos = 0;
      for (const auto& r : recs) {
        auto c = expectedChunks(pos, r.size());
        want.insert(want.end(), c.begin(), c.end());
        // The next header would start right after the last payload; expectedChunks itself skips a
        // tail that is too short.
        pos = c.back().offset + headerSize + c.back().length;
      }
      EXPECT_EQ(got, want);
      // Nothing is padded at the end: the journal stops with the last record's payload.
      EXPECT_EQ(data.size(), pos);
      for (bool strict : {false, true}) {
        // With 1000 bytes per call a block arrives in many pieces, so the reader has to gather
        // them before it parses.
        for (size_t step : {SIZE_MAX, size_t(1000)}) {
          Outcome o = readJournal(data, recs, strict, true, step);
          std::vector<std::string> all;
          for (size_t k = 0; k < recs.size(); k++) all.push_back("r" + std::to_string(k));
          EXPECT_EQ(o.records, all);
          EXPECT_TRUE(o.drops.empty());
          EXPECT_EQ(o.end, "EOF");
        }
      }
    }
  }
}

// States offsets as plain numbers rather than taking them from expectedChunks, so a mistake shared
// by that model and the Writer would show here. For 100000 bytes, three blocks take 32761 each,
// 98283 in all, and 1717 remain for the last chunk.
TEST(Journal, LayoutExamples) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<Chunk> want;
  } cases[] = {
      {"empty record", {""}, {{0, ChunkFull, 0}}},
      {"record fills a block exactly", {pattern('a', 32761), "x"}, {{0, ChunkFull, 32761}, {32768, ChunkFull, 1}}},
      {"100000 bytes at a block start",
       {pattern('a', 100000)},
       {{0, ChunkFirst, 32761}, {32768, ChunkMiddle, 32761}, {65536, ChunkMiddle, 32761}, {98304, ChunkLast, 1717}}},
      {"seven bytes left: an empty first chunk",
       {pattern('a', 32754), "xy"},
       {{0, ChunkFull, 32754}, {32761, ChunkFirst, 0}, {32768, ChunkLast, 2}}},
      {"seven bytes left, empty record", {pattern('a', 32754), ""}, {{0, ChunkFull, 32754}, {32761, ChunkFull, 0}}},
      {"six bytes left: zero tail", {pattern('a', 32755), "xy"}, {{0, ChunkFull, 32755}, {32768, ChunkFull, 2}}},
  };
  for (const auto& c : cases) {
    std::string data = writeJournal(c.records);
    EXPECT_EQ(chunks(data), c.want) << c.name;
    // Read strictly, so damage other than an orphan chunk would give an end other than EOF.
    Outcome o = readJournal(data, c.records, true, true);
    EXPECT_EQ(o.records.size(), c.records.size()) << c.name;
    EXPECT_EQ(o.end, "EOF") << c.name;
  }
}

// ---------------------------------------------------------------------------------------
// Damage.

// r0 10 bytes; r1 50000 bytes (block 0 → 1); r2 20 bytes; r3 40000 bytes (block 1 → 2);
// r4 5 bytes.
const std::vector<std::string>& damageRecords() {
  // The chunks start at 0, 17, 32768, 50031, 50058, 65536 and 90072. r1 puts 32744 bytes in block
  // 0 and 17256 in block 1; r3 puts 15471 in block 1 and 24529 in block 2.
  static const std::vector<std::string> recs = {pattern('a', 10), pattern('b', 50000), pattern('c', 20),
                                                pattern('d', 40000), pattern('e', 5)};
  return recs;
}

// Gives chunk c another type, with a matching checksum: the journal stays sound chunk by
// chunk and only the sequence of types is wrong.
void retype(std::string& d, const Chunk& c, uint8_t type) {
  // The type must be stored before the checksum is computed, because the checksum covers it.
  d[c.offset + 6] = char(type);
  platform::PutLE32(d.data() + c.offset,
                    util::NewCRC(reinterpret_cast<const uint8_t*>(d.data()) + c.offset + 6, c.length + 1).Value());
}

struct Damage {
  const char* name;
  // Edits a copy of the clean journal; the chunk list gives the offsets as they were before the
  // edit.
  std::function<void(std::string&, const std::vector<Chunk>&)> apply;
  // Whether the Reader verifies checksums. When it does not, a flipped payload bit goes through
  // and the record matches nothing written, which readJournal names "?".
  bool checksum;
  Outcome lenient;  // strict = false
  Outcome strict;
};

// Applies each kind of damage to a fresh copy of one clean journal and compares records, drops and
// final error, both when the Reader skips damage and when it stops at it.
TEST(Journal, Damage) {
  const auto& recs = damageRecords();
  const std::string clean = writeJournal(recs);
  const auto layout = chunks(clean);
  // Chunk index: 0 r0 Full, 1 r1 First, 2 r1 Last, 3 r2 Full, 4 r3 First, 5 r3 Last, 6 r4 Full.
  ASSERT_EQ(layout.size(), 7u);
  // r2 starts 17263 bytes into block 1, so 32768 - 17263 = 15505 bytes are dropped. They include
  // r3's first chunk, which is why r3's last chunk then turns up as an orphan in the lenient
  // results.
  const int64_t rest1AtR2 = int64_t(blockSize - layout[3].offset % blockSize);  // block 1 from r2 on
  const int64_t orphanR3 = int64_t(layout[5].length + headerSize);
  // r1's last chunk opens block 1, so this is the whole 32768 bytes: damage there also costs r2
  // and the start of r3.
  const int64_t afterR1First = int64_t(blockSize - layout[2].offset % blockSize);
  const int64_t r0Chunk = int64_t(layout[0].length + headerSize);
  // Both chunks of r3 with their headers, 40000 + 14 = 40014 bytes: the size reported when r4
  // begins before r3 has ended.
  const int64_t r3Chunks = int64_t(layout[4].length + layout[5].length + 2 * headerSize);
  const std::string corruptPrefix = "leveldb/journal: block/chunk corrupted: ";
  // Builds the expected text of the strict error. The store error carries no file here, and its
  // message is expected to equal that of the journal error inside it.
  auto corrupt = [&](const std::string& reason, int64_t n) {
    return corruptPrefix + reason + " (" + std::to_string(n) + " bytes)";
  };

  // Lenient results lose only the records touched by the dropped bytes, while strict ones stop at
  // the first damage. The journal that starts with a record's tail gives the same result in both
  // modes, because an orphan chunk is skipped even when strict; its size is 50000 - 32744 + 7 =
  // 17263. Overflowing r4's length drops just 12 bytes, since the last block holds nothing after
  // r4. A missing part reports 0 bytes because there was nothing to drop.
  Damage cases[] = {
      {"zero header at a record start",
       [](std::string& d, const std::vector<Chunk>& l) { std::memset(d.data() + l[3].offset, 0, headerSize); },
       true,
       {{"r0", "r1", "r4"}, {{"zero header", rest1AtR2}, {"orphan chunk", orphanR3}}, "EOF"},
       {{"r0", "r1"}, {{"zero header", rest1AtR2}}, corrupt("zero header", rest1AtR2)}},
      {"invalid chunk type",
       [](std::string& d, const std::vector<Chunk>& l) { d[l[3].offset + 6] = 9; },
       true,
       {{"r0", "r1", "r4"}, {{"invalid chunk type 0x9", rest1AtR2}, {"orphan chunk", orphanR3}}, "EOF"},
       {{"r0", "r1"}, {{"invalid chunk type 0x9", rest1AtR2}}, corrupt("invalid chunk type 0x9", rest1AtR2)}},
      {"type zero with a checksum",
       [](std::string& d, const std::vector<Chunk>& l) { d[l[3].offset + 6] = 0; },
       false,
       {{"r0", "r1", "r4"}, {{"invalid chunk type 0x0", rest1AtR2}, {"orphan chunk", orphanR3}}, "EOF"},
       {{"r0", "r1"}, {{"invalid chunk type 0x0", rest1AtR2}}, corrupt("invalid chunk type 0x0", rest1AtR2)}},
      {"length overflows the block",
       [](std::string& d, const std::vector<Chunk>& l) { d[l[6].offset + 4] = d[l[6].offset + 5] = char(0xff); },
       true,
       {{"r0", "r1", "r2", "r3"}, {{"chunk length overflows block", 12}}, "EOF"},
       {{"r0", "r1", "r2", "r3"}, {{"chunk length overflows block", 12}}, corrupt("chunk length overflows block", 12)}},
      {"checksum mismatch at a record start",
       [](std::string& d, const std::vector<Chunk>& l) { d[l[3].offset + headerSize + 3] ^= 1; },
       true,
       {{"r0", "r1", "r4"}, {{"checksum mismatch", rest1AtR2}, {"orphan chunk", orphanR3}}, "EOF"},
       {{"r0", "r1"}, {{"checksum mismatch", rest1AtR2}}, corrupt("checksum mismatch", rest1AtR2)}},
      {"flipped bit unnoticed without checksums",
       [](std::string& d, const std::vector<Chunk>& l) { d[l[3].offset + headerSize + 3] ^= 1; },
       false,
       {{"r0", "r1", "?", "r3", "r4"}, {}, "EOF"},
       {{"r0", "r1", "?", "r3", "r4"}, {}, "EOF"}},
      {"checksum mismatch inside a record",
       [](std::string& d, const std::vector<Chunk>& l) { d[l[2].offset + headerSize + 100] ^= 0x40; },
       true,
       {{"r0", "r1!unexpected EOF", "r4"}, {{"checksum mismatch", afterR1First}, {"orphan chunk", orphanR3}}, "EOF"},
       {{"r0", "r1!" + corrupt("checksum mismatch", afterR1First)},
        {{"checksum mismatch", afterR1First}},
        corrupt("checksum mismatch", afterR1First)}},
      {"journal ends at a block boundary inside a record",
       [](std::string& d, const std::vector<Chunk>&) { d.resize(2 * blockSize); },
       true,
       {{"r0", "r1", "r2", "r3!unexpected EOF"}, {{"missing chunk part", 0}}, "EOF"},
       {{"r0", "r1", "r2", "r3!" + corrupt("missing chunk part", 0)},
        {{"missing chunk part", 0}},
        corrupt("missing chunk part", 0)}},
      {"journal ends inside a header of a continuing record",
       [](std::string& d, const std::vector<Chunk>&) { d.resize(2 * blockSize + 3); },
       true,
       {{"r0", "r1", "r2", "r3!unexpected EOF"}, {{"missing chunk part", 0}}, "EOF"},
       {{"r0", "r1", "r2", "r3!" + corrupt("missing chunk part", 0)},
        {{"missing chunk part", 0}},
        corrupt("missing chunk part", 0)}},
      {"journal ends inside a header at a record start",
       [](std::string& d, const std::vector<Chunk>& l) { d.resize(l[6].offset + 3); },
       true,
       {{"r0", "r1", "r2", "r3"}, {}, "EOF"},
       {{"r0", "r1", "r2", "r3"}, {}, "EOF"}},
      {"journal starts with the tail of a record",
       [](std::string& d, const std::vector<Chunk>&) { d.erase(0, blockSize); },
       true,
       {{"r2", "r3", "r4"}, {{"orphan chunk", int64_t(50000 - 32744 + headerSize)}}, "EOF"},
       {{"r2", "r3", "r4"}, {{"orphan chunk", int64_t(50000 - 32744 + headerSize)}}, "EOF"}},
      // A record cut short by the start of another: the cut record fails, the next one is
      // read whole from the chunk that interrupted it.
      {"first chunk inside a record",
       [](std::string& d, const std::vector<Chunk>& l) { retype(d, l[0], ChunkFirst); },
       true,
       {{"r0!unexpected EOF", "r1", "r2", "r3", "r4"}, {{"partial record without end", r0Chunk}}, "EOF"},
       {{"r0!" + corrupt("partial record without end", r0Chunk)},
        {{"partial record without end", r0Chunk}},
        corrupt("partial record without end", r0Chunk)}},
      {"full chunk inside a record spanning blocks",
       [](std::string& d, const std::vector<Chunk>& l) { retype(d, l[5], ChunkMiddle); },
       true,
       {{"r0", "r1", "r2", "r3!unexpected EOF", "r4"}, {{"partial record without end", r3Chunks}}, "EOF"},
       {{"r0", "r1", "r2", "r3!" + corrupt("partial record without end", r3Chunks)},
        {{"partial record without end", r3Chunks}},
        corrupt("partial record without end", r3Chunks)}},
      {"zeroed block",
       [](std::string& d, const std::vector<Chunk>&) { std::memset(d.data() + blockSize, 0, blockSize); },
       true,
       {{"r0", "r1!unexpected EOF", "r4"},
        {{"zero header", int64_t(blockSize)}, {"orphan chunk", orphanR3}},
        "EOF"},
       {{"r0", "r1!" + corrupt("zero header", blockSize)},
        {{"zero header", int64_t(blockSize)}},
        corrupt("zero header", blockSize)}},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so its damage cannot reach the next one.
    std::string data = clean;
    c.apply(data, layout);
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (strict ? " (strict)" : " (lenient)"));
      Outcome got = readJournal(data, recs, strict, c.checksum);
      const Outcome& want = strict ? c.strict : c.lenient;
      EXPECT_EQ(got.records, want.records);
      EXPECT_EQ(got.drops, want.drops);
      EXPECT_EQ(got.end, want.end);
    }
  }
}

// In strict mode the journal error comes wrapped in a store error, and both can be found through
// the same value. It is repeated until Reset.
TEST(Journal, StrictErrorIsStoreCorruptionAndSticky) {
  std::string data = writeJournal({"a", "b"});
  data[headerSize] ^= 1;  // payload of the first record
  MemReader src(data);
  auto rp = NewReader(&src, nullptr, true, true);
  Reader& r = *rp;
  auto [rec, err] = r.Next();
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::IsCorrupted(err));
  auto* se = err.As<errors::ErrCorrupted>();
  ASSERT_NE(se, nullptr);
  EXPECT_TRUE(se->Fd.Zero());
  auto* je = err.As<ErrCorrupted>();
  ASSERT_NE(je, nullptr);
  EXPECT_EQ(je->Reason, "checksum mismatch");
  // Everything left in the block is counted, not just the bad chunk: two one-byte records take 8
  // bytes each, so 16 are reported.
  EXPECT_EQ(je->Size, int64_t(data.size()));
  EXPECT_EQ(r.Next().err, err);  // the same error again

  // Reset clears it.
  std::string good = writeJournal({"ok"});
  MemReader src2(good);
  // The same Reader continues on a new source; without this call it would go on returning the kept
  // error.
  r.Reset(&src2, nullptr, true, true);
  auto next = r.Next();
  ASSERT_FALSE(next.err);
  auto b = next.value.ReadByte();
  EXPECT_EQ(b.value, 'o');
  EXPECT_EQ(next.value.ReadByte().value, 'k');
  EXPECT_TRUE(next.value.ReadByte().err.Is(platform::ErrEOF));
  // The end of the journal is kept as well, so asking again gives the same answer.
  EXPECT_TRUE(r.Next().err.Is(platform::ErrEOF));
  EXPECT_TRUE(r.Next().err.Is(platform::ErrEOF));
}

// A source error ends the record being read but not the journal: the record reader repeats it,
// while the Reader's next Next goes back to the source.
TEST(Journal, ReadErrorsAreNotKept) {
  std::string data = writeJournal({"first", pattern('x', 40000)});
  MemReader src(data);
  src.failAt = blockSize;  // the second block's read fails once
  Reader r(&src, nullptr, true, true);
  auto a = r.Next();
  ASSERT_FALSE(a.err);
  uint8_t buf[10];
  EXPECT_EQ(a.value.Read(buf, sizeof buf).value, 5u);
  auto b = r.Next();
  ASSERT_FALSE(b.err);
  // Larger than the 40000-byte record, so ReadFull can stop only at the error and not because the
  // buffer is full.
  std::vector<uint8_t> big(50000);
  auto got = platform::ReadFull(b.value, big.data(), big.size());
  EXPECT_EQ(got.err.message(), "read failed");  // kept by the record reader
  EXPECT_EQ(b.value.Read(buf, 1).err.message(), "read failed");
  // The journal reader did not keep it: the next record start is looked for again.
  // The rest of the record is an orphan in the next block, and then the journal ends.
  auto c = r.Next();
  // The end is reached even in strict mode, because the leftover last chunk is an orphan and
  // orphans are skipped there too.
  EXPECT_TRUE(c.err.Is(platform::ErrEOF)) << c.err.message();
}

// Each Next raises the sequence number of its Reader or Writer, and a handle that holds an older
// number is refused.
TEST(Journal, StaleReaderAndWriter) {
  std::string data = writeJournal({"one", "two"});
  MemReader src(data);
  Reader r(&src, nullptr, false, true);
  auto a = r.Next();
  ASSERT_FALSE(a.err);
  auto b = r.Next();
  ASSERT_FALSE(b.err);
  uint8_t buf[4];
  EXPECT_EQ(a.value.Read(buf, 4).err.message(), "leveldb/journal: stale reader");
  EXPECT_TRUE(a.value.ReadByte().err.Is(ErrStaleReader));
  EXPECT_EQ(b.value.Read(buf, 4).value, 3u);
  // A default-constructed record reader has no Reader behind it and fails in the same way instead
  // of following a null pointer.
  RecordReader unset;
  EXPECT_TRUE(unset.Read(buf, 1).err.Is(ErrStaleReader));

  MemWriter out;
  Writer w(&out);
  auto w1 = w.Next();
  auto w2 = w.Next();
  EXPECT_EQ(w1.value.Write("x").err.message(), "leveldb/journal: stale writer");
  EXPECT_FALSE(w2.value.Write("y").err);
  ASSERT_FALSE(w.Flush());
  // Flush closes the open record, so its writer is stale even though no other record was started.
  EXPECT_TRUE(w2.value.Write("z").err.Is(ErrStaleWriter));
}

TEST(Journal, WriterFlushCloseReset) {
  MemWriter out;
  auto wp = NewWriter(&out);
  Writer& w = *wp;
  auto rec = w.Next();
  ASSERT_FALSE(rec.value.Write("hello").err);
  auto rec2 = w.Next();  // closes the first record but passes nothing on
  EXPECT_EQ(out.data.size(), 0u);
  ASSERT_FALSE(rec2.value.Write("world").err);
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(out.flushes, 1u);
  // Two headers and two five-byte payloads: 14 + 10 = 24 bytes.
  EXPECT_EQ(out.data.size(), 2 * headerSize + 10);
  ASSERT_FALSE(w.Flush());  // nothing new: no bytes, one more flush of the destination
  EXPECT_EQ(out.data.size(), 2 * headerSize + 10);
  EXPECT_EQ(out.flushes, 2u);
  ASSERT_FALSE(w.Close());
  // Close keeps ErrClosedWriter as the Writer's error, so later calls fail without touching the
  // destination.
  EXPECT_TRUE(w.Next().err.Is(ErrClosedWriter));
  EXPECT_EQ(w.Flush().message(), "leveldb/journal: closed Writer");
  EXPECT_TRUE(w.Close().Is(ErrClosedWriter));

  // Reset after Close starts afresh on a new destination (no flusher here).
  PlainWriter plain;
  // The kept closed error is cleared and not returned, because Reset finishes the old destination
  // only when no error is held.
  ASSERT_FALSE(w.Reset(&plain));
  auto r3 = w.Next();
  ASSERT_FALSE(r3.err);
  ASSERT_FALSE(r3.value.Write("again").err);
  ASSERT_FALSE(w.Flush());
  Outcome o = readJournal(plain.data, {"again"}, true, true);
  EXPECT_EQ(o.records, std::vector<std::string>{"r0"});
  // Reset with an open record finishes it on the old destination.
  PlainWriter other;
  auto r4 = w.Next();
  ASSERT_FALSE(r4.value.Write("tail").err);
  ASSERT_FALSE(w.Reset(&other));
  EXPECT_EQ(readJournal(plain.data, {"again", "tail"}, true, true).records,
            (std::vector<std::string>{"r0", "r1"}));
  EXPECT_TRUE(other.data.empty());
  // Neither Close nor Reset calls the destination's flusher, so the count is still that of the two
  // successful Flush calls.
  EXPECT_EQ(out.flushes, 2u);
}

TEST(Journal, WriterKeepsDestinationErrors) {
  struct Case {
    const char* name;
    // Bytes the destination takes before it fails. A 100-byte record stays in the buffer until
    // Flush, 40000 bytes push one block out during Write, and 70000 bytes push out two, of which
    // the second is refused.
    size_t failAfter;
    size_t recordSize;
    bool failsInWrite;  // the failure shows in the record's Write (a full block went out)
  } cases[] = {
      {"failure at flush", 0, 100, false},
      {"failure when a block fills", 0, 40000, true},
      {"failure at the second block", blockSize, 70000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemWriter out;
    out.failAfter = c.failAfter;
    Writer w(&out);
    auto rec = w.Next();
    auto werr = rec.value.Write(pattern('a', c.recordSize)).err;
    EXPECT_EQ(bool(werr), c.failsInWrite);
    platform::Error ferr = w.Flush();
    EXPECT_TRUE(ferr.Is(out.failure));
    EXPECT_TRUE(w.Next().err.Is(out.failure));
    EXPECT_TRUE(w.Close().Is(out.failure));
    EXPECT_TRUE(w.Flush().Is(out.failure));
    // Reset returns nothing for an error already kept, and clears it.
    PlainWriter fresh;
    // The error was already returned by the calls above, so Reset does not report it again.
    EXPECT_FALSE(w.Reset(&fresh));
    auto ok = w.Next();
    ASSERT_FALSE(ok.err);
    ASSERT_FALSE(w.Flush());
  }
  // An error met while Reset finishes the old destination is returned by Reset.
  MemWriter out;
  out.failAfter = 0;
  Writer w(&out);
  auto rec = w.Next();
  ASSERT_FALSE(rec.value.Write("x").err);
  PlainWriter fresh;
  // Here the failure first happens inside Reset, as it writes out the buffered record, so this
  // return value is the only place the caller learns of it.
  EXPECT_TRUE(w.Reset(&fresh).Is(out.failure));
  auto again = w.Next();
  EXPECT_FALSE(again.err);
}

TEST(Journal, RandomRecordsRoundTrip) {
  // A fixed seed gives the same records and pieces on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::vector<std::string> recs;
  for (int k = 0; k < 300; k++) {
    // About one record in four may reach 69999 bytes and cross blocks; the others stay under 300,
    // so many share a block.
    size_t size = rng() % 4 == 0 ? rng() % 70000 : rng() % 300;
    recs.push_back(std::to_string(k) + "." + pattern(char('a' + k % 20), size));  // all distinct
  }
  MemWriter out;
  Writer w(&out);
  for (size_t k = 0; k < recs.size(); k++) {
    auto rec = w.Next();
    // Write each record in a few uneven pieces, flushing now and then.
    size_t at = 0;
    while (at < recs[k].size()) {
      // Pieces of 1 to 5000 bytes make block boundaries fall inside a Write as well as between
      // two.
      size_t piece = std::min<size_t>(recs[k].size() - at, 1 + rng() % 5000);
      ASSERT_FALSE(rec.value.Write(std::string_view(recs[k]).substr(at, piece)).err);
      at += piece;
    }
    // Flushing is done only after the record is complete, because it makes rec stale. The next
    // record then continues in a block already partly passed on, and only its new bytes may be
    // sent.
    if (k % 17 == 0) {
      ASSERT_FALSE(w.Flush());
    }
  }
  ASSERT_FALSE(w.Close());
  chunks(out.data);  // every checksum and tail checked
  // The 300 records stay well below readJournal's limit of 1000 calls to Next.
  Outcome o = readJournal(out.data, recs, true, true, 3000);
  ASSERT_EQ(o.records.size(), recs.size());
  for (size_t k = 0; k < recs.size(); k++) EXPECT_EQ(o.records[k], "r" + std::to_string(k));
  EXPECT_EQ(o.end, "EOF");
}

}  // namespace
}  // namespace leveldb::journal

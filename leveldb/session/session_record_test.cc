/*
 * Checks the byte format of sessionRecord in both directions, and the rule that a faulty record
 * merges nothing. Small builders put manifest bytes together from varints and length-prefixed
 * strings, so expected bytes and damaged inputs do not depend on the encoder being tested. The
 * table-driven tests decode such bytes into a fresh record, then compare the whole record, or the
 * field and reason of the error. The round trip and writer tests compare encodings with each
 * other, and the death test covers values that encoding must stop on. An Error converts to true
 * when it holds a failure, so ASSERT_FALSE around decode or encode means success.
 */
#include "leveldb/session/session_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "leveldb/errors/errors.h"
#include "platform/varint.h"

namespace leveldb {
namespace {

// Still a legal varint: ten bytes, the last one 01. As a length it is a huge claim, and as a
// signed number it is -1, so it gets past the varint reader and exercises the checks behind it.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Byte builders: a uvarint, and a length-prefixed byte string.
std::string u(uint64_t v) {
  // PutUvarint returns the number of bytes it used, and only that prefix of buf becomes the
  // string: 300 gives the two bytes AC 02.
  char buf[platform::kMaxVarintLen64];
  return std::string(buf, platform::PutUvarint(buf, v));
}
// The length is right by construction. Cases that need a false length write u(n) and the bytes
// separately, as in u(5) + "ab".
std::string b(std::string_view s) { return u(s.size()) + std::string(s); }

// The result is the user key plus an 8-byte trailer, so ik("k1", 7) is 10 bytes long.
internalKey ik(std::string_view ukey, uint64_t seq) { return makeInternalKey({}, ukey, seq, keyTypeValue); }

// Serves as the valid part of damaged records, so that the fault lands on the field after it or on
// the length claimed for it.
const std::string kIK = std::string(ik("k", 1).bytes());  // a well-formed 9-byte internal key
const std::string kOverflow(10, '\xff');                   // ten bytes, all continuing
// Nine bytes of 7 bits fill 63 bits, which leaves the tenth byte room for one more. Its value 2
// would set bit 64, so this varint ends properly yet is too large, unlike kOverflow, which does
// not end within ten bytes.
const std::string kTenthTooBig = std::string(9, '\xff') + "\x02";  // ten bytes, 65 bits

std::string hex(std::string_view s) {
  std::string out;
  // The bytes must be unsigned: where char is signed, FF would be -1, and c >> 4 would index
  // before the start of digits.
  for (unsigned char c : s) {
    static const char digits[] = "0123456789ABCDEF";
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string encoded(const sessionRecord& r) {
  // encode appends to its target, so a fresh string is what makes the result this record's bytes
  // alone.
  std::string out;
  r.encode(&out);
  return out;
}

TEST(SessionRecord, EncodesKnownBytes) {
  sessionRecord cmp;
  cmp.setComparer("x");
  EXPECT_EQ(hex(encoded(cmp)), "01 01 78");

  sessionRecord add;
  add.addTable(2, 5, 300, ik("k1", 7), ik("k2", 8));
  // Tag 7, level 2, file 5, then size 300 as AC 02: the low seven bits, 44, with the continuation
  // bit set, followed by 2 for 2 * 128.
  EXPECT_EQ(encoded(add), "\x07\x02\x05\xAC\x02" + b(ik("k1", 7).bytes()) + b(ik("k2", 8).bytes()));

  // Fields come out in tag order whatever the order they were set in; each list keeps its
  // own order; the previous journal number is never written.
  sessionRecord all;
  all.addTable(1, 20, 100, ik("a", 1), ik("b", 2));
  all.delTable(3, 9);
  all.addCompPtr(4, ik("c", 3));
  all.setPrevJournalNum(6);
  all.setSeqNum(1000);
  all.setNextFileNum(21);
  all.setJournalNum(19);
  all.setComparer("leveldb.BytewiseComparator");
  all.delTable(0, 8);
  // Deleted tables stay in call order, level 3 file 9 before level 0 file 8, and are not sorted.
  // The u(9) here is that file number, not tag 9: the previous journal number 6 appears nowhere.
  EXPECT_EQ(hex(encoded(all)), hex(u(1) + b("leveldb.BytewiseComparator") + u(2) + u(19) + u(3) + u(21) + u(4) +
                                   u(1000) + u(5) + u(4) + b(ik("c", 3).bytes()) + u(6) + u(3) + u(9) + u(6) + u(0) +
                                   u(8) + u(7) + u(1) + u(20) + u(100) + b(ik("a", 1).bytes()) +
                                   b(ik("b", 2).bytes())));

  EXPECT_EQ(encoded(sessionRecord{}), "");
}

TEST(SessionRecord, OperationsKeepBits) {
  sessionRecord r;
  for (int bit : {recComparer, recJournalNum, recNextFileNum, recSeqNum, recCompPtr, recDelTable, recAddTable,
                  recPrevJournalNum})
    EXPECT_FALSE(r.has(bit)) << bit;
  r.setComparer("c");
  r.setJournalNum(1);
  r.setNextFileNum(2);
  r.setSeqNum(3);
  r.setPrevJournalNum(4);
  r.addCompPtr(0, ik("a", 1));
  r.delTable(0, 5);
  r.addTable(0, 6, 7, ik("a", 1), ik("b", 1));
  // Bits 1 to 7 and bit 9 are set. Bits 0 and 8 stay clear because no field has those tags.
  EXPECT_EQ(r.hasRec, 0b1011111110u);

  // The resets clear bits 5, 6 and 7 one by one, which takes the mask from 0b1011111110 to
  // 0b1000011110.
  r.resetCompPtrs();
  EXPECT_FALSE(r.has(recCompPtr));
  EXPECT_TRUE(r.compPtrs.empty());
  r.resetDeletedTables();
  EXPECT_FALSE(r.has(recDelTable));
  EXPECT_TRUE(r.deletedTables.empty());
  r.resetAddedTables();
  EXPECT_FALSE(r.has(recAddTable));
  EXPECT_TRUE(r.addedTables.empty());
  // The scalars are untouched by the list resets.
  EXPECT_EQ(r.hasRec, 0b1000011110u);
  EXPECT_EQ(r.seqNum, 3u);
}

TEST(SessionRecord, RoundTrip) {
  sessionRecord r;
  // The explicit length 8 keeps the zero byte and what follows it. Without it the string would end
  // after "odd", and the test would not show that names are copied by length.
  r.setComparer(std::string("odd\0name", 8));
  r.setJournalNum(kI64Max);
  // Zero is also the default, so only the bit in hasRec tells this present field from an absent
  // one. It has to survive the round trip.
  r.setNextFileNum(0);
  r.setSeqNum(maxSequence);
  r.addCompPtr(recMaxLevel, ik(std::string(300, 'p'), 5));  // a two-byte length
  r.addCompPtr(0, internalKey(std::string(8, '\0')));        // a key that is only a trailer
  r.delTable(6, kI64Max);
  r.delTable(1, 0);
  // Sizes run from 1 to 2^39, so their varints take from one to six bytes, and levels repeat from
  // 0 to 6 to show that the list is kept in insertion order, not grouped by level.
  for (int i = 0; i < 40; i++) r.addTable(i % 7, 100 + i, int64_t(1) << i, ik("min", i), ik("max", i));

  std::string bytes = encoded(r);
  sessionRecord got;
  ASSERT_FALSE(got.decode(bytes));
  // The defaulted comparison includes hasRec, so a lost or extra presence bit fails here even when
  // the values agree.
  EXPECT_EQ(got, r);
  EXPECT_EQ(encoded(got), bytes);
}

TEST(SessionRecord, DecodesValidRecords) {
  // Builds the expected record through the setters, which keep hasRec right. Filling the fields
  // directly would leave the bits clear and the comparison would fail.
  auto make = [](const std::function<void(sessionRecord&)>& f) {
    sessionRecord r;
    f(r);
    return r;
  };
  // In the unknown-tag case 0, 8, 10 and the largest value are each taken as a tag without
  // payload, and decoding resumes at tag 2 with value 7. In the nine-byte case eight 80 bytes
  // supply 56 zero bits, so the final 01 lands on bit 56.
  struct Case {
    const char* name;
    std::string data;
    sessionRecord want;
  } cases[] = {
      {"empty record", "", sessionRecord{}},
      {"comparer", "\x01\x01x", make([](auto& r) { r.setComparer("x"); })},
      {"empty comparer name", u(1) + b(""), make([](auto& r) { r.setComparer(""); })},
      {"largest file number", u(3) + u(kI64Max), make([](auto& r) { r.setNextFileNum(kI64Max); })},
      {"largest sequence number", u(4) + u(maxSequence), make([](auto& r) { r.setSeqNum(maxSequence); })},
      {"highest level", u(6) + u(recMaxLevel) + u(3), make([](auto& r) { r.delTable(recMaxLevel, 3); })},
      {"key of exactly a trailer", u(5) + u(2) + b(std::string(8, 'z')),
       make([](auto& r) { r.addCompPtr(2, internalKey(std::string(8, 'z'))); })},
      {"previous journal number", u(9) + u(4), make([](auto& r) { r.setPrevJournalNum(4); })},
      {"unknown tags are passed over", u(0) + u(8) + u(10) + u(kU64Max) + u(2) + u(7),
       make([](auto& r) { r.setJournalNum(7); })},
      {"the last value of a field wins", u(2) + u(1) + u(2) + u(9), make([](auto& r) { r.setJournalNum(9); })},
      {"a nine-byte varint", u(2) + std::string(8, '\x80') + "\x01",
       make([](auto& r) { r.setJournalNum(int64_t(1) << 56); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessionRecord r;
    platform::Error err = r.decode(c.data);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(r, c.want);
  }
}

TEST(SessionRecord, DecodeFailures) {
  // Fits in 64 bits, so the varint reader accepts it and the refusal must come from the range
  // check of the field. For a level that check reports "invalid level", not "invalid negative
  // value".
  const std::string neg = u(uint64_t(1) << 63);  // the smallest negative signed value
  // Level 2, file 5, size 300, all valid, so whatever is appended is read as the smallest key and
  // then the largest.
  const std::string at = u(7) + u(2) + u(5) + u(300);  // an added table up to its keys
  // The expected field is the part being read when the fault shows, not just the tag: a table cut
  // after its level blames "add-table.num". The last case holds journal number 3 and deleted table
  // 2 of level 1, both complete, before a bare tag 7.
  struct Case {
    std::string data;
    const char* field;
    const char* reason;
  } cases[] = {
      {"\x80", "field-header", "short read"},
      {kOverflow, "field-header", "binary: varint overflows a 64-bit integer"},
      {kTenthTooBig, "field-header", "binary: varint overflows a 64-bit integer"},

      {u(1), "comparer", "short read"},
      {u(1) + u(5) + "ab", "comparer", "short read"},
      {u(1) + u(kU64Max), "comparer", "short read"},  // a huge claim is not allocated
      {u(1) + kOverflow, "comparer", "binary: varint overflows a 64-bit integer"},

      {"\x02", "journal-num", "short read"},
      {u(1) + b("x") + "\x02", "journal-num", "short read"},
      {u(2) + "\x80\x80", "journal-num", "short read"},
      {u(2) + kOverflow, "journal-num", "binary: varint overflows a 64-bit integer"},
      {u(2) + neg, "journal-num", "invalid negative value"},

      {u(3), "next-file-num", "short read"},
      {u(3) + u(kU64Max), "next-file-num", "invalid negative value"},
      {u(3) + kTenthTooBig, "next-file-num", "binary: varint overflows a 64-bit integer"},

      {u(4) + "\x81", "seq-num", "short read"},
      {u(4) + kOverflow, "seq-num", "binary: varint overflows a 64-bit integer"},
      {u(4) + u(maxSequence + 1), "seq-num", "invalid sequence number"},
      {u(4) + u(kU64Max), "seq-num", "invalid sequence number"},

      {u(5), "comp-ptr.level", "short read"},
      {u(5) + kOverflow, "comp-ptr.level", "binary: varint overflows a 64-bit integer"},
      {u(5) + u(recMaxLevel + 1), "comp-ptr.level", "invalid level"},
      {u(5) + neg, "comp-ptr.level", "invalid level"},
      {u(5) + u(0), "comp-ptr.ikey", "short read"},
      {u(5) + u(0) + u(20) + kIK, "comp-ptr.ikey", "short read"},
      {u(5) + u(0) + u(kU64Max), "comp-ptr.ikey", "short read"},
      {u(5) + u(0) + kOverflow, "comp-ptr.ikey", "binary: varint overflows a 64-bit integer"},
      {u(5) + u(0) + b("1234567"), "comp-ptr.ikey", "invalid internal key"},
      {u(5) + u(0) + b(""), "comp-ptr.ikey", "invalid internal key"},

      {u(6), "del-table.level", "short read"},
      {u(6) + u(200), "del-table.level", "invalid level"},
      {u(6) + u(1), "del-table.num", "short read"},
      {u(6) + u(1) + neg, "del-table.num", "invalid negative value"},
      {u(6) + u(1) + kOverflow, "del-table.num", "binary: varint overflows a 64-bit integer"},

      {u(7), "add-table.level", "short read"},
      {u(7) + u(recMaxLevel + 1), "add-table.level", "invalid level"},
      {u(7) + u(2), "add-table.num", "short read"},
      {u(7) + u(2) + neg, "add-table.num", "invalid negative value"},
      {u(7) + u(2) + u(5), "add-table.size", "short read"},
      {u(7) + u(2) + u(5) + neg, "add-table.size", "invalid negative value"},
      {u(7) + u(2) + u(5) + kOverflow, "add-table.size", "binary: varint overflows a 64-bit integer"},
      {at, "add-table.imin", "short read"},
      {at + u(9) + "k", "add-table.imin", "short read"},
      {at + b("short"), "add-table.imin", "invalid internal key"},
      {at + b(kIK), "add-table.imax", "short read"},
      {at + b(kIK) + u(100) + kIK, "add-table.imax", "short read"},
      {at + b(kIK) + b("1234567"), "add-table.imax", "invalid internal key"},

      {u(9), "prev-journal-num", "short read"},
      {u(9) + neg, "prev-journal-num", "invalid negative value"},
      {u(9) + kOverflow, "prev-journal-num", "binary: varint overflows a 64-bit integer"},

      // A fault after complete fields still fails the record.
      {u(2) + u(3) + u(6) + u(1) + u(2) + u(7), "add-table.level", "short read"},
  };
  for (const auto& c : cases) {
    // The inputs are mostly unprintable bytes, so a failing case is identified by its hex dump.
    SCOPED_TRACE(hex(c.data));
    sessionRecord r;
    platform::Error err = r.decode(c.data);
    ASSERT_TRUE(err);
    ASSERT_TRUE(errors::IsCorrupted(err));
    // Looks through the outer ErrCorrupted, which IsCorrupted has just confirmed, to the inner
    // error that carries the field and reason.
    auto* mc = err.As<ErrManifestCorrupted>();
    ASSERT_NE(mc, nullptr) << err.message();
    EXPECT_EQ(mc->Field, c.field);
    EXPECT_EQ(mc->Reason, c.reason);
    // Also holds for cases with complete fields before the fault, such as the last one, whose
    // journal number and deletion must not show up here.
    EXPECT_EQ(r, sessionRecord{});
  }

  sessionRecord r;
  platform::Error err = r.decode("\x02");
  EXPECT_EQ(err.message(), "leveldb: manifest corrupted (field 'journal-num'): short read");
  auto* c = err.As<errors::ErrCorrupted>();
  ASSERT_NE(c, nullptr);
  // decode does not know which file its bytes came from, so the descriptor is zero and the message
  // above has no file suffix. SetFd supplies it, and the suffix then appears.
  EXPECT_TRUE(c->Fd.Zero());
  EXPECT_EQ(errors::SetFd(err, {storage::FileTypeManifest, 3}).message(),
            "leveldb: manifest corrupted (field 'journal-num'): short read [file=MANIFEST-000003]");
}

// Records accumulate: present scalars overwrite, lists append; a record with a fault
// anywhere contributes nothing, not even the fields before the fault.
TEST(SessionRecord, DecodeMergesOnlyWholeRecords) {
  sessionRecord r;
  r.setComparer("a");
  r.addTable(0, 1, 10, ik("a", 1), ik("b", 1));

  sessionRecord before = r;
  // Complete comparer, journal number, compaction pointer and deleted table, then an added table
  // that ends after its level. Decoding straight into the record would leave the first four
  // behind.
  std::string bad = u(1) + b("new") + u(2) + u(5) + u(5) + u(0) + b(kIK) + u(6) + u(1) + u(3) + u(7) + u(2);
  ASSERT_TRUE(r.decode(bad));
  EXPECT_EQ(r, before);

  // Deletes file 1 of level 0, which the record already lists as added. The two entries do not
  // cancel out: decoding only appends, so both lists keep theirs.
  std::string good = u(2) + u(5) + u(4) + u(77) + u(7) + u(1) + u(2) + u(20) + b(ik("c", 2).bytes()) +
                     b(ik("d", 2).bytes()) + u(6) + u(0) + u(1);
  ASSERT_FALSE(r.decode(good));
  // Journal number 6 replaces the 5 from the record before, and "z" replaces "a", while sequence
  // number 77 stays because this record does not carry one.
  ASSERT_FALSE(r.decode(u(2) + u(6) + u(1) + b("z")));
  sessionRecord want;
  want.setComparer("z");
  want.setJournalNum(6);
  want.setSeqNum(77);
  want.addTable(0, 1, 10, ik("a", 1), ik("b", 1));
  want.addTable(1, 2, 20, ik("c", 2), ik("d", 2));
  want.delTable(0, 1);
  EXPECT_EQ(r, want);
}

// Collects what is written until fail is set, then refuses with err and stores nothing. The error
// is a member so that a test can check that this very error came back.
struct failingWriter : platform::Writer {
  platform::Error err = platform::NewError("disk full");
  std::string got;
  bool fail = false;
  platform::Result<size_t> Write(const uint8_t* p, size_t n) override {
    if (fail) return {0, err};
    got.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
};

TEST(SessionRecord, EncodeToWriter) {
  sessionRecord r;
  r.setComparer("x");
  r.addTable(2, 5, 300, ik("k1", 7), ik("k2", 8));
  failingWriter w;
  ASSERT_FALSE(r.encode(w));
  // The string overload, whose bytes are checked in EncodesKnownBytes, serves as the reference for
  // the writer overload.
  EXPECT_EQ(w.got, encoded(r));
  w.fail = true;
  EXPECT_TRUE(r.encode(w).Is(w.err));
}

// The suite name ends in DeathTest, which makes googletest run it before the other suites.
TEST(SessionRecordDeathTest, EncodingRefusesWhatDecodingRefuses) {
  struct Case {
    const char* name;
    std::function<void(sessionRecord&)> set;
    const char* message;
  } cases[] = {
      {"journal number", [](auto& r) { r.setJournalNum(-1); }, "invalid negative value"},
      {"next file number", [](auto& r) { r.setNextFileNum(-5); }, "invalid negative value"},
      {"added table number", [](auto& r) { r.addTable(0, -1, 1, ik("a", 1), ik("b", 1)); }, "invalid negative value"},
      {"added table size", [](auto& r) { r.addTable(0, 1, -1, ik("a", 1), ik("b", 1)); }, "invalid negative value"},
      {"deleted table number", [](auto& r) { r.delTable(0, -2); }, "invalid negative value"},
      {"negative level", [](auto& r) { r.delTable(-1, 2); }, "invalid level -1"},
      {"level too high", [](auto& r) { r.addCompPtr(recMaxLevel + 1, ik("a", 1)); }, "invalid level 128"},
      {"sequence number", [](auto& r) { r.setSeqNum(maxSequence + 1); }, "invalid sequence number"},
      {"short key", [](auto& r) { r.addCompPtr(0, internalKey("abc")); }, "invalid internal key"},
      {"absent key", [](auto& r) { r.addTable(0, 1, 1, ik("a", 1), internalKey()); }, "invalid internal key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sessionRecord r;
    // Runs outside EXPECT_DEATH, in the test process itself: setters and adders must accept bad
    // values without complaint, since only encode checks them. A stop in here would end the whole
    // test run.
    c.set(r);
    std::string out;
    // The statement runs in a child process, and the message only has to match part of its error
    // output, so "invalid level 128" may have other text around it.
    EXPECT_DEATH(r.encode(&out), c.message);
  }
}

}  // namespace
}  // namespace leveldb

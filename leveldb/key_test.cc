/*
 * Checks internal keys from their byte layout up to the order and lookups built on them. The first
 * tests build keys with makeInternalKey, then read them back through the accessors,
 * parseInternalKey and String, including malformed input and the panics on impossible parts. The
 * IComparer tests feed such keys to the comparer, directly and through a memdb table, to pin down
 * that newer entries sort first and that a probe lands on the right one. Most tests loop over a
 * table of cases.
 */
#include "leveldb/key.h"

#include <gtest/gtest.h>

#include <optional>

#include "leveldb/errors/errors.h"
#include "leveldb/icomparer.h"
#include "leveldb/memdb/memdb.h"
#include "platform/format.h"

namespace leveldb {
namespace {

using namespace std::string_literals;

// Copies the bytes out, because the temporary internalKey that bytes() views is gone once the
// return statement ends.
std::string ik(std::string_view ukey, uint64_t seq, keyType kt) { return std::string(makeInternalKey({}, ukey, seq, kt).bytes()); }

std::shared_ptr<iComparer> icmp() { return std::make_shared<iComparer>(comparer::DefaultComparer()); }

TEST(InternalKey, LayoutAndMaxTrailer) {
  // The s suffix makes a std::string that keeps the embedded zero bytes; a plain literal would be
  // cut at the first one.
  EXPECT_EQ(ik("k", 9, keyTypeValue), "k\x01\x09\0\0\0\0\0\0"s);
  EXPECT_EQ(ik("", maxSequence, keyTypeValue), keyMaxNumBytes);
  EXPECT_EQ(maxSequence, 72057594037927935u);
  internalKey k = makeInternalKey({}, "user", 77, keyTypeDelete);
  EXPECT_EQ(k.ukey(), "user");
  EXPECT_EQ(k.seq(), 77u);
  EXPECT_EQ(k.kt(), keyTypeDelete);
}

TEST(InternalKey, MakeReusesBuffer) {
  // 100 bytes plus the trailer are too long for a string's inline storage, so the key sits in a
  // heap buffer. The second key needs only 13 bytes and must land at the same address.
  internalKey k = makeInternalKey({}, std::string(100, 'x'), 1, keyTypeValue);
  const char* before = k.bytes().data();
  k = makeInternalKey(std::move(k), "short", 2, keyTypeValue);
  EXPECT_EQ(k.bytes().data(), before);
  EXPECT_EQ(k.ukey(), "short");
}

TEST(InternalKey, MakeRejectsImpossibleParts) {
  // Runs each death test's child by starting the test binary afresh instead of continuing from a
  // fork, so threads already running can't disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(makeInternalKey({}, "k", maxSequence + 1, keyTypeValue), "leveldb: invalid sequence number");
  EXPECT_DEATH(makeInternalKey({}, "k", 1, static_cast<keyType>(2)), "leveldb: invalid type");
  // Construction accepts any bytes; the length check fires only when ukey() is called.
  EXPECT_DEATH(internalKey("short").ukey(), "invalid length");
}

TEST(InternalKey, Parse) {
  // In the third input the literal is split after \x02, since the letters c to f that follow would
  // otherwise be read as more digits of the hex escape. It holds 10 bytes, so the trailer starts
  // at the 02 and the user key is "ab".
  struct Case {
    std::string in;
    std::optional<std::string> reason;  // none: parses
    std::string text;
  } cases[] = {
      {"1234567", "invalid length", "leveldb: internal key \"1234567\" corrupted: invalid length"},
      {"", "invalid length", "leveldb: internal key \"\" corrupted: invalid length"},
      {"ab\x02" "cdefghi"s, "invalid type", ""},  // trailer's low byte is 2
      {"k\xff\x05\0\0\0\0\0\0"s, "invalid type", ""},
      {"k\x01\x05\0\0\0\0\0\0"s, std::nullopt, ""},
      {"\x00\x00\x00\x00\x00\x00\x00\x00"s, std::nullopt, ""},  // empty user key, seq 0, delete
  };
  for (auto& tc : cases) {
    auto p = parseInternalKey(tc.in);
    if (!tc.reason) {
      ASSERT_FALSE(p.err) << p.err.message();
      EXPECT_EQ(p.ukey, tc.in.substr(0, tc.in.size() - 8));
      continue;
    }
    ASSERT_TRUE(p.err);
    EXPECT_TRUE(errors::IsCorrupted(p.err));
    // The corruption error is the outer layer; As reaches the inner error, which carries the key
    // and the reason.
    auto* e = p.err.As<ErrInternalKeyCorrupted>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Ikey, tc.in);
    EXPECT_EQ(e->Reason, *tc.reason);
    EXPECT_EQ(p.err.message(), platform::Sprintf("leveldb: internal key %q corrupted: %s", tc.in, *tc.reason));
    if (!tc.text.empty()) {
      EXPECT_EQ(p.err.message(), tc.text);
    }
  }
  // The error keeps its own copy of the key.
  std::string buf = "1234567";
  auto p = parseInternalKey(buf);
  // If the error held a view of buf, its key would now read "X234567".
  buf[0] = 'X';
  EXPECT_EQ(p.err.As<ErrInternalKeyCorrupted>()->Ikey, "1234567");
}

TEST(InternalKey, String) {
  struct Case {
    internalKey k;
    std::string want;
  } cases[] = {
      {makeInternalKey({}, "apple", 5, keyTypeDelete), "apple,d5"},
      {makeInternalKey({}, "abcdefghij", 3, keyTypeValue), "abc..hij,v3"},
      {makeInternalKey({}, "abcdefgh", 3, keyTypeValue), "abcdefgh,v3"},  // 8 bytes: not shortened
      {internalKey(), "<nil>"},
      {internalKey("ab\x01"), "<invalid:0x616201>"},
  };
  for (auto& tc : cases) EXPECT_EQ(tc.k.String(), tc.want);
  EXPECT_EQ(keyTypeString(keyTypeDelete), "d");
  EXPECT_EQ(keyTypeString(keyTypeValue), "v");
  EXPECT_EQ(keyTypeString(static_cast<keyType>(7)), "<invalid:0x7>");
}

TEST(IComparer, Order) {
  auto c = icmp();
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {ik("a", 7, keyTypeDelete), ik("a", 5, keyTypeValue), -1},  // newer first
      {ik("a", 5, keyTypeValue), ik("a", 5, keyTypeDelete), -1},  // value before delete
      {ik("a", 5, keyTypeValue), ik("a", 5, keyTypeValue), 0},
      {ik("a", 1, keyTypeValue), ik("b", 9, keyTypeValue), -1},   // user key first
      {ik("a", 1, keyTypeValue), ik("ab", 1, keyTypeValue), -1},  // prefix user key first
      // Trailers compare as unsigned numbers: the top bit set is larger, so it sorts first.
      {ik("a", maxSequence, keyTypeValue), ik("a", 1, keyTypeValue), -1},
  };
  for (auto& tc : cases) {
    int got = c->Compare(tc.a, tc.b);
    // Compare promises only a sign, so the result is reduced to -1, 0 or 1: a return of 5 gives 1
    // - 0 = 1.
    EXPECT_EQ((got > 0) - (got < 0), tc.sign) << internalKey(tc.a).String() << " vs " << internalKey(tc.b).String();
    int back = c->Compare(tc.b, tc.a);
    EXPECT_EQ((back > 0) - (back < 0), -tc.sign);
    // The order prefix looks at user keys only: it ties within one user key, and otherwise
    // never contradicts the order.
    ASSERT_TRUE(c->HasOrderPrefix());
    // The table's search trusts differing prefixes without calling Compare, so a prefix that
    // disagreed with the order would misplace entries. Equal prefixes decide nothing, hence no
    // check of the order in that case.
    uint64_t pa = c->OrderPrefix(tc.a), pb = c->OrderPrefix(tc.b);
    if (pa != pb) {
      EXPECT_EQ(pa < pb, tc.sign < 0);
    }
    if (internalKey(tc.a).ukey() == internalKey(tc.b).ukey()) {
      EXPECT_EQ(pa, pb);
    }
  }
  EXPECT_EQ(c->Name(), "leveldb.BytewiseComparator");
}

// The lookup convention: probe (k, s, keyTypeSeek) finds the newest entry of k with
// sequence <= s, or an entry of another user key when k has none.
TEST(IComparer, LookupConvention) {
  memdb::DB mem(icmp(), 1024);
  // A true result from Put is an error. In the store's order the three entries become a@7 delete,
  // a@5 value, b@1 value.
  ASSERT_FALSE(mem.Put(ik("a", 5, keyTypeValue), "five"));
  ASSERT_FALSE(mem.Put(ik("a", 7, keyTypeDelete), ""));
  ASSERT_FALSE(mem.Put(ik("b", 1, keyTypeValue), "b"));
  struct Case {
    uint64_t seq;
    std::optional<std::pair<uint64_t, keyType>> want;  // entry of "a" found, or none
  } cases[] = {
      {4, std::nullopt},
      {5, std::make_pair(5, keyTypeValue)},
      {6, std::make_pair(5, keyTypeValue)},
      {7, std::make_pair(7, keyTypeDelete)},
      {100, std::make_pair(7, keyTypeDelete)},
  };
  for (auto& tc : cases) {
    // Find returns the first entry at or after the probe. At 6 the probe sorts after a@7 and
    // before a@5, so it gets a@5. At 7 the seek type sorts just before the delete, so the delete
    // is found; at 4 both entries of "a" are passed and "b" comes back.
    auto r = mem.Find(ik("a", tc.seq, keyTypeSeek));
    // Even the probe at 4 succeeds, because "b" follows it; without that entry Find would return
    // ErrNotFound. A caller must therefore compare user keys as well as check the error.
    ASSERT_FALSE(r.err);
    auto p = parseInternalKey(r.key);
    ASSERT_FALSE(p.err);
    if (!tc.want) {
      EXPECT_NE(p.ukey, "a") << "probe at " << tc.seq;
      continue;
    }
    EXPECT_EQ(p.ukey, "a");
    EXPECT_EQ(p.seq, tc.want->first) << "probe at " << tc.seq;
    EXPECT_EQ(p.kt, tc.want->second);
  }
}

TEST(IComparer, SeparatorAndSuccessor) {
  auto c = icmp();
  // This trailer sorts before every other one of the same user key, so a shortened key stands
  // ahead of all real entries of that user key.
  std::string mx(keyMaxNumBytes);
  struct Case {
    const char* name;
    std::string a, b;  // b empty: Successor of a
    // None means the call returns false. "abc1xyz" and "abc9" give "abc2", which is shorter than
    // the first and still below the second; between "a" and "c" a "b" would fit but save nothing.
    std::optional<std::string> want;
  } cases[] = {
      {"separator shortens", ik("abc1xyz", 3, keyTypeValue), ik("abc9", 9, keyTypeValue), "abc2" + mx},
      {"separator not shorter", ik("a", 3, keyTypeValue), ik("c", 9, keyTypeValue), std::nullopt},
      {"separator of prefix", ik("abc", 3, keyTypeValue), ik("abcd", 9, keyTypeValue), std::nullopt},
      {"successor shortens", ik("ab\xff", 3, keyTypeValue), "", "b" + mx},
      {"successor not shorter", ik("a", 3, keyTypeValue), "", std::nullopt},
      {"successor of all 0xff", ik("\xff\xff", 3, keyTypeValue), "", std::nullopt},
  };
  for (auto& tc : cases) {
    // The existing text shows that a result is appended, and that a call returning false leaves
    // dst as it was.
    std::string dst = "pre";
    bool ok = tc.b.empty() ? c->Successor(&dst, tc.a) : c->Separator(&dst, tc.a, tc.b);
    EXPECT_EQ(ok, tc.want.has_value()) << tc.name;
    EXPECT_EQ(dst, "pre" + tc.want.value_or("")) << tc.name;
    if (ok) {
      std::string got = dst.substr(3);
      // The shortened key must sort strictly after a, and for a separator also strictly before b.
      EXPECT_LT(c->Compare(tc.a, got), 0) << tc.name;
      if (!tc.b.empty()) {
        EXPECT_LT(c->Compare(got, tc.b), 0) << tc.name;
      }
    }
  }
}

}  // namespace
}  // namespace leveldb

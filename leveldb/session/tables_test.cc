/*
 * Checks table descriptors, the searches over lists of tables, size texts, and the operations that
 * create, read, remove and drop table files on disk. The list tests build descriptors with no
 * files behind them and compare results as short strings or number lists. The operation tests
 * share a fixture that assembles a session by hand over a temporary folder: open comes first, then
 * tables are built from an in-memory source, and the session is closed before its folder is
 * deleted. Table numbers start at 1 in a fresh session, and many expectations depend on that
 * count.
 */
#include "leveldb/session/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "leveldb/comparer/comparer.h"
#include "leveldb/errors/errors.h"
#include "leveldb/options.h"
#include "leveldb/session/session.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;

// Its data pointer is null, while "" points at a real, empty string. The two compare equal with
// ==, so a test for a missing bound must pass this constant and not "".
constexpr std::string_view none{};  // an absent bound

std::shared_ptr<iComparer> bytewise() { return std::make_shared<iComparer>(comparer::DefaultComparer()); }

// For one user key a higher sequence number sorts first, so ik(u, 5) lands just before ik(u),
// which has sequence number 1. The lookups below rely on this.
internalKey ik(std::string_view ukey, uint64_t seq = 1, keyType kt = keyTypeValue) {
  return makeInternalKey({}, ukey, seq, kt);
}

// A table [umin–umax] of number num: its smallest key the newest entry of umin, its
// largest the oldest entry of umax.
std::shared_ptr<tFile> tf(int64_t num, std::string_view umin, std::string_view umax, int64_t size = 0) {
  return newTableFile({storage::FileTypeTable, num}, size, ik(umin, 100), ik(umax, 1));
}

// "a-c b-f" for a list of tables.
std::string ranges(const tFiles& l) {
  std::string out;
  for (const auto& t : l) {
    if (!out.empty()) out += ' ';
    out += std::string(t->imin.ukey()) + "-" + std::string(t->imax.ukey());
  }
  return out;
}

std::vector<int64_t> nums(const tFiles& l) {
  std::vector<int64_t> out;
  for (const auto& t : l) out.push_back(t->fd.Num);
  return out;
}

// ---- descriptors and level lists -------------------------------------------------------

TEST(TFile, SeekAllowance) {
  // The allowance is the size divided by 16384, with a floor of 100. 100 * 16384 - 1 divides to 99
  // and is raised to 100, while 4 << 20 gives 256.
  struct Case {
    int64_t size;
    int32_t want;
  } cases[] = {
      {0, 100},
      {1 << 20, 100},  // 64 seeks, raised to the minimum
      {100 * 16384 - 1, 100},
      {101 * 16384, 101},
      {4 << 20, 256},
  };
  for (const auto& c : cases) {
    auto t = newTableFile({storage::FileTypeTable, 1}, c.size, ik("a"), ik("b"));
    EXPECT_EQ(t->seekLeft.load(), c.want) << c.size;
    // consumeSeek returns the count left after taking one, so the full allowance has to be read
    // before this call.
    EXPECT_EQ(t->consumeSeek(), c.want - 1) << c.size;
  }
  auto r = tableFileFromRecord(7, 4 << 20, ik("a"), ik("b"));
  EXPECT_EQ(r->fd, (storage::FileDesc{storage::FileTypeTable, 7}));
  EXPECT_EQ(r->seekLeft.load(), 256);
}

// A table lies after a range when its first key is above umax, and before it when its last key is
// below umin, but the methods are named from the key's side: after(umin) means umin is past "e",
// before(umax) means umax is short of "c". An absent bound answers false to both, and overlaps is
// true exactly when both are false. The ends count as inside: ["a", "c"] touches "c" and overlaps.
TEST(TFile, KeyRangeTests) {
  auto icmp = bytewise();
  auto t = tf(1, "c", "e");
  struct Case {
    std::string_view umin, umax;
    bool after, before, overlaps;  // after(umin), before(umax), overlaps(umin, umax)
  } cases[] = {
      {none, none, false, false, true}, {"", "", false, true, false},  // an empty key is present: it sorts first
      {"a", "b", false, true, false},   {"a", "c", false, false, true},  {"d", "d", false, false, true},
      {"e", "z", false, false, true},   {"f", "g", true, false, false},  {"f", none, true, false, false},
      {none, "b", false, true, false},  {"a", none, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Sprintf("[%q, %q]", c.umin, c.umax));
    EXPECT_EQ(t->after(*icmp, c.umin), c.after);
    EXPECT_EQ(t->before(*icmp, c.umax), c.before);
    EXPECT_EQ(t->overlaps(*icmp, c.umin, c.umax), c.overlaps);
  }
}

// Level-0 tables may share user keys, so taking one table can pull in others. From [g,g] the table
// e-g widens the range to [e,g], which reaches b-f, giving [b,g], which reaches a-c. The result
// keeps the order of the level, not the order in which tables were found.
TEST(TFiles, GetOverlapsLevel0) {
  auto icmp = bytewise();
  struct Case {
    const char* name;
    tFiles level;
    std::string_view umin, umax;
    std::string want;
  } cases[] = {
      // Every widening restarts the walk: [c,c] → [a,c] → [a,f] → [a,g].
      {"chain", {tf(3, "a", "c"), tf(2, "b", "f"), tf(1, "e", "g")}, "c", "c", "a-c b-f e-g"},
      {"chain from the far end", {tf(3, "a", "c"), tf(2, "b", "f"), tf(1, "e", "g")}, "g", "g", "a-c b-f e-g"},
      {"separate tables", {tf(3, "a", "b"), tf(2, "d", "e"), tf(1, "x", "y")}, "a", "a", "a-b"},
      {"gap", {tf(2, "a", "b"), tf(1, "d", "e")}, "c", "c", ""},
      {"open range", {tf(2, "a", "b"), tf(1, "d", "e")}, none, none, "a-b d-e"},
      {"open below", {tf(3, "a", "b"), tf(2, "c", "f"), tf(1, "g", "h")}, none, "d", "a-b c-f"},
      {"inside", {tf(2, "a", "z"), tf(1, "m", "n")}, "m", "m", "a-z m-n"},
      {"empty level", {}, "a", "z", ""},
  };
  for (auto& c : cases) {
    tFiles junk{tf(99, "q", "r")};  // the caller's storage; its content must not leak in
    // The final true selects the walk for tables that may overlap each other; the sorted-level
    // test passes false.
    EXPECT_EQ(ranges(c.level.getOverlaps(std::move(junk), *icmp, c.umin, c.umax, true)), c.want) << c.name;
  }
}

// Here the tables are ordered and disjoint, so the result is one unbroken run of the level and no
// widening is needed. Both bounds are inclusive: ["c", "e"] takes a-c by its last key and e-g by
// its first, while "d" alone falls in the gap between them.
TEST(TFiles, GetOverlapsSortedLevel) {
  auto icmp = bytewise();
  const tFiles level{tf(1, "a", "c"), tf(2, "e", "g"), tf(3, "i", "k")};
  struct Case {
    std::string_view umin, umax;
    std::string want;
  } cases[] = {
      {"d", "d", ""},
      {"c", "e", "a-c e-g"},
      {"c", "c", "a-c"},  // the bound equals the table's last key
      {"e", "e", "e-g"},  // and its first key
      {"b", "j", "a-c e-g i-k"},
      {"h", "h", ""},
      {"l", "z", ""},
      {"", "0", ""},
      {none, "d", "a-c"},
      {"f", none, "e-g i-k"},
      {none, none, "a-c e-g i-k"},
      {"a", "a", "a-c"},
      {"k", "k", "i-k"},
  };
  for (const auto& c : cases) {
    tFiles junk{tf(99, "q", "r")};
    EXPECT_EQ(ranges(level.getOverlaps(std::move(junk), *icmp, c.umin, c.umax, false)), c.want)
        << platform::Sprintf("[%q, %q]", c.umin, c.umax);
  }
}

// In a sorted level one table decides. For umin "d" the first table whose last key reaches it is
// e-g; umax "d" stops short of "e" and gives false, umax "e" touches it and gives true. An
// unsorted level has to look further: "h" is covered only by a-z, the second table of level0.
TEST(TFiles, Overlaps) {
  auto icmp = bytewise();
  const tFiles sorted{tf(1, "b", "c"), tf(2, "e", "g")};
  const tFiles level0{tf(5, "e", "g"), tf(4, "a", "z"), tf(3, "b", "c")};
  struct Case {
    const tFiles* level;
    bool unsorted;
    std::string_view umin, umax;
    bool want;
  } cases[] = {
      // An empty umin tests only the first table, against umax.
      {&sorted, false, "", "a", false},
      {&sorted, false, "", "b", true},
      {&sorted, false, none, "a", false},
      {&sorted, false, none, none, true},
      // umin finds the first table whose last key reaches it, newest entry included.
      {&sorted, false, "c", "c", true},
      {&sorted, false, "d", "d", false},
      {&sorted, false, "d", "e", true},
      {&sorted, false, "h", none, false},
      {&level0, true, "h", "h", true},
      {&level0, true, "0", "0", false},
      {&level0, true, none, none, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.level->overlaps(*icmp, c.umin, c.umax, c.unsorted), c.want)
        << platform::Sprintf("%v [%q, %q]", c.unsorted, c.umin, c.umax);
  }
  // An empty list overlaps nothing, even when both bounds are open.
  EXPECT_FALSE(tFiles{}.overlaps(*icmp, none, none, false));
  EXPECT_FALSE(tFiles{}.overlaps(*icmp, none, none, true));
}

// Each search returns an index, and the list's length when no table qualifies. searchMin and
// searchMax give the first table whose imin or imax is at or after the internal key; the Ukey
// forms give the first whose user key is strictly greater. So ("c", 9) finds index 1 by imin, but
// ("c", 8) sorts after that imin and moves on to 2, and searchMinUkey("c") also gives 2.
TEST(TFiles, Searches) {
  auto icmp = bytewise();
  // Each table holds one user key at sequence numbers 9 (imin) down to 5 (imax).
  tFiles level;
  for (int64_t n = 1; n <= 3; n++) {
    std::string u(1, char('a' + 2 * (n - 1)));  // a, c, e
    level.push_back(newTableFile({storage::FileTypeTable, n}, 0, ik(u, 9), ik(u, 5)));
  }
  struct Case {
    const char* name;
    // The searches run while the array is being built; the loop afterwards only compares the
    // stored results.
    size_t got, want;
  } cases[] = {
      {"searchMin before all", level.searchMin(*icmp, ik("0").bytes()), 0},
      {"searchMin at imin", level.searchMin(*icmp, ik("c", 9).bytes()), 1},
      {"searchMin after imin", level.searchMin(*icmp, ik("c", 8).bytes()), 2},
      {"searchMin past the end", level.searchMin(*icmp, ik("f").bytes()), 3},
      {"searchMax at imax", level.searchMax(*icmp, ik("c", 5).bytes()), 1},
      {"searchMax inside", level.searchMax(*icmp, ik("c", 7).bytes()), 1},
      {"searchMax after imax", level.searchMax(*icmp, ik("c", 4).bytes()), 2},
      {"searchMax past the end", level.searchMax(*icmp, ik("e", 1).bytes()), 3},
      {"searchMinUkey equal", level.searchMinUkey(*icmp, "c"), 2},
      {"searchMinUkey between", level.searchMinUkey(*icmp, "b"), 1},
      {"searchMaxUkey equal", level.searchMaxUkey(*icmp, "a"), 1},
      {"searchMaxUkey before", level.searchMaxUkey(*icmp, ""), 0},
      {"searchMaxUkey past the end", level.searchMaxUkey(*icmp, "e"), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // searchNumLess needs numbers in descending order and returns the first table below the given
  // one. For 8 it skips 9 and stops at 7, index 1; for 4 nothing is smaller, so it returns the
  // length, 3.
  const tFiles level0{tf(9, "a", "b"), tf(7, "a", "b"), tf(4, "a", "b")};
  struct NumCase {
    int64_t num;
    size_t want;
  } numCases[] = {{10, 0}, {9, 1}, {8, 1}, {5, 2}, {4, 3}, {1, 3}};
  for (const auto& c : numCases) EXPECT_EQ(level0.searchNumLess(c.num), c.want) << c.num;
  EXPECT_EQ(tFiles{}.searchMax(*icmp, ik("a").bytes()), 0u);
}

TEST(TFiles, SortsSizeAndRange) {
  auto icmp = bytewise();
  // Tables 5 and 3 share the same imin, ("c", 100), which leaves only the number to separate them.
  // Table 2 starts at ("c", 200), a newer entry that sorts ahead of both.
  tFiles l{tf(5, "c", "d", 10), tf(3, "c", "e", 20), tf(8, "a", "z", 30),
           newTableFile({storage::FileTypeTable, 2}, 40, ik("c", 200), ik("c", 1))};
  EXPECT_EQ(l.sumSize(), 100);

  l.sortByKey(*icmp);  // same imin: smaller number first; same user key: newer first
  EXPECT_EQ(nums(l), (std::vector<int64_t>{8, 2, 3, 5}));
  // Sorting by number puts the highest first, the order searchNumLess expects.
  l.sortByNum();
  EXPECT_EQ(nums(l), (std::vector<int64_t>{8, 5, 3, 2}));

  // The range is taken over all tables whatever their order: table 8 alone supplies both ends
  // here, while in the next case the low end comes from the second table and the high end from the
  // first.
  auto [imin, imax] = l.getRange(*icmp);
  EXPECT_EQ(imin, ik("a", 100));
  EXPECT_EQ(imax, ik("z", 1));
  auto [lo, hi] = tFiles{tf(1, "m", "p"), tf(2, "k", "n")}.getRange(*icmp);
  EXPECT_EQ(lo, ik("k", 100));
  EXPECT_EQ(hi, ik("p", 1));
  auto [emin, emax] = tFiles{}.getRange(*icmp);
  EXPECT_TRUE(emin.absent());
  EXPECT_TRUE(emax.absent());
  EXPECT_EQ(tFiles{}.sumSize(), 0);

  // fdSorter puts lower numbers first, the opposite of sortByNum; the two descriptors here also
  // differ in type.
  std::vector<storage::FileDesc> fds{{storage::FileTypeTable, 9}, {storage::FileTypeJournal, 2}};
  std::sort(fds.begin(), fds.end(), fdSorter{});
  EXPECT_EQ(fds.front().Num, 2);
}

// A value moves up a unit only while it is above 1024, so 1024 stays in bytes and 1025 becomes
// 1KiB, with the fraction cut off. shortenb leaves negative values in bytes; sshortenb scales them
// too and adds a sign. The smallest int64 has no positive counterpart, yet must come out right:
// 2^63 / 2^40 is 8388608.
TEST(SizeTexts, Cases) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {shortenb(0), "0B"},
      {shortenb(1024), "1024B"},
      {shortenb(1025), "1KiB"},
      {shortenb(1536), "1KiB"},
      {shortenb(10 << 20), "10MiB"},
      {shortenb(int64_t{3} << 30), "3GiB"},
      {shortenb(int64_t{1} << 50), "1024TiB"},  // no unit above Ti
      {shortenb(-5000), "-5000B"},
      {sshortenb(0), "~"},
      {sshortenb(-2048), "-2KiB"},
      {sshortenb(1536), "+1KiB"},
      {sshortenb(std::numeric_limits<int64_t>::min()), "-8388608TiB"},
      {sint(0), "~"},
      {sint(-3), "-3"},
      {sint(7), "+7"},
      {sint(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// ---- table operations ------------------------------------------------------------------

// A sorted source of entries, failing with err after its entries when err is set.
class sourceIter final : public iterator::Iterator {
 public:
  sourceIter(std::vector<std::pair<internalKey, std::string>> entries, platform::Error err = {})
      : entries_(std::move(entries)), err_(std::move(err)) {}
  // The error shows only once the walk has started and run past the last entry, so a consumer must
  // ask for it after First or Next returns false. Before that it reports success even if err was
  // given.
  platform::Error Error() const override { return pos_ >= entries_.size() && started_ ? err_ : platform::Error(); }
  bool First() override {
    pos_ = 0;
    started_ = true;
    return pos_ < entries_.size();
  }
  // Next on an iterator not yet started acts as First, so a plain loop over Next misses no entry.
  // At the end the position stays put, and further calls keep returning false.
  bool Next() override {
    if (!started_) return First();
    if (pos_ < entries_.size()) pos_++;
    return pos_ < entries_.size();
  }
  // Finds nothing and leaves the position unchanged; this source can only be walked forward.
  bool Seek(std::string_view) override { return false; }
  // The view points into entries_, so it lasts no longer than this iterator. Off an entry it is
  // the absent value, not an empty key.
  std::string_view Key() const override { return on() ? entries_[pos_].first.bytes() : none; }
  std::string_view Value() const override { return on() ? std::string_view(entries_[pos_].second) : none; }
  // Nothing to let go of: the entries belong to the object and go with it.
  void Release() override {}
  void SetReleaser(std::shared_ptr<iterator::Releaser>) override {}

 private:
  bool on() const { return started_ && pos_ < entries_.size(); }
  std::vector<std::pair<internalKey, std::string>> entries_;
  platform::Error err_;
  size_t pos_ = 0;
  bool started_ = false;
};

class TOpsTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ts-tables-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The session goes first, so that nothing still has files open in the folder being deleted.
    closeSession();
    fs::remove_all(dir_);
  }

  // A session filled by hand runs no reference task: its close signal goes first, so that
  // installing the closing version does not wait for a task that is not there.
  void closeSession() {
    if (!s_) return;
    s_->closeC.Close();
    s_.reset();
  }

  // A session over a fresh storage in the test folder, with the given options.
  session& open(opt::Options o = {}) {
    // Any earlier session is closed here, so a reference returned by a previous call is dead after
    // this line.
    closeSession();
    auto [st, err] = storage::OpenFile(dir_ + "/db", false);
    EXPECT_FALSE(err) << err.message();
    s_ = std::make_unique<session>();
    s_->stor = st;
    auto so = normalizeOptions(&o);
    s_->o = so.o;
    s_->icmp = so.icmp;
    // The first table built gets number 1; the tests name files and compare counters on that
    // basis.
    s_->setNextFileNum(1);
    // Built last, because it is handed the session and needs its storage, options and comparer
    // already set.
    s_->tops = newTableOps(s_.get());
    return *s_;
  }

  // A table of the user keys given, each at sequence number 1, valued "v:<key>".
  std::shared_ptr<tFile> build(const std::vector<std::string>& ukeys) {
    // The keys must be in ascending order, since createFrom fails on entries that go backwards.
    std::vector<std::pair<internalKey, std::string>> entries;
    for (const auto& u : ukeys) entries.push_back({ik(u), "v:" + u});
    sourceIter src(std::move(entries));
    auto [f, n, err] = s_->tops->createFrom(src);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns one.
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(n, int64_t(ukeys.size()));
    return f;
  }

  std::string path(int64_t num) const {
    return dir_ + "/db/" + storage::FileDesc{storage::FileTypeTable, num}.String();
  }
  bool exists(int64_t num) const { return fs::exists(path(num)); }
  std::vector<int64_t> tablesOnDisk() const {
    std::vector<int64_t> out;
    for (const auto& e : fs::directory_iterator(dir_ + "/db")) {
      auto fd = storage::fsParseName(e.path().filename().string());
      // Names that do not parse, and files of other types, are left out, so journals or the log
      // cannot disturb a comparison.
      if (fd && fd->Type == storage::FileTypeTable) out.push_back(fd->Num);
    }
    // directory_iterator gives no fixed order; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads the file anew on each call, so two calls around an action show what that action logged.
  // A missing file gives an empty string.
  std::string log() const {
    std::ifstream in(dir_ + "/db/LOG");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  // Null until open is called and again after closeSession, which is why closing twice does
  // nothing.
  std::unique_ptr<session> s_;
};

TEST_F(TOpsTest, CreateFindIterate) {
  session& s = open();
  auto t = build({"b", "d", "f"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->fd, (storage::FileDesc{storage::FileTypeTable, 1}));
  EXPECT_EQ(t->imin, ik("b"));
  EXPECT_EQ(t->imax, ik("f"));
  EXPECT_EQ(t->size, int64_t(fs::file_size(path(1))));
  EXPECT_EQ(s.nextFileNum(), 2);

  struct Case {
    std::string_view ukey;
    std::string wantKey;  // empty: not found
  } cases[] = {{"a", "b"}, {"b", "b"}, {"c", "d"}, {"f", "f"}, {"g", ""}};
  // A lookup lands on the first entry at or after the key, not only on an exact match: "c" answers
  // with "d", and only "g", past the last entry, is not found. The caller has to compare user keys
  // itself. Sequence number 5 sorts ahead of the stored 1, so looking up "b" still reaches b's own
  // entry.
  for (const auto& c : cases) {
    std::string k, v, k2;
    platform::Error err = s.tops->find(*t, ik(c.ukey, 5).bytes(), nullptr, &k, &v);
    platform::Error err2 = s.tops->findKey(*t, ik(c.ukey, 5).bytes(), nullptr, &k2);
    if (c.wantKey.empty()) {
      EXPECT_TRUE(err.Is(errors::ErrNotFound)) << c.ukey << ": " << err.message();
      EXPECT_TRUE(err2.Is(errors::ErrNotFound)) << c.ukey << ": " << err2.message();
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    ASSERT_FALSE(err2) << err2.message();
    EXPECT_EQ(k, ik(c.wantKey).bytes()) << c.ukey;
    EXPECT_EQ(k2, k) << c.ukey;
    EXPECT_EQ(v, "v:" + c.wantKey) << c.ukey;
  }

  auto it = s.tops->newIterator(*t, nullptr, nullptr);
  std::string seen;
  for (bool ok = it->First(); ok; ok = it->Next()) seen += std::string(ikeyUkey(it->Key()));
  EXPECT_FALSE(it->Error());
  it->Release();
  EXPECT_EQ(seen, "bdf");
}

TEST_F(TOpsTest, RemoveWaitsForEveryReader) {
  session& s = open();
  auto t1 = build({"a", "b"});
  auto t2 = build({"c"});
  auto t3 = build({"d"});

  // t1 is read by a live iterator: its file stays until the iterator lets go.
  auto it = s.tops->newIterator(*t1, nullptr, nullptr);
  ASSERT_TRUE(it->First());
  s.tops->remove(t1->fd);
  EXPECT_TRUE(exists(1));
  EXPECT_EQ(log().find("table@remove removed @1"), std::string::npos);
  // The iterator must go on working after the removal was asked for, and the file goes only with
  // the release below.
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(ikeyUkey(it->Key()), "b");
  it->Release();
  EXPECT_FALSE(exists(1));
  EXPECT_NE(log().find("table@remove removed @1"), std::string::npos);

  // t2 was opened and is cached, but nobody holds it: it goes at once.
  std::string k, v;
  ASSERT_FALSE(s.tops->find(*t2, ik("c").bytes(), nullptr, &k, &v));
  s.tops->remove(t2->fd);
  EXPECT_FALSE(exists(2));

  // t3, the last number handed out, was never opened: removed at once. Its number is not
  // handed out again, even though it was the last one: blocks cached under a removed
  // table's number must never be served for a new table.
  EXPECT_EQ(s.nextFileNum(), 4);
  s.tops->remove(t3->fd);
  EXPECT_FALSE(exists(3));
  EXPECT_EQ(s.nextFileNum(), 4);

  // A failed removal is logged with its error.
  s.tops->remove({storage::FileTypeTable, 42});
  std::string l = log();
  EXPECT_NE(l.find("table@remove removing @42 \""), std::string::npos) << l;
}

TEST_F(TOpsTest, RemovedTablesLeaveTheBlockCacheWhenAsked) {
  for (bool evict : {false, true}) {
    SCOPED_TRACE(evict);
    opt::Options o;
    o.BlockCacheEvictRemoved = evict;
    session& s = open(o);
    auto t = build({"a"});
    std::string k, v;
    ASSERT_FALSE(s.tops->find(*t, ik("a").bytes(), nullptr, &k, &v));
    // The lookup must have put blocks in the cache; otherwise an empty cache after the removal
    // would prove nothing.
    ASSERT_GT(s.tops->bcache->Size(), 0);
    s.tops->remove(t->fd);
    EXPECT_EQ(s.tops->bcache->Size() == 0, evict);
    closeSession();
    // The next round starts from an empty storage, so its table is number 1 again.
    fs::remove_all(dir_ + "/db");
  }
}

// The counter moves like this: two creates bring it to 3, dropping number 2 sets it back to 2, and
// w3 takes 2, which makes it 3. Dropping number 1 leaves it at 3, because later numbers are in
// use, and w4 takes 3.
TEST_F(TOpsTest, DropGivesBackOnlyTheLastNumber) {
  session& s = open();
  auto [w1, err1] = s.tops->create();
  ASSERT_FALSE(err1);
  auto [w2, err2] = s.tops->create();
  ASSERT_FALSE(err2);
  EXPECT_EQ(w1->fd.Num, 1);
  EXPECT_EQ(w2->fd.Num, 2);
  ASSERT_FALSE(w2->append(ik("a").bytes(), "x"));
  EXPECT_FALSE(w2->empty());
  EXPECT_TRUE(w1->empty());

  w2->drop();  // the most recent table: its number comes back
  EXPECT_FALSE(exists(2));
  auto [w3, err3] = s.tops->create();
  ASSERT_FALSE(err3);
  EXPECT_EQ(w3->fd.Num, 2);

  w1->drop();  // an older one: its number is not reused
  w1->drop();  // a second drop does nothing (number 1 must not be given back twice)
  EXPECT_FALSE(exists(1));
  auto [w4, err4] = s.tops->create();
  ASSERT_FALSE(err4);
  EXPECT_EQ(w4->fd.Num, 3);

  // A writer let go of without finishing is dropped; a finished one keeps its file.
  ASSERT_FALSE(w3->append(ik("a").bytes(), "x"));
  auto [f, ferr] = w3->finish();
  ASSERT_FALSE(ferr);
  w3.reset();
  // w4 was never finished, so letting it go drops it. It held the latest number, which puts the
  // counter back to 3, and only w3's finished table 2 is left on disk.
  w4.reset();
  EXPECT_EQ(tablesOnDisk(), (std::vector<int64_t>{2}));
  EXPECT_EQ(s.nextFileNum(), 3);
}

// Either a failing source or a refused entry must leave no trace: the half-written table 2 is
// deleted and its number given back, while table 1, finished earlier, is untouched.
TEST_F(TOpsTest, CreateFromFailureRemovesTheTable) {
  const platform::Error broken = platform::NewError("source broke");
  struct Case {
    const char* name;
    std::vector<std::pair<internalKey, std::string>> entries;
    platform::Error srcErr;
    std::string want;
  } cases[] = {
      {"source error", {{ik("a"), "1"}, {ik("b"), "2"}}, broken, "source broke"},
      {"out of order", {{ik("b"), "1"}, {ik("a"), "2"}}, {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    session& s = open();
    auto keep = build({"k"});  // number 1 stays
    sourceIter src(c.entries, c.srcErr);
    auto [f, n, err] = s.tops->createFrom(src);
    ASSERT_TRUE(err);
    if (!c.want.empty()) {
      EXPECT_EQ(err.message(), c.want);
    }
    EXPECT_FALSE(f);
    EXPECT_EQ(tablesOnDisk(), (std::vector<int64_t>{1}));
    EXPECT_EQ(s.nextFileNum(), 2);
    closeSession();
    fs::remove_all(dir_ + "/db");
  }
}

TEST_F(TOpsTest, OpenFailureIsNotCached) {
  session& s = open();
  auto missing = newTableFile({storage::FileTypeTable, 5}, 1000, ik("a"), ik("z"));
  std::string k, v;
  platform::Error err = s.tops->find(*missing, ik("a").bytes(), nullptr, &k, &v);
  EXPECT_TRUE(platform::IsNotExist(err)) << err.message();
  // A failed open still yields an iterator, never null: it has no entries and carries the error,
  // so callers check Error and not the pointer.
  auto it = s.tops->newIterator(*missing, nullptr, nullptr);
  EXPECT_FALSE(it->First());
  EXPECT_TRUE(platform::IsNotExist(it->Error())) << it->Error().message();
  it->Release();

  // The table appears: the next lookup opens it.
  s.setNextFileNum(5);
  auto t = build({"m"});
  ASSERT_EQ(t->fd.Num, 5);
  ASSERT_FALSE(s.tops->find(*t, ik("a").bytes(), nullptr, &k, &v));
  // The table holds only "m", the first entry after the "a" asked for.
  EXPECT_EQ(v, "v:m");
}

// Contrast with a file that is missing: here the file opens, but its content is not a table, and
// that result is kept in the cache.
TEST_F(TOpsTest, CorruptTableAnswersWithItsCorruption) {
  session& s = open();
  const std::string garbage(100, 'x');
  {
    auto [w, err] = s.stor->Create({storage::FileTypeTable, 7});
    ASSERT_FALSE(err);
    ASSERT_FALSE(w->Write(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()).err);
    ASSERT_FALSE(w->Close());
  }
  // The descriptor gives the file's true size, so the error comes from the content and not from a
  // wrong length.
  auto t = newTableFile({storage::FileTypeTable, 7}, int64_t(garbage.size()), ik("a"), ik("z"));
  std::string k, v;
  platform::Error err = s.tops->find(*t, ik("a").bytes(), nullptr, &k, &v);
  EXPECT_TRUE(errors::IsCorrupted(err)) << err.message();

  // The failed reader stays cached: without the file it still answers with the damage.
  fs::remove(path(7));
  err = s.tops->findKey(*t, ik("a").bytes(), nullptr, &k);
  EXPECT_TRUE(errors::IsCorrupted(err)) << err.message();
  auto it = s.tops->newIterator(*t, nullptr, nullptr);
  EXPECT_FALSE(it->First());
  EXPECT_TRUE(errors::IsCorrupted(it->Error())) << it->Error().message();
  it->Release();
}

// After close, new lookups and new iterators answer ErrClosed. An iterator made earlier gives no
// entries either, but may still be released, and a second close must do no harm.
TEST_F(TOpsTest, ClosedAnswersErrClosed) {
  session& s = open();
  auto t = build({"a"});
  auto it = s.tops->newIterator(*t, nullptr, nullptr);  // opened before the close
  s.tops->close();
  std::string k, v;
  EXPECT_TRUE(s.tops->find(*t, ik("a").bytes(), nullptr, &k, &v).Is(errors::ErrClosed));
  EXPECT_TRUE(s.tops->findKey(*t, ik("a").bytes(), nullptr, &k).Is(errors::ErrClosed));
  auto it2 = s.tops->newIterator(*t, nullptr, nullptr);
  EXPECT_FALSE(it2->First());
  EXPECT_TRUE(it2->Error().Is(errors::ErrClosed));
  it2->Release();
  EXPECT_FALSE(it->First());  // its reader was released by the close
  it->Release();
  s.tops->close();
}

TEST_F(TOpsTest, CachesFollowTheOptions) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*set)(opt::Options*);
    int32_t openTables;  // open-files cache entries after a lookup
    // bcache says whether a block cache object exists, blocksKept whether it holds anything after
    // a lookup. They differ when the cache is present but has no cacher or no room: bcache is set
    // and its size stays 0.
    bool bcache, blocksKept, bpool;
  } cases[] = {
      {"defaults", [](opt::Options*) {}, 1, true, true, true},
      {"no open-files cacher", [](opt::Options* o) { o->OpenFilesCacheCapacity = -1; }, 0, true, true, true},
      {"no block cache", [](opt::Options* o) { o->DisableBlockCache = true; }, 1, false, false, true},
      {"block cache without cacher", [](opt::Options* o) { o->BlockCacher = opt::NoCacher; }, 1, true, false, true},
      {"block cache of capacity 0", [](opt::Options* o) { o->BlockCacheCapacity = -1; }, 1, true, false, true},
      {"no buffer pool", [](opt::Options* o) { o->DisableBufferPool = true; }, 1, true, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    opt::Options o;
    c.set(&o);
    session& s = open(o);
    auto t = build({"a", "b"});
    std::string k, v;
    ASSERT_FALSE(s.tops->find(*t, ik("a").bytes(), nullptr, &k, &v));
    EXPECT_EQ(s.tops->cache->Nodes(), c.openTables);
    // Fatal on a mismatch, so that Size below is not called through a null pointer.
    ASSERT_EQ(s.tops->bcache != nullptr, c.bcache);
    if (c.bcache) {
      EXPECT_EQ(s.tops->bcache->Size() > 0, c.blocksKept);
    }
    EXPECT_EQ(s.tops->bpool != nullptr, c.bpool);
    closeSession();
    fs::remove_all(dir_ + "/db");
  }
}

// The slice is half-open: a start key is included, a limit key is not. ["a1", "d1") gives a1, a2,
// the six keys of b and c, and d0. ["a9", "b0") falls between two tables and gives nothing, as
// does ["b1", "b1").
TEST_F(TOpsTest, IndexIteratorGivesExactlyTheSlice) {
  session& s = open();
  // A sorted level of four tables holding a0..a2, b0..b2, c0..c2, d0..d2.
  tFiles level;
  std::vector<std::string> all;
  for (char c : std::string("abcd")) {
    std::vector<std::string> keys;
    for (char d : std::string("012")) keys.push_back(std::string{c, d});
    all.insert(all.end(), keys.begin(), keys.end());
    level.push_back(build(keys));
  }
  struct Case {
    std::optional<std::string> start, limit;  // user keys; the slice bounds are their newest entries
  } cases[] = {
      {std::nullopt, std::nullopt}, {"a1", "d1"}, {"b0", "b2"}, {"a9", "b0"}, {"c1", std::nullopt},
      {std::nullopt, "b1"},         {"e", "f"},   {"0", "a0"},  {"b1", "b1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Sprintf("[%v, %v)", c.start.value_or("-"), c.limit.value_or("-")));
    iterator::Range r;
    // At maxSequence the bound sorts before every stored entry of its user key. As a start it
    // therefore lets the key in, and as a limit it keeps the key out.
    if (c.start) r.Start = std::string(ik(*c.start, maxSequence).bytes());
    if (c.limit) r.Limit = std::string(ik(*c.limit, maxSequence).bytes());
    auto it = iterator::NewIndexedIterator(level.newIndexIterator(s.tops.get(), s.icmp, &r, nullptr), true);
    std::vector<std::string> got;
    for (bool ok = it->First(); ok; ok = it->Next()) got.emplace_back(ikeyUkey(it->Key()));
    EXPECT_FALSE(it->Error());
    it->Release();
    std::vector<std::string> want;
    for (const auto& k : all) {
      // The expected list comes from plain string comparison, which orders these keys as the
      // bytewise comparer does.
      if ((!c.start || k >= *c.start) && (!c.limit || k < *c.limit)) want.push_back(k);
    }
    EXPECT_EQ(got, want);
  }
  // Seek goes through the indexer's search.
  auto it = iterator::NewIndexedIterator(level.newIndexIterator(s.tops.get(), s.icmp, nullptr, nullptr), true);
  // "b9" is past b2, the last key of the second table, so the seek has to move on to the third
  // table and its first key.
  ASSERT_TRUE(it->Seek(ik("b9", maxSequence).bytes()));
  EXPECT_EQ(ikeyUkey(it->Key()), "c0");
  it->Release();
}

}  // namespace
}  // namespace leveldb

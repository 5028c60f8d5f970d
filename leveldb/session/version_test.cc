// Tests of versions: lookups across levels, seek charging, scores, the level of a flushed
// memory table, and deriving versions from records.
#include "leveldb/session/version.h"

#include <gtest/gtest.h>

#include "leveldb/db/store_testing.h"
#include "platform/format.h"

namespace leveldb {
namespace {

using namespace testing;

// A version made by hand from tables per level (no manifest involved).
std::shared_ptr<version> versionOf(session* s, std::vector<std::vector<std::shared_ptr<tFile>>> levels) {
  auto v = newVersion(s);
  for (auto& l : levels) v->levels.push_back(std::make_shared<const tFiles>(l.begin(), l.end()));
  return v;
}

std::string ikey(std::string_view ukey, uint64_t seq = maxSequence) {
  return std::string(makeInternalKey({}, ukey, seq, keyTypeSeek).bytes());
}

struct lookup {
  platform::Error err;
  std::string value;
  bool cSeekSet = false;
};

lookup get(version& v, std::string_view ukey, uint64_t seq = maxSequence) {
  lookup l;
  l.err = v.get(ikey(ukey, seq), nullptr, &l.value, &l.cSeekSet);
  return l;
}

TEST(Version, GetAcrossLevels) {
  storeFixture f;
  // Level 0: tables 7 and 9 both hold "k" (seq 20 and 30); the newer entry is in table 7.
  auto t7 = f.table({{"k", 30, keyTypeValue, "thirty"}});
  auto t9 = f.table({{"j", 5, keyTypeValue, "j"}, {"k", 20, keyTypeValue, "twenty"}});
  auto l1 = f.table({{"a", 1, keyTypeValue, "a1"}, {"k", 3, keyTypeValue, "level1"}, {"m", 2, keyTypeDelete}});
  auto l2 = f.table({{"m", 1, keyTypeValue, "m2"}, {"z", 1, keyTypeValue, "z2"}});
  auto v = versionOf(f.s.get(), {{t9, t7}, {l1}, {l2}});

  EXPECT_EQ(get(*v, "k").value, "thirty");
  EXPECT_EQ(get(*v, "k", 25).value, "twenty");  // a snapshot below 30
  EXPECT_EQ(get(*v, "k", 10).value, "level1");
  EXPECT_EQ(get(*v, "a").value, "a1");
  EXPECT_TRUE(get(*v, "m").err.Is(errors::ErrNotFound));  // deleted at level 1, not read at 2
  EXPECT_EQ(get(*v, "z").value, "z2");
  EXPECT_TRUE(get(*v, "q").err.Is(errors::ErrNotFound));
  // Level 2 is not read when level 1 decides: take its file away.
  f.s->tops->remove(l2->fd);
  ASSERT_FALSE(f.exists(l2->fd.Num));
  EXPECT_TRUE(get(*v, "m").err.Is(errors::ErrNotFound));
  EXPECT_EQ(get(*v, "k").value, "thirty");
  EXPECT_FALSE(get(*v, "z").err.Is(errors::ErrNotFound));  // the missing table's error

  auto closing = newVersion(f.s.get());
  closing->closing = true;
  EXPECT_EQ(get(*closing, "k").err, errors::ErrClosed);
}

// A lookup prepares the tables on its walk together when the walk is short and goes table
// by table when it is long; both give the walk's answer, cold or warm.
TEST(Version, GetThroughManyTables) {
  for (int n : {3, 20, 40}) {
    SCOPED_TRACE(n);
    storeFixture f;
    std::vector<std::shared_ptr<tFile>> level0;
    for (int i = 1; i <= n; i++) {
      // Every other table holds "k"; the newest tables come first at level 0.
      std::vector<ent> es = {{"a", uint64_t(i), keyTypeValue, "a" + std::to_string(i)}};
      if (i % 2 == 0) es.push_back({"k", uint64_t(100 + i), keyTypeValue, "k" + std::to_string(i)});
      es.push_back({"y", uint64_t(i), keyTypeValue, "y"});
      level0.insert(level0.begin(), f.table(es));
    }
    auto l1 = f.table({{"k", 50, keyTypeValue, "k-level1"}, {"m", 50, keyTypeDelete}});
    auto l2 = f.table({{"m", 1, keyTypeValue, "m2"}, {"z", 1, keyTypeValue, "z2"}});
    auto v = versionOf(f.s.get(), {level0, {l1}, {l2}});
    const int newestK = n % 2 == 0 ? n : n - 1;
    for (const char* pass : {"cold", "warm"}) {
      SCOPED_TRACE(pass);
      EXPECT_EQ(get(*v, "k").value, "k" + std::to_string(newestK));
      EXPECT_EQ(get(*v, "k", 100 + 2).value, "k2");
      EXPECT_EQ(get(*v, "k", 100).value, "k-level1");
      EXPECT_EQ(get(*v, "a").value, "a" + std::to_string(n));
      EXPECT_TRUE(get(*v, "m").err.Is(errors::ErrNotFound));
      EXPECT_EQ(get(*v, "z").value, "z2");
      EXPECT_TRUE(get(*v, "b").err.Is(errors::ErrNotFound));
    }
  }
}

TEST(Version, SeekCharging) {
  for (bool disabled : {false, true}) {
    opt::Options o;
    o.DisableSeeksCompaction = disabled;
    storeFixture f(&o);
    auto a = f.table({{"a", 1}, {"c", 1}});  // spans "b" without holding it
    auto b = f.table({{"b", 1, keyTypeValue, "b"}});
    auto v = versionOf(f.s.get(), {{}, {a}, {b}});
    ASSERT_EQ(a->seekLeft.load(), 100);
    EXPECT_EQ(get(*v, "a").value, "");  // one table read: no charge
    EXPECT_EQ(a->seekLeft.load(), 100);
    int proposals = 0;
    for (int i = 0; i < 100; i++) {
      auto l = get(*v, "b");  // two tables read: the first is charged
      ASSERT_EQ(l.value, "b");
      proposals += l.cSeekSet;
      if (!disabled && i == 98) {
        EXPECT_EQ(v->getCSeek(), nullptr);
      }
    }
    if (disabled) {
      EXPECT_EQ(a->seekLeft.load(), 100);
      EXPECT_EQ(v->getCSeek(), nullptr);
      EXPECT_EQ(proposals, 0);
    } else {
      ASSERT_NE(v->getCSeek(), nullptr);
      EXPECT_EQ(v->getCSeek()->table, a);
      EXPECT_EQ(v->getCSeek()->level, 1);
      EXPECT_EQ(proposals, 1);
      EXPECT_FALSE(get(*v, "b").cSeekSet);  // only the first proposal is recorded
      EXPECT_TRUE(v->needCompaction());
    }
  }
}

TEST(Version, ScoresAndMemdbLevel) {
  storeFixture f;
  auto tbl = [](int64_t num, std::string_view a, std::string_view b, int64_t size) {
    return newTableFile({storage::FileTypeTable, num}, size, makeInternalKey({}, a, 9, keyTypeValue),
                        makeInternalKey({}, b, 1, keyTypeValue));
  };
  constexpr int64_t MiB = 1 << 20;
  auto v = versionOf(f.s.get(), {{tbl(1, "a", "b", 1), tbl(2, "a", "b", 1), tbl(3, "a", "b", 1), tbl(4, "a", "b", 1)},
                                 {tbl(5, "a", "z", 100 * MiB)}});
  v->computeCompaction();
  EXPECT_EQ(v->cLevel, 0);  // 1.0 and 1.0: the lower level wins
  EXPECT_DOUBLE_EQ(v->cScore, 1.0);
  auto half = versionOf(f.s.get(), {{tbl(1, "a", "b", 1)}, {tbl(5, "a", "z", 50 * MiB)}});
  half->computeCompaction();
  EXPECT_EQ(half->cLevel, 1);
  EXPECT_DOUBLE_EQ(half->cScore, 0.5);
  EXPECT_FALSE(half->needCompaction());
  auto none = versionOf(f.s.get(), {});
  none->computeCompaction();
  EXPECT_EQ(none->cLevel, -1);

  struct {
    std::string name;
    std::shared_ptr<version> v;
    std::string umin, umax;
    int want;
  } cases[] = {
      {"no levels", versionOf(f.s.get(), {}), "a", "b", 2},
      {"only level 0, apart", versionOf(f.s.get(), {{tbl(1, "a", "b", 1)}}), "m", "n", 2},
      {"level 0 overlaps", versionOf(f.s.get(), {{tbl(1, "a", "z", 1)}}), "m", "n", 0},
      {"level 1 overlaps", versionOf(f.s.get(), {{}, {tbl(2, "m", "m", 1)}}), "m", "n", 0},
      {"level 2 overlaps", versionOf(f.s.get(), {{}, {tbl(2, "a", "b", 1)}, {tbl(3, "m", "m", 1)}}), "m", "n", 1},
      {"grandparents too large", versionOf(f.s.get(), {{}, {}, {tbl(3, "m", "m", 21 * MiB)}}), "m", "n", 0},
      {"grandparents small", versionOf(f.s.get(), {{}, {}, {tbl(3, "m", "m", 19 * MiB)}}), "m", "n", 1},
  };
  for (auto& c : cases) EXPECT_EQ(c.v->pickMemdbLevel(c.umin, c.umax, 2), c.want) << c.name;
  EXPECT_EQ(cases[0].v->pickMemdbLevel("a", "b", 0), 0);
}

TEST(Version, StagingCommitAndFinish) {
  storeFixture f;
  auto base = versionOf(f.s.get(), {});
  auto rec = [](std::vector<std::tuple<int, int64_t, std::string, std::string>> adds,
                std::vector<std::pair<int, int64_t>> dels) {
    sessionRecord r;
    for (auto& [level, num, a, b] : adds) {
      r.addTable(level, num, 1000, makeInternalKey({}, a, 9, keyTypeValue), makeInternalKey({}, b, 1, keyTypeValue));
    }
    for (auto& [level, num] : dels) r.delTable(level, num);
    return r;
  };
  auto layout = [](const version& v) {
    std::string out;
    for (size_t l = 0; l < v.levels.size(); l++) {
      out += platform::Sprintf("L%d:", l);
      for (auto& t : *v.levels[l]) out += platform::Sprintf(" %d", t->fd.Num);
      out += ";";
    }
    return out;
  };
  auto r1 = rec({{0, 3, "a", "c"}, {0, 5, "b", "d"}, {1, 7, "m", "p"}, {1, 6, "a", "c"}, {3, 9, "x", "y"}}, {});
  auto v1 = base->spawn(&r1, false);
  EXPECT_EQ(layout(*v1), "L0: 5 3;L1: 6 7;L2:;L3: 9;");
  // Deleting and re-adding 5 in one record keeps it; the level-3 table goes and level 3
  // with it, level 2 (empty) as well.
  auto r2 = rec({{0, 5, "b", "d"}}, {{0, 5}, {3, 9}});
  auto v2 = v1->spawn(&r2, false);
  EXPECT_EQ(layout(*v2), "L0: 5 3;L1: 6 7;");
  EXPECT_EQ(v2->levels[1], v1->levels[1]);  // an unchanged level is shared
  // Adding then deleting in two records removes it.
  auto r3 = rec({{1, 8, "d", "e"}}, {});
  auto r4 = rec({}, {{1, 8}});
  versionStaging st(v2);
  st.commit(&r3);
  st.commit(&r4);
  EXPECT_EQ(layout(*st.finish(false)), "L0: 5 3;L1: 6 7;");
  // Trivial insertion: a run at level 1 between 6 and 7, and newer level-0 tables first.
  auto r5 = rec({{1, 11, "e", "f"}, {1, 10, "d", "d"}, {0, 12, "a", "z"}}, {});
  auto v5 = v2->spawn(&r5, true);
  EXPECT_EQ(layout(*v5), "L0: 12 5 3;L1: 6 10 11 7;");
  EXPECT_EQ(v5->id, v2->id + 2);  // the staging above took an id too
}

}  // namespace
}  // namespace leveldb

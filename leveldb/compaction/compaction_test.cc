// Tests of table compaction: the choice and widening of inputs, trivial moves, the entries
// dropped, where output tables are cut, keys split across tables, failed attempts that
// resume, closing during a compaction, a randomized model of a busy store, and
// game-written stores.
#include "leveldb/compaction/compaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "leveldb/db/db_impl.h"
#include "leveldb/storage/fault_storage.h"
#include "leveldb/db/store_testing.h"
#include "leveldb/table/table_testing.h"
#include "platform/endian.h"
#include "platform/format.h"

namespace leveldb {
namespace {

namespace fs = std::filesystem;
using testing::ent;
using testing::storeFixture;
using testing::get;
using testing::tempDir;

// ---- helpers ---------------------------------------------------------------------------

// One entry of a test table, by its internal key.
struct kv {
  std::string ikey, value;
};
kv V(std::string_view ukey, uint64_t seq, std::string value) {
  return {std::string(makeInternalKey({}, ukey, seq, keyTypeValue).bytes()), std::move(value)};
}
kv D(std::string_view ukey, uint64_t seq) {
  return {std::string(makeInternalKey({}, ukey, seq, keyTypeDelete).bytes()), {}};
}
// An entry whose key carries key type 2, which no store writes: it does not parse.
kv Bad(std::string_view ukey, uint64_t seq, std::string value) {
  std::string k(ukey);
  char trailer[8];
  platform::PutLE64(trailer, (seq << 8) | 2);
  k.append(trailer, 8);
  return {k, std::move(value)};
}

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// A finished table of es (sorted by the caller), made through s's table operations.
std::shared_ptr<tFile> writeTable(session& s, const std::vector<kv>& es) {
  auto [w, err] = s.tops->create();
  if (err) throw std::runtime_error(err.message());
  for (auto& e : es) {
    if (auto aerr = w->append(e.ikey, e.value)) throw std::runtime_error(aerr.message());
  }
  auto [t, ferr] = w->finish();
  if (ferr) throw std::runtime_error(ferr.message());
  return t;
}

struct tableLayout {
  int level;
  std::vector<kv> es;
};

// Makes a store in dir whose levels hold one table per layout entry (numbered in list order) and
// whose last sequence number is seq; returns the tables' numbers.
std::vector<int64_t> makeStore(const fs::path& dir, const std::vector<tableLayout>& layouts, uint64_t seq) {
  storeFixture f(nullptr, dir);
  EXPECT_FALSE(f.s->create());
  sessionRecord r;
  std::vector<int64_t> nums;
  for (auto& sp : layouts) {
    auto t = writeTable(*f.s, sp.es);
    r.addTable(sp.level, t->fd.Num, t->size, t->imin, t->imax);
    nums.push_back(t->fd.Num);
  }
  r.setSeqNum(seq);
  EXPECT_FALSE(f.s->commit(&r, false));
  f.shut();
  f.dir.clear();  // keep the folder
  return nums;
}

// Options under which the store starts no table compaction by itself, so that a test runs
// exactly the compactions it asks for.
opt::Options quietOptions() {
  opt::Options o;
  o.CompactionL0Trigger = 1000;
  o.CompactionTotalSize = int64_t(1) << 30;
  o.DisableSeeksCompaction = true;
  o.DisableCompactionBackoff = true;
  return o;
}

std::unique_ptr<dbImpl> openStore(const fs::path& dir, const opt::Options& o) {
  auto [db, err] = OpenFile(dir.string(), &o);
  if (err) ADD_FAILURE() << "open: " << err.message();
  return engine(std::move(db));
}

std::vector<int64_t> nums(const tFiles& ts) {
  std::vector<int64_t> out;
  for (auto& t : ts) out.push_back(t->fd.Num);
  std::sort(out.begin(), out.end());
  return out;
}

tFiles levelTables(session& s, int level) {
  auto v = s.version();
  tFiles out;
  if (size_t(level) < v->levels.size()) out = *v->levels[size_t(level)];
  v.release();
  return out;
}

// Runs the compaction of the tables numbered ns at level in db's current version.
void compact(dbImpl& db, int level, const std::vector<int64_t>& ns, bool noTrivial = false) {
  auto v = db.s->version();
  tFiles t0;
  for (auto& t : *v->levels.at(size_t(level))) {
    if (std::find(ns.begin(), ns.end(), t->fd.Num) != ns.end()) t0.push_back(t);
  }
  auto c = newCompaction(db.s.get(), std::move(v), level, std::move(t0));
  db.tableCompaction(c.get(), noTrivial);
}

// Every entry of the given tables, in order: "k@10=v", "k@8 del", or "<bad>=v" for a key
// that does not parse.
std::vector<std::string> entriesOf(session& s, const tFiles& ts) {
  std::vector<std::string> out;
  for (auto& t : ts) {
    auto it = s.tops->newIterator(*t, nullptr, nullptr);
    for (bool ok = it->First(); ok; ok = it->Next()) {
      auto p = parseInternalKey(it->Key());
      if (p.err) {
        out.push_back("<bad>=" + std::string(it->Value()));
      } else if (p.kt == keyTypeDelete) {
        out.push_back(platform::Sprintf("%s@%d del", p.ukey, p.seq));
      } else {
        out.push_back(platform::Sprintf("%s@%d=%s", p.ukey, p.seq, it->Value()));
      }
    }
    EXPECT_FALSE(it->Error()) << it->Error().message();
    it->Release();
  }
  return out;
}

// The entries of entriesOf without their values.
std::vector<std::string> keysOnly(std::vector<std::string> es) {
  for (auto& e : es) e = e.substr(0, e.find('='));
  return es;
}

std::string readLog(const fs::path& dir) {
  std::ifstream f(dir / "LOG");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::set<int64_t> tableFiles(const fs::path& dir) {
  std::set<int64_t> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.size() > 4 && n.substr(n.size() - 4) == ".ldb") out.insert(std::stoll(n));
  }
  return out;
}

std::map<std::string, std::string> scan(iterator::Iterator& it) {
  std::map<std::string, std::string> out;
  for (bool ok = it.First(); ok; ok = it.Next()) out[std::string(it.Key())] = std::string(it.Value());
  EXPECT_FALSE(it.Error()) << it.Error().message();
  return out;
}

std::map<std::string, std::string> scan(dbImpl& db) {
  auto it = db.NewIterator(nullptr, nullptr);
  auto out = scan(*it);
  it->Release();
  return out;
}

// A reader's snapshot at sequence number seq, as if it had started when the store was
// there: entries above seq stay visible to nobody but newer readers.
struct heldSnapshot {
  heldSnapshot(dbImpl& db, uint64_t seq) : db(db) {
    platform::MutexLock lk(db.snapsMu);
    db.snapsList.push_front({seq, 1});
    e = &db.snapsList.front();
  }
  ~heldSnapshot() { db.releaseSnapshot(e); }
  dbImpl& db;
  snapshotElement* e;
};

// Waits until the current version asks for no table compaction, i.e. the compaction task
// has brought every level within its limit. It polls the condition (the task announces
// nothing when it falls idle) and gives up after a generous bound instead of hanging.
void waitIdle(dbImpl& db) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (db.tableNeedCompaction()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "table compaction did not settle";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct dirGuard {
  fs::path dir;
  ~dirGuard() { fs::remove_all(dir); }
};

// ---- choosing and widening the inputs ----------------------------------------------------

TEST(Compaction, PickWalksTheLevelFromItsPointer) {
  opt::Options o;
  o.CompactionTotalSize = 1;  // any table puts level 1 over its limit
  storeFixture f(&o);
  ASSERT_FALSE(f.s->create());
  auto ab = f.table({{"a", 1}, {"b", 1}});
  auto cd = f.table({{"c", 1}, {"d", 1}});
  auto ef = f.table({{"e", 1}, {"f", 1}});
  sessionRecord r;
  for (auto& t : {ab, cd, ef}) r.addTable(1, t->fd.Num, t->size, t->imin, t->imax);
  ASSERT_FALSE(f.s->commit(&r, false));

  struct {
    const char* name;
    std::string ptr;  // empty: no pointer
    int64_t want;
  } cases[] = {
      {"no pointer", "", ab->fd.Num},
      {"after the first table", std::string(ab->imax.bytes()), cd->fd.Num},
      {"inside the second table", std::string(makeInternalKey({}, "c", 1, keyTypeValue).bytes()), cd->fd.Num},
      {"after the second table", std::string(cd->imax.bytes()), ef->fd.Num},
      {"after every table: back to the first", std::string(ef->imax.bytes()), ab->fd.Num},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.s->stCompPtrs.clear();
    if (!c.ptr.empty()) f.s->setCompPtr(1, c.ptr);
    auto cp = pickCompaction(f.s.get());
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->sourceLevel, 1);
    EXPECT_EQ(nums(cp->levels[0]), std::vector<int64_t>{c.want});
    EXPECT_TRUE(cp->levels[1].empty());
    EXPECT_TRUE(cp->trivial());
  }
}

TEST(Compaction, LevelZeroTakesEveryChainedTable) {
  storeFixture f;
  ASSERT_FALSE(f.s->create());
  EXPECT_FALSE(pickCompaction(f.s.get())) << "an empty store needs nothing";
  // Made oldest first; level 0 lists them newest first, so [a–c] is picked.
  auto xz = f.table({{"x", 1}, {"z", 1}});
  auto eg = f.table({{"e", 2}, {"g", 2}});
  auto bf = f.table({{"b", 3}, {"f", 3}});
  auto ac = f.table({{"a", 4}, {"c", 4}});
  sessionRecord r;
  for (auto& t : {xz, eg, bf, ac}) r.addTable(0, t->fd.Num, t->size, t->imin, t->imax);
  ASSERT_FALSE(f.s->commit(&r, false));

  auto c = pickCompaction(f.s.get());  // four tables: level 0 at its trigger
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sourceLevel, 0);
  std::vector<int64_t> want{ac->fd.Num, bf->fd.Num, eg->fd.Num};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(nums(c->levels[0]), want) << "[a–c] reaches [b–f], which reaches [e–g]; [x–z] stays";
  EXPECT_EQ(c->imin.ukey(), "a");
  EXPECT_EQ(c->imax.ukey(), "g");
  EXPECT_FALSE(c->trivial());
}

TEST(Compaction, WideningOfTheInputs) {
  using L = std::vector<ent>;
  struct {
    const char* name;
    std::vector<std::pair<int, L>> tables;  // (level, entries), numbered in this order
    size_t pick;                            // the chosen source table (at level 1)
    std::vector<size_t> want0, want1;       // expected inputs, by index into tables
    bool expanding;
    int64_t expandFactor = 0;
  } cases[] = {
      {"source tables within the next level's range join",
       {{1, {{"a", 1}, {"b", 1}}}, {1, {{"c", 1}, {"d", 1}}}, {1, {{"e", 1}, {"f", 1}}}, {2, {{"a", 0}, {"f", 0}}}},
       0,
       {0, 1, 2},
       {3},
       true},
      {"not when that would pull in another next-level table",
       {{1, {{"a", 1}, {"b", 1}}},
        {1, {{"c", 1}, {"d", 1}}},
        {1, {{"e", 1}, {"f", 1}}},
        {2, {{"a", 0}, {"c", 0}}},
        {2, {{"d", 0}, {"z", 0}}}},
       0,
       {0},
       {3},
       false},
      {"not beyond the expansion limit",
       {{1, {{"a", 1}, {"b", 1}}}, {1, {{"c", 1}, {"d", 1}}}, {1, {{"e", 1}, {"f", 1}}}, {2, {{"a", 0}, {"f", 0}}}},
       0,
       {0},
       {3},
       false,
       /*expandFactor=*/1},
      {"a user key split across two tables goes whole",
       {{1, {{"a", 1}, {"k", 9}}}, {1, {{"k", 4}, {"m", 1}}}, {1, {{"n", 1}, {"p", 1}}}},
       0,
       {0, 1},
       {},
       false},
      {"across three tables, from the middle one",
       {{1, {{"a", 1}, {"k", 9}}}, {1, {{"k", 7}, {"k", 5}}}, {1, {{"k", 3}, {"m", 1}}}, {1, {{"n", 1}, {"p", 1}}}},
       1,
       {0, 1, 2},
       {},
       false},
      {"and in the next level",
       {{1, {{"a", 12}}}, {2, {{"a", 2}, {"k", 9, keyTypeDelete}}}, {2, {{"k", 4}, {"m", 1}}}},
       0,
       {0},
       {1, 2},
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    opt::Options o;
    if (c.expandFactor) {
      o.CompactionExpandLimitFactor = c.expandFactor;
      o.CompactionTableSize = 64;  // a limit of 64 bytes: smaller than any two tables
    }
    storeFixture f(&o);
    ASSERT_FALSE(f.s->create());
    std::vector<std::shared_ptr<tFile>> ts;
    sessionRecord r;
    for (auto& [level, es] : c.tables) {
      ts.push_back(f.table(es));
      r.addTable(level, ts.back()->fd.Num, ts.back()->size, ts.back()->imin, ts.back()->imax);
    }
    ASSERT_FALSE(f.s->commit(&r, false));
    auto cp = newCompaction(f.s.get(), f.s->version(), 1, tFiles{ts[c.pick]});
    auto numsOf = [&](const std::vector<size_t>& idx) {
      std::vector<int64_t> out;
      for (size_t i : idx) out.push_back(ts[i]->fd.Num);
      std::sort(out.begin(), out.end());
      return out;
    };
    EXPECT_EQ(nums(cp->levels[0]), numsOf(c.want0));
    EXPECT_EQ(nums(cp->levels[1]), numsOf(c.want1));
    EXPECT_FALSE(cp->trivial());
    cp.reset();
    EXPECT_EQ(countOf(readLog(f.dir), "table@compaction expanding L1+L2 (F·1 "), c.expanding ? 1u : 0u);
  }
}

// ---- running compactions -----------------------------------------------------------------

TEST(Compaction, TrivialMove) {
  std::mt19937 rng(1);
  struct {
    const char* name;
    std::vector<tableLayout> others;
    bool moved;
  } cases[] = {
      {"grandparents within the limit", {{3, {V("a", 1, "old a"), V("z", 1, "z")}}}, true},
      {"grandparents over the limit", {{3, {V("a", 1, randomBytes(rng, 16 << 10)), V("z", 1, "z")}}}, false},
      {"a next-level table overlaps", {{2, {V("b", 1, "b")}}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dirGuard g{tempDir("comp_move")};
    std::vector<tableLayout> layouts{{1, {V("a", 5, "A"), V("c", 5, "C")}}};
    layouts.insert(layouts.end(), c.others.begin(), c.others.end());
    int64_t t = makeStore(g.dir, layouts, 20)[0];
    opt::Options o = quietOptions();
    o.CompactionTableSize = 1024;  // grandparent limit 10 KiB
    {
      auto db = openStore(g.dir, o);
      ASSERT_TRUE(db);
      compact(*db, 1, {t});
      std::string log = readLog(g.dir);
      EXPECT_EQ(countOf(log, platform::Sprintf("table@move L1@%d -> L2", t)), c.moved ? 1u : 0u) << log;
      EXPECT_EQ(countOf(log, "table@compaction L1·1 -> L2·"), c.moved ? 0u : 1u);
      EXPECT_TRUE(levelTables(*db->s, 1).empty());
      auto l2 = nums(levelTables(*db->s, 2));
      EXPECT_EQ(std::count(l2.begin(), l2.end(), t), c.moved ? 1 : 0);
      EXPECT_EQ(get(*db, "a"), "A");
      EXPECT_EQ(get(*db, "c"), "C");
      ASSERT_FALSE(db->Close());
    }
    auto db = openStore(g.dir, o);  // the manifest says the same
    ASSERT_TRUE(db);
    auto l2 = nums(levelTables(*db->s, 2));
    EXPECT_EQ(std::count(l2.begin(), l2.end(), t), c.moved ? 1 : 0);
    EXPECT_TRUE(levelTables(*db->s, 1).empty());
    EXPECT_EQ(get(*db, "a"), "A");
    ASSERT_FALSE(db->Close());
  }
}

TEST(Compaction, DroppedEntries) {
  using S = std::vector<std::string>;
  struct {
    const char* name;
    std::vector<tableLayout> tables;  // level 1 is compacted into level 2
    uint64_t snapshot;              // 0: none (the store is at sequence 20)
    S want;                         // level 2 afterwards
  } cases[] = {
      {"an older value under a visible newer one",
       {{1, {V("k", 10, "v10")}}, {2, {V("k", 5, "v5"), V("q", 3, "q")}}},
       0,
       {"k@10=v10", "q@3=q"}},
      {"kept for a snapshot between them",
       {{1, {V("k", 10, "v10")}}, {2, {V("k", 5, "v5"), V("q", 3, "q")}}},
       7,
       {"k@10=v10", "k@5=v5", "q@3=q"}},
      {"a deletion with nothing deeper goes with its victims",
       {{1, {D("k", 8)}}, {2, {V("k", 5, "v5"), V("q", 3, "q")}}},
       0,
       {"q@3=q"}},
      {"a deletion over a deeper table that covers the key stays",
       {{1, {D("k", 8)}}, {2, {V("k", 5, "v5"), V("q", 3, "q")}}, {3, {V("j", 1, "j"), V("l", 1, "l")}}},
       0,
       {"k@8 del", "q@3=q"}},
      {"a deeper table beside the key does not keep it",
       {{1, {D("k", 8)}}, {2, {V("k", 5, "v5"), V("q", 3, "q")}}, {3, {V("l", 1, "l"), V("m", 1, "m")}}},
       0,
       {"q@3=q"}},
      {"a deletion newer than a snapshot stays, and so does its victim",
       {{1, {D("k", 8)}}, {2, {V("k", 5, "v5"), V("q", 3, "q")}}},
       7,
       {"k@8 del", "k@5=v5", "q@3=q"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dirGuard g{tempDir("comp_drop")};
    auto ns = makeStore(g.dir, c.tables, 20);
    auto db = openStore(g.dir, quietOptions());
    ASSERT_TRUE(db);
    {
      std::optional<heldSnapshot> snap;
      if (c.snapshot) snap.emplace(*db, c.snapshot);
      compact(*db, 1, {ns[0]});
    }
    EXPECT_EQ(entriesOf(*db->s, levelTables(*db->s, 2)), c.want);
    EXPECT_TRUE(levelTables(*db->s, 1).empty());
    ASSERT_FALSE(db->Close());
  }
}

// Entries that fill a data block alone travel into the output as their stored block, and
// everything else is merged as usual around them: shadowed entries dropped, small ones
// gathered into blocks. (Compressing such a block again would give the same bytes; the
// table writer's test tells a copy from a re-encoding.)
TEST(Compaction, EntriesAloneInTheirBlocksAreCopiedAsStored) {
  std::mt19937 rng(5);
  auto big = [&](char c) {
    std::string v(6000, c);
    for (size_t i = 0; i < v.size(); i += 3) v[i] = char('a' + rng() % 4);  // compressible, not flat
    return v;
  };
  const std::string a10 = big('a'), a5 = big('A'), b5 = big('b'), c10 = big('c');
  std::vector<tableLayout> tables = {
      {1, {V("a", 10, a10), V("c", 10, c10)}},
      {2, {V("a", 5, a5), V("b", 5, b5), V("d", 3, "small"), V("e", 3, "tail")}},
  };
  dirGuard g{tempDir("comp_stored")};
  auto ns = makeStore(g.dir, tables, 20);
  auto fileOf = [&](int64_t n) {
    std::ifstream f(g.dir / platform::Sprintf("%06d.ldb", n), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // The stored form of every input block that holds one of the surviving large entries.
  std::vector<std::string> storedBlocks;
  for (int64_t n : ns) {
    std::string file = fileOf(n);
    for (auto& b : table::testing::parseTable(file).data) {
      if (b.contents.size() > 4000 && b.contents.find(a5) == std::string::npos) {
        storedBlocks.push_back(file.substr(b.bh.offset, b.bh.length + table::blockTrailerLen));
      }
    }
  }
  ASSERT_EQ(storedBlocks.size(), 3u);  // a@10, c@10, b@5

  auto db = openStore(g.dir, quietOptions());
  ASSERT_TRUE(db);
  compact(*db, 1, {ns[0]});
  auto out = levelTables(*db->s, 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(entriesOf(*db->s, out), (std::vector<std::string>{"a@10=" + a10, "b@5=" + b5, "c@10=" + c10,
                                                              "d@3=small", "e@3=tail"}));
  std::string file = fileOf(out[0]->fd.Num);
  for (auto& b : storedBlocks) EXPECT_NE(file.find(b), std::string::npos);
  std::string v;
  for (auto& [k, want] : std::vector<std::pair<std::string, std::string>>{{"a", a10}, {"b", b5}, {"d", "small"}}) {
    ASSERT_FALSE(db->Get(k, nullptr, &v)) << k;
    EXPECT_EQ(v, want) << k;
  }
  ASSERT_FALSE(db->Close());
}

TEST(Compaction, OutputsCutAtTheTableSizeBetweenUserKeys) {
  dirGuard g{tempDir("comp_cut")};
  std::mt19937 rng(2);
  std::vector<kv> es;
  for (int i = 0; i < 60; i++) {
    std::string k = platform::Sprintf("k%03d", i);
    if (i == 30) {
      // 40 entries of one user key, 8 KB together: more than a whole table.
      for (uint64_t seq = 140; seq > 100; seq--) es.push_back(V(k, seq, randomBytes(rng, 200)));
    } else {
      es.push_back(V(k, 10, randomBytes(rng, 200)));
    }
  }
  int64_t t = makeStore(g.dir, {{1, es}}, 200)[0];
  opt::Options o = quietOptions();
  o.CompactionTableSize = 4096;
  o.BlockSize = 1024;
  auto db = openStore(g.dir, o);
  ASSERT_TRUE(db);
  {
    heldSnapshot snap(*db, 0);  // every entry stays
    compact(*db, 1, {t}, /*noTrivial=*/true);
  }
  tFiles out = levelTables(*db->s, 2);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(entriesOf(*db->s, out).size(), es.size());
  bool bigOne = false;
  for (size_t i = 0; i < out.size(); i++) {
    if (i + 1 < out.size()) {
      EXPECT_GE(out[i]->size, 4096) << "table " << i << " ended early";
      EXPECT_NE(out[i]->imax.ukey(), out[i + 1]->imin.ukey()) << "a user key split at table " << i;
    }
    if (out[i]->imin.ukey() <= "k030" && out[i]->imax.ukey() >= "k030") bigOne = out[i]->size > 8000;
  }
  EXPECT_TRUE(bigOne) << "the table holding k030 keeps all of its 40 entries";
  ASSERT_FALSE(db->Close());
}

TEST(Compaction, OutputsCutByGrandparentOverlap) {
  std::mt19937 rng(3);
  std::vector<kv> source;
  for (int i = 0; i < 100; i++) source.push_back(V(platform::Sprintf("k%02d", i), 10, "small"));
  std::vector<tableLayout> grandparents;
  for (int t = 0; t < 10; t++) {
    std::vector<kv> es;
    for (int i = t * 10; i < t * 10 + 10; i++) es.push_back(V(platform::Sprintf("k%02d", i), 1, randomBytes(rng, 500)));
    grandparents.push_back({3, es});
  }
  struct {
    const char* name;
    bool withGrandparents;
    size_t minOutputs, maxOutputs;
  } cases[] = {
      {"ten grandparent tables of 5 KB, 4 KiB allowed per output", true, 5, 11},
      {"no grandparents: one output", false, 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dirGuard g{tempDir("comp_gp")};
    std::vector<tableLayout> layouts{{1, source}};
    if (c.withGrandparents) layouts.insert(layouts.end(), grandparents.begin(), grandparents.end());
    int64_t t = makeStore(g.dir, layouts, 20)[0];
    opt::Options o = quietOptions();
    o.CompactionTableSize = 1 << 20;                                          // outputs of up to 1 MiB…
    o.CompactionTableSizeMultiplierPerLevel = {1, 1, 1, 4096.0 / (1 << 20)};  // …but level 3's are 4 KiB
    o.CompactionGPOverlapsFactor = 1;                                         // so 4 KiB of grandparents each
    auto db = openStore(g.dir, o);
    ASSERT_TRUE(db);
    compact(*db, 1, {t}, /*noTrivial=*/true);
    tFiles out = levelTables(*db->s, 2);
    EXPECT_GE(out.size(), c.minOutputs);
    EXPECT_LE(out.size(), c.maxOutputs);
    EXPECT_EQ(entriesOf(*db->s, out).size(), 100u);
    ASSERT_FALSE(db->Close());
  }
}

// Tables written by other programs may split one user key across two tables of a level.
// The halves must travel together, or the older half ends up above the newer one.
TEST(Compaction, SplitUserKeysTravelTogether) {
  struct {
    const char* name;
    std::vector<tableLayout> tables;  // the first one (level 1) is compacted
    std::string want;               // the value of k afterwards
  } cases[] = {
      {"a newer value beside an older one",
       {{1, {V("a", 1, "a"), V("k", 9, "new")}}, {1, {V("k", 4, "old"), V("m", 1, "m")}}},
       "new"},
      {"a deletion beside its victim",
       {{1, {V("a", 1, "a"), D("k", 9)}}, {1, {V("k", 4, "old"), V("m", 1, "m")}}},
       "<none>"},
      {"a deletion in the next level beside its victim",
       {{1, {V("a", 12, "a")}}, {2, {V("a", 2, "a0"), D("k", 9)}}, {2, {V("k", 4, "old"), V("m", 1, "m")}}},
       "<none>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dirGuard g{tempDir("comp_split")};
    auto ns = makeStore(g.dir, c.tables, 20);
    auto db = openStore(g.dir, quietOptions());
    ASSERT_TRUE(db);
    ASSERT_EQ(get(*db, "k"), c.want) << "before";
    compact(*db, 1, {ns[0]});
    EXPECT_EQ(get(*db, "k"), c.want);
    EXPECT_EQ(get(*db, "a"), "a");
    EXPECT_EQ(get(*db, "m"), "m");
    ASSERT_FALSE(db->Close());
  }
}

TEST(Compaction, KeyErrorsAreKeptAndNeverEndATable) {
  dirGuard g{tempDir("comp_kerr")};
  std::mt19937 rng(4);
  // j fills a table on its own; the unparsable entry of k comes next, then k's real entry.
  int64_t t = makeStore(
      g.dir, {{1, {V("j", 5, randomBytes(rng, 2000)), Bad("k", 9, "bad"), V("k", 8, "v8"), V("m", 1, "m")}}}, 20)[0];
  opt::Options o = quietOptions();
  o.Strict = opt::DefaultStrict & ~opt::StrictBitCompaction;
  o.CompactionTableSize = 1024;
  o.BlockSize = 256;
  auto db = openStore(g.dir, o);
  ASSERT_TRUE(db);
  compact(*db, 1, {t}, /*noTrivial=*/true);
  tFiles out = levelTables(*db->s, 2);
  ASSERT_GE(out.size(), 2u);
  for (size_t i = 0; i + 1 < out.size(); i++) {
    EXPECT_NE(out[i]->imax.ukey(), out[i + 1]->imin.ukey()) << "k split at table " << i;
  }
  auto es = entriesOf(*db->s, out);
  EXPECT_EQ(std::count(es.begin(), es.end(), "<bad>=bad"), 1);
  EXPECT_EQ(std::count(es.begin(), es.end(), "k@8=v8"), 1);
  EXPECT_EQ(countOf(readLog(g.dir), "Ke·1 D·0"), 1u);
  ASSERT_FALSE(db->Close());
}

// A layout whose compaction writes about eight 8 KiB tables: 200 keys of 300 random bytes
// at level 1 over an older value of every other key at level 2.
struct busyLayout {
  std::vector<tableLayout> layouts;
  std::map<std::string, std::string> model;
  busyLayout() {
    std::mt19937 rng(5);
    std::vector<kv> l1, l2;
    for (int i = 0; i < 200; i++) {
      std::string k = platform::Sprintf("k%03d", i), v = randomBytes(rng, 300);
      l1.push_back(V(k, 10, v));
      if (i % 2 == 0) l2.push_back(V(k, 5, "old"));
      model[k] = v;
    }
    layouts = {{1, l1}, {2, l2}};
  }
};

TEST(Compaction, FailedAttemptResumesAfterItsLastTable) {
  struct {
    const char* name;
    std::optional<storage::FaultOp> op;  // none: the run every other case must match
    int64_t skip;
  } cases[] = {
      {"no failure", std::nullopt, 0},
      {"the third output cannot be created", storage::FaultOp::Create, 2},
      {"the third output cannot be synced", storage::FaultOp::Sync, 2},
      {"a write inside an output fails", storage::FaultOp::Write, 5},
  };
  std::vector<std::string> want;
  size_t wantTables = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    dirGuard g{tempDir("comp_fault")};
    busyLayout lay;
    auto inputs = makeStore(g.dir, lay.layouts, 20);
    auto [base, serr] = storage::OpenFile(g.dir.string(), false);
    ASSERT_FALSE(serr);
    auto fst = std::make_shared<storage::FaultStorage>(base);
    opt::Options o = quietOptions();
    o.CompactionTableSize = 8 << 10;
    auto [opened, err] = Open(fst, &o);
    ASSERT_FALSE(err) << err.message();
    auto db = engine(std::move(opened));
    if (c.op) fst->Fail(*c.op, {.types = storage::FileTypeTable, .skip = c.skip, .times = 1});
    compact(*db, 1, {inputs[0]});

    tFiles out = levelTables(*db->s, 2);
    std::string log = readLog(g.dir);
    if (!c.op) {
      want = keysOnly(entriesOf(*db->s, out));
      wantTables = out.size();
      ASSERT_GE(wantTables, 4u);
    } else {
      EXPECT_EQ(fst->Injected(*c.op), 1);
      EXPECT_EQ(countOf(log, "table@build error I·"), 1u) << log;
      EXPECT_EQ(countOf(log, "\"injected fault\""), 1u);
      EXPECT_EQ(countOf(log, "table@build retrying N·1"), 1u);
    }
    // The same tables as without the failure, of which only the one the failure
    // interrupted was started twice.
    EXPECT_EQ(out.size(), wantTables);
    EXPECT_EQ(keysOnly(entriesOf(*db->s, out)), want);
    EXPECT_EQ(countOf(log, "table@build created"), wantTables);
    EXPECT_EQ(fst->Calls(storage::FaultOp::Create, storage::FileTypeTable), int64_t(wantTables) + (c.op ? 1 : 0));
    EXPECT_EQ(scan(*db), lay.model);
    // No unfinished table stays behind (the inputs wait for the reference task).
    std::set<int64_t> known(inputs.begin(), inputs.end());
    for (auto n : nums(out)) known.insert(n);
    for (auto n : tableFiles(g.dir)) EXPECT_TRUE(known.count(n)) << "stray table " << n;
    ASSERT_FALSE(db->Close());
    ASSERT_FALSE(fst->Close());
  }
}

TEST(Compaction, CloseRevertsTheOutputOfARunningCompaction) {
  dirGuard g{tempDir("comp_close")};
  std::mt19937 rng(6);
  std::vector<tableLayout> layouts;
  std::map<std::string, std::string> model;
  for (int t = 0; t < 4; t++) {  // four overlapping level-0 tables: level 0 at its trigger
    std::vector<kv> es;
    for (int i = 0; i < 200; i++) {
      std::string k = platform::Sprintf("k%03d", i), v = randomBytes(rng, 300);
      es.push_back(V(k, uint64_t(t + 1), v));
      model[k] = v;
    }
    layouts.push_back({0, es});
  }
  auto inputs = makeStore(g.dir, layouts, 20);
  auto [base, serr] = storage::OpenFile(g.dir.string(), false);
  ASSERT_FALSE(serr);
  auto fst = std::make_shared<storage::FaultStorage>(base);
  // From the third output on no table can be created, so the compaction keeps retrying
  // with two finished tables in hand until the store closes.
  fst->Fail(storage::FaultOp::Create, {.types = storage::FileTypeTable, .skip = 2});
  opt::Options o;
  o.CompactionTableSize = 8 << 10;
  o.DisableCompactionBackoff = true;
  o.DisableSeeksCompaction = true;
  {
    auto [db, err] = Open(fst, &o);
    ASSERT_FALSE(err) << err.message();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (fst->Injected(storage::FaultOp::Create) < 2) {  // a retry has failed too
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the compaction never started";
      std::this_thread::yield();
    }
    auto cerr = db->Close();
    EXPECT_TRUE(!cerr || cerr.Is(storage::ErrInjected)) << cerr.message();
  }
  ASSERT_FALSE(fst->Close());

  std::string log = readLog(g.dir);
  EXPECT_EQ(countOf(log, "table@build revert @"), 2u) << log;
  EXPECT_EQ(countOf(log, "table@compaction committed"), 0u);
  EXPECT_EQ(tableFiles(g.dir), std::set<int64_t>(inputs.begin(), inputs.end())) << "outputs left behind";
  auto db = openStore(g.dir, quietOptions());
  ASSERT_TRUE(db);
  EXPECT_EQ(scan(*db), model);
  ASSERT_FALSE(db->Close());
}

// ---- a busy store against a model ----------------------------------------------------------

TEST(Compaction, RandomizedModel) {
  dirGuard g{tempDir("comp_model")};
  opt::Options o;
  o.WriteBuffer = 8 << 10;
  o.CompactionTableSize = 4 << 10;
  o.CompactionTotalSize = 1 << 10;  // level 1 10 KiB, level 2 100 KiB, level 3 1000 KiB
  o.BlockSize = 1024;
  o.NoSync = true;
  auto db = openStore(g.dir, o);
  ASSERT_TRUE(db);
  std::mt19937 rng(8);
  std::map<std::string, std::string> model;
  struct held {
    std::unique_ptr<iterator::Iterator> it;
    std::map<std::string, std::string> want;
    int until;
  };
  std::vector<held> snaps;
  auto checkSnaps = [&](int round, bool all) {
    for (auto it = snaps.begin(); it != snaps.end();) {
      if (all || it->until == round) {
        EXPECT_EQ(scan(*it->it), it->want) << "snapshot read at round " << round;
        it->it->Release();
        it = snaps.erase(it);
      } else {
        ++it;
      }
    }
  };
  for (int round = 0; round < 30; round++) {
    SCOPED_TRACE(round);
    for (int op = 0; op < 400; op++) {
      std::string k = platform::Sprintf("key%05d", rng() % 3000);
      if (rng() % 100 < 15) {
        ASSERT_FALSE(db->Delete(k, nullptr));
        model.erase(k);
      } else {
        std::string v(20 + rng() % 200, '\0');
        for (auto& ch : v) ch = char('a' + rng() % 8);
        ASSERT_FALSE(db->Put(k, v, nullptr));
        model[k] = v;
      }
    }
    ASSERT_EQ(scan(*db), model);
    for (int i = 0; i < 50; i++) {
      std::string k = platform::Sprintf("key%05d", rng() % 3000);
      auto m = model.find(k);
      ASSERT_EQ(get(*db, k), m == model.end() ? "<none>" : m->second) << k;
    }
    checkSnaps(round, false);
    if (round % 4 == 1) snaps.push_back({db->NewIterator(nullptr, nullptr), model, round + 3});
    if (round % 5 == 4) {
      checkSnaps(round, true);
      ASSERT_FALSE(db->Close());
      db = openStore(g.dir, o);
      ASSERT_TRUE(db);
      ASSERT_EQ(scan(*db), model) << "after reopening";
    }
  }
  checkSnaps(-1, true);
  waitIdle(*db);
  auto v = db->s->version();
  std::string stat;
  for (auto& l : v->levels) stat += platform::Sprintf(" %d/%d", l->size(), l->sumSize());
  EXPECT_GE(v->levels.size(), 4u) << "levels 0 to 3 all in use:" << stat;
  for (size_t level = 0; level < v->levels.size(); level++) {
    const tFiles& ts = *v->levels[level];
    if (level == 0) {
      EXPECT_LT(int64_t(ts.size()), db->s->o->GetCompactionL0Trigger());
    } else {
      EXPECT_LT(ts.sumSize(), db->s->o->GetCompactionTotalSize(int64_t(level))) << "level " << level;
      for (size_t i = 0; i + 1 < ts.size(); i++) {
        EXPECT_LT(db->s->icmp->Compare(ts[i]->imax.bytes(), ts[i + 1]->imin.bytes()), 0) << "overlap at " << level;
      }
    }
  }
  v.release();
  EXPECT_EQ(scan(*db), model);
  ASSERT_FALSE(db->Close());
}

// ---- game-written stores ---------------------------------------------------------------------

TEST(Compaction, GameWorldsKeepTheirValues) {
  fs::path worlds = fs::path(TS_FIXTURES) / "worlds";
  if (!fs::exists(worlds / "minigame") || !fs::exists(worlds / "trigger")) {
    GTEST_SKIP() << "fixture worlds not found under " << worlds << "; skipping the game store test";
  }
  for (const char* world : {"minigame", "trigger"}) {
    SCOPED_TRACE(world);
    dirGuard g{tempDir("comp_game")};
    fs::create_directories(g.dir);
    for (auto& e : fs::directory_iterator(worlds / world / "db")) {
      if (e.is_regular_file()) fs::copy_file(e.path(), g.dir / e.path().filename());
    }
    for (auto& e : fs::directory_iterator(g.dir)) {
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    opt::Options o;
    o.BlockSize = 16384;
    o.WriteBuffer = 64 << 10;
    o.CompactionTableSize = 64 << 10;
    o.CompactionTotalSize = 128 << 10;
    o.NoSync = true;
    auto db = openStore(g.dir, o);
    ASSERT_TRUE(db);
    const auto game = scan(*db);
    ASSERT_GT(game.size(), 1000u);
    std::set<int64_t> gameTables;
    {
      auto v = db->s->version();
      for (auto& level : v->levels) {
        for (auto& t : *level) gameTables.insert(t->fd.Num);
      }
      v.release();
    }

    // New keys right after every third game key, so that compactions merge them with the
    // game's tables entry by entry; some of them are deleted again.
    std::mt19937 rng(9);
    std::map<std::string, std::string> model = game;
    size_t i = 0;
    for (auto& [k, v] : game) {
      if (i++ % 3) continue;
      std::string nk = k + std::string("\x01new", 4);
      std::string nv = randomBytes(rng, 200 + rng() % 200);
      ASSERT_FALSE(db->Put(nk, nv, nullptr));
      model[nk] = nv;
      if (i % 7 == 0) {
        ASSERT_FALSE(db->Delete(nk, nullptr));
        model.erase(nk);
      }
    }
    waitIdle(*db);
    size_t left = 0;
    {
      auto v = db->s->version();
      for (auto& level : v->levels) {
        for (auto& t : *level) left += gameTables.count(t->fd.Num);
      }
      v.release();
    }
    EXPECT_LT(left, gameTables.size()) << "the game's tables went through compaction";
    for (auto& [k, v] : game) ASSERT_EQ(get(*db, k), v) << k;
    EXPECT_EQ(scan(*db), model);
    ASSERT_FALSE(db->Close());

    db = openStore(g.dir, o);
    ASSERT_TRUE(db);
    for (auto& [k, v] : game) ASSERT_EQ(get(*db, k), v) << k;
    EXPECT_EQ(scan(*db), model);
    ASSERT_FALSE(db->Close());
  }
}

}  // namespace
}  // namespace leveldb

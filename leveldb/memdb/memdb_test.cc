/*
 * Checks the memory table against hand-worked cases and against a std::map model that uses the
 * same comparer. The small tests fix exact results for lookups, byte counts, ranges, released
 * iterators, resets and views held across growth. The model test then feeds random keys to both
 * containers and compares point reads, Find and range walks, once with a comparer that offers an
 * order prefix and once with one that does not. Everything runs on one thread, which lets the
 * shape helper read the node array without taking the lock.
 */
#include "leveldb/memdb/memdb.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/format.h"

namespace leveldb::memdb {

// Reads the shape of the skip list: the height of every node in insertion order.
struct memdbTestPeer {
  // Walks nodeData directly and takes no lock, so no Put may run at the same time. The stride
  // depends on the slot layout in DB: a change to nNext or to what follows the fixed slots must be
  // matched here.
  static std::vector<int64_t> heights(const DB& db) {
    std::vector<int64_t> h;
    // The walk starts past a head node of full height, at 5 + 12 = 17. A node takes 5 fixed slots
    // plus one link per level, so a first node of height 3 fills 17 to 24 and the next starts at
    // 25.
    for (size_t i = DB::nNext + skiplistMaxHeight; i < db.nodeData_.size(); i += DB::nNext + db.nodeData_[i + DB::nHeight])
      h.push_back(db.nodeData_[i + DB::nHeight]);
    return h;
  }
};

namespace {

std::shared_ptr<comparer::BasicComparer> bytewise() { return comparer::DefaultComparer(); }

// Bytewise order reversed, with no order prefix: searches must take every decision from
// Compare, in an order the table cannot assume.
class reverseComparer final : public comparer::BasicComparer {
 public:
  // Swapping the arguments flips the order and still gives 0 for equal keys, so an overwrite is
  // recognized as one.
  int Compare(std::string_view a, std::string_view b) const override { return comparer::bytewiseCompare(b, a); }
};

// Collects from wherever the iterator already stands; ok is the result of the move that put it
// there. Keys are copied into strings, so the list does not depend on the table's storage.
std::vector<std::string> keys(iterator::Iterator& it, bool ok) {
  std::vector<std::string> out;
  for (; ok; ok = it.Next()) out.emplace_back(it.Key());
  return out;
}

TEST(MemDB, EmptyTable) {
  DB db(bytewise(), 1024);
  EXPECT_TRUE(db.Find("a").err.Is(ErrNotFound));
  EXPECT_TRUE(db.Find("").err.Is(ErrNotFound));
  EXPECT_TRUE(db.Get("a").err.Is(ErrNotFound));
  EXPECT_EQ(db.Get("a").err.message(), "leveldb: not found");
  auto it = db.NewIterator(nullptr);
  EXPECT_FALSE(it->First());
  // Finding nothing is a normal end of iteration, not an error.
  EXPECT_FALSE(it->Error());
  EXPECT_EQ(db.Len(), 0);
  EXPECT_EQ(db.Size(), 0);
  EXPECT_EQ(db.Free(), 1024);
  EXPECT_EQ(db.Capacity(), 1024);
}

TEST(MemDB, OverwriteKeepsLenAndSpendsBytes) {
  DB db(bytewise(), 1024);
  ASSERT_FALSE(db.Put("key", "first"));
  ASSERT_FALSE(db.Put("key", "2nd"));
  EXPECT_EQ(db.Len(), 1);
  auto [v, err] = db.Get("key");
  ASSERT_FALSE(err);
  EXPECT_EQ(v, "2nd");
  // 1024 - 8 - 6 leaves 1010 bytes free, although the table holds one entry of 6 bytes.
  EXPECT_EQ(db.Free(), 1024 - (3 + 5) - (3 + 3));  // both copies stay in kvData
  EXPECT_EQ(db.Size(), 3 + 3);                     // only the live copy counts
}

TEST(MemDB, FindReturnsFirstAtOrAfter) {
  DB db(bytewise(), 1024);
  for (auto k : {"b", "d", "f"}) ASSERT_FALSE(db.Put(k, std::string("v") + k));
  struct Case {
    const char* probe;
    const char* key;  // nullptr: not found
  } cases[] = {{"", "b"}, {"b", "b"}, {"c", "d"}, {"e", "f"}, {"f", "f"}, {"g", nullptr}};
  for (auto& tc : cases) {
    auto r = db.Find(tc.probe);
    if (tc.key) {
      ASSERT_FALSE(r.err) << tc.probe;
      EXPECT_EQ(r.key, tc.key);
      EXPECT_EQ(r.value, std::string("v") + tc.key);
    } else {
      EXPECT_TRUE(r.err.Is(ErrNotFound)) << tc.probe;
    }
  }
  // Get needs an equal key, whereas Find with the same probe moved on to "d".
  EXPECT_TRUE(db.Get("c").err.Is(ErrNotFound));
}

TEST(MemDB, IteratorRanges) {
  DB db(bytewise(), 1024);
  for (auto k : {"a", "b", "c", "d", "e"}) ASSERT_FALSE(db.Put(k, k));
  struct Case {
    const char* name;
    std::optional<std::string> start, limit;
    const char* seek;
    // The keys expected when walking from First, and when walking from Seek(seek). A seek before
    // the range is moved up to its start: in "[b, d)", seeking "a" yields "b" first.
    std::vector<std::string> first, fromSeek;
  } cases[] = {
      {"[b, d)", "b", "d", "a", {"b", "c"}, {"b", "c"}},
      {"[b, -)", "b", std::nullopt, "d", {"b", "c", "d", "e"}, {"d", "e"}},
      {"[-, c)", std::nullopt, "c", "bb", {"a", "b"}, {}},  // "bb" finds "c", at the limit
      {"[c, c)", "c", "c", "a", {}, {}},
      {"[x, -)", "x", std::nullopt, "a", {}, {}},
  };
  for (auto& tc : cases) {
    iterator::Range r{tc.start, tc.limit};
    auto it = db.NewIterator(&r);
    EXPECT_EQ(keys(*it, it->First()), tc.first) << tc.name;
    // This reuses the iterator that has just run off its end, so it also checks that Seek brings
    // it back into the range.
    EXPECT_EQ(keys(*it, it->Seek(tc.seek)), tc.fromSeek) << tc.name;
  }
}

TEST(MemDB, IteratorNextFreshAndAtEnd) {
  DB db(bytewise(), 1024);
  for (auto k : {"a", "b"}) ASSERT_FALSE(db.Put(k, k));
  auto it = db.NewIterator(nullptr);
  EXPECT_TRUE(iterator::isNone(it->Key()));
  // Next on an iterator that has not been positioned acts as First.
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(it->Key(), "a");
  ASSERT_TRUE(it->Next());
  EXPECT_FALSE(it->Next());
  // Once past the end, Next keeps returning false; it does not wrap around to "a".
  EXPECT_FALSE(it->Next());
  EXPECT_TRUE(iterator::isNone(it->Key()));
  EXPECT_FALSE(it->Error());
  // An iterator sees entries inserted after it was made.
  ASSERT_FALSE(db.Put("c", "c"));
  // The iterator has run off its end, so it is placed on "b" again before stepping to the new
  // entry.
  ASSERT_TRUE(it->Seek("b"));
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(it->Key(), "c");
}

TEST(MemDB, ReleasedIterator) {
  DB db(bytewise(), 1024);
  ASSERT_FALSE(db.Put("a", "a"));
  using Move = std::function<bool(iterator::Iterator&)>;
  Move moves[] = {[](iterator::Iterator& i) { return i.First(); }, [](iterator::Iterator& i) { return i.Next(); },
                  [](iterator::Iterator& i) { return i.Seek("a"); }};
  for (auto& mv : moves) {
    // Each move gets its own iterator, so the error checked at the end can only come from that
    // move.
    auto it = db.NewIterator(nullptr);
    int released = 0;
    struct counter : iterator::Releaser {
      int* n;
      explicit counter(int* n) : n(n) {}
      void Release() override { (*n)++; }
    };
    it->SetReleaser(std::make_shared<counter>(&released));
    ASSERT_TRUE(it->First());
    it->Release();
    // The second Release must do nothing, or the counter would reach 2.
    it->Release();
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(iterator::isNone(it->Key()));
    EXPECT_FALSE(mv(*it));
    EXPECT_EQ(it->Error().message(), "leveldb/memdb: iterator released");
  }
}

TEST(MemDB, EmptyKeyAndValueAreEntriesNotNone) {
  // With capacity 0 and an entry of no bytes, the views have length zero, yet they must still be
  // told apart from the "none" that an unpositioned iterator returns.
  DB db(bytewise(), 0);
  ASSERT_FALSE(db.Put("", ""));
  auto it = db.NewIterator(nullptr);
  ASSERT_TRUE(it->First());
  EXPECT_FALSE(iterator::isNone(it->Key()));
  EXPECT_EQ(it->Key(), "");
  auto [v, err] = db.Get("");
  EXPECT_FALSE(err);
  EXPECT_FALSE(iterator::isNone(v));
}

TEST(MemDB, ResetKeepsCapacityAndRebuildsSameShape) {
  DB db(bytewise(), 256);
  std::vector<std::string> ks;
  // 7919 shares no factor with 500, so the products modulo 500 hit each number from 0 to 499 once,
  // in scattered order: 0, 419, 338 and so on. Hence there are 500 distinct keys and no
  // overwrites.
  for (int i = 0; i < 500; i++) ks.push_back(platform::Sprintf("key%05d", (i * 7919) % 500));
  for (auto& k : ks) ASSERT_FALSE(db.Put(k, "value"));
  auto shape = memdbTestPeer::heights(db);
  ASSERT_EQ(shape.size(), 500u);
  int64_t grown = db.Capacity();
  EXPECT_GT(grown, 256);  // the table outgrew its first array

  db.Reset();
  EXPECT_EQ(db.Len(), 0);
  EXPECT_EQ(db.Size(), 0);
  EXPECT_EQ(db.Free(), grown);  // no bytes used, storage kept
  EXPECT_EQ(db.Capacity(), grown);
  EXPECT_TRUE(db.Find("").err.Is(ErrNotFound));
  auto it = db.NewIterator(nullptr);
  EXPECT_FALSE(it->First());

  for (auto& k : ks) ASSERT_FALSE(db.Put(k, "value"));
  // Equal heights need both the reseeded generator and the same insertion order.
  EXPECT_EQ(memdbTestPeer::heights(db), shape);
  // Each entry takes 8 + 5 = 13 bytes, 6500 in all. They fitted the grown array before, so the
  // second fill must not enlarge it.
  EXPECT_EQ(db.Capacity(), grown);
}

TEST(MemDB, ViewsSurviveGrowth) {
  // "k0" and "v0" take 4 bytes, while each later insert in the loop takes 52 to 55, so the 16-byte
  // array is outgrown at once.
  DB db(bytewise(), 16);  // forces many reallocations of kvData
  ASSERT_FALSE(db.Put("k0", "v0"));
  auto [early, err] = db.Get("k0");
  ASSERT_FALSE(err);
  auto it = db.NewIterator(nullptr);
  ASSERT_TRUE(it->First());
  std::string_view itKey = it->Key(), itVal = it->Value();
  for (int i = 1; i < 2000; i++) ASSERT_FALSE(db.Put(platform::Sprintf("k%d", i), std::string(50, 'x')));
  // Replacing the value appends new bytes, so the views taken earlier must go on reading "v0".
  ASSERT_FALSE(db.Put("k0", "replaced"));
  EXPECT_EQ(early, "v0");
  EXPECT_EQ(itKey, "k0");
  EXPECT_EQ(itVal, "v0");
  EXPECT_EQ(db.Get("k0").value, "replaced");
}

// Random puts with overwrites, checked against std::map in the table's order by point
// reads, Find and iteration over random ranges.
void checkMapModel(const std::shared_ptr<comparer::BasicComparer>& cmp) {
  // The model sorts with the comparer under test, so its lower_bound means the same as Find, even
  // in reversed order.
  auto less = [&cmp](const std::string& a, const std::string& b) { return cmp->Compare(a, b) < 0; };
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; round++) {
    // Odd rounds start at 64 bytes and must grow. Even rounds start at 65536 and never do: 1500
    // puts of at most 22 key bytes and 19 value bytes come to 61500.
    DB db(cmp, round % 2 ? 64 : 1 << 16);
    std::map<std::string, std::string, decltype(less)> model(less);
    // Key shapes: plain; one long shared head, so order prefixes tie and the full comparison
    // decides; real zero bytes at the end, which tie with the prefix's zero padding.
    auto randKey = [&]() -> std::string {
      // Only 400 numbers are possible for 1500 puts, so many puts are overwrites.
      std::string k = platform::Sprintf("%x", static_cast<unsigned>(rng() % 400));
      switch (round % 3) {
        case 1: return "a long shared head " + k;
        case 2: return k + std::string(rng() % 3, '\0');
        default: return k;
      }
    };
    for (int i = 0; i < 1500; i++) {
      std::string k = randKey(), v = std::string(rng() % 20, static_cast<char>('a' + rng() % 26));
      ASSERT_FALSE(db.Put(k, v));
      model[k] = v;
    }
    ASSERT_EQ(db.Len(), static_cast<int64_t>(model.size()));
    int64_t live = 0;
    // Counts current values only; bytes left behind by overwrites must not show up in Size.
    for (auto& [k, v] : model) live += k.size() + v.size();
    ASSERT_EQ(db.Size(), live);
    for (int i = 0; i < 200; i++) {
      // Probes come from the same generator as the stored keys, so they can hit an entry, fall
      // between two or lie past the last.
      std::string k = randKey();
      auto lb = model.lower_bound(k);
      auto r = db.Find(k);
      if (lb == model.end()) {
        ASSERT_TRUE(r.err.Is(ErrNotFound));
      } else {
        ASSERT_FALSE(r.err);
        ASSERT_EQ(r.key, lb->first);
        ASSERT_EQ(r.value, lb->second);
      }
      auto g = db.Get(k);
      ASSERT_EQ(!g.err, model.count(k) == 1);
      if (!g.err) {
        ASSERT_EQ(g.value, model[k]);
      }
    }
    for (int i = 0; i < 50; i++) {
      iterator::Range r;
      // Each bound is left out about one time in three, independently of the other. Start may also
      // sort after Limit; the expected list is then empty, and the iterator must yield nothing.
      if (rng() % 3) r.Start = randKey();
      if (rng() % 3) r.Limit = randKey();
      auto from = r.Start ? model.lower_bound(*r.Start) : model.begin();
      std::vector<std::pair<std::string, std::string>> want;
      for (auto m = from; m != model.end() && (!r.Limit || less(m->first, *r.Limit)); ++m) want.push_back(*m);
      auto it = db.NewIterator(&r);
      std::vector<std::pair<std::string, std::string>> got;
      for (bool ok = it->First(); ok; ok = it->Next()) got.emplace_back(it->Key(), it->Value());
      ASSERT_EQ(got, want);
      ASSERT_FALSE(it->Error());
    }
  }
}

// The model test under the bytewise order, whose order prefix decides most search steps,
// and under an order that offers none, where every step is decided by Compare.
TEST(MemDB, MatchesMapModel) {
  struct Case {
    const char* name;
    std::shared_ptr<comparer::BasicComparer> cmp;
    bool prefix;
  } cases[] = {
      {"bytewise", bytewise(), true},
      {"reverse bytewise, no order prefix", std::make_shared<reverseComparer>(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure each case really takes the search path it is named for.
    ASSERT_EQ(c.cmp->HasOrderPrefix(), c.prefix);
    checkMapModel(c.cmp);
    // A failed ASSERT inside checkMapModel only returns from that function, so the loop has to
    // stop here itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace leveldb::memdb

/*
 * Drives the empty, array, indexed and merged iterators through their factory functions, and
 * BasicReleaser directly. Inputs are small sorted vectors wrapped as arrays, or an iterator that
 * fails with a chosen error once its entries run out, so a test can place damage at an exact key.
 * Most walks are collected into a vector and compared with the expected sequence; the sticky error
 * and the none views are then checked, because a false move alone does not tell an end from a
 * failure. Releases are observed through counters attached as releasers. The merge is also
 * compared with a sorted model of pseudo-random inputs.
 */
#include "leveldb/iterator/iterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "leveldb/errors/errors.h"
#include "platform/format.h"

namespace leveldb::iterator {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A sorted in-memory array of entries.
class vecArray final : public Array {
 public:
  // The entries must already be in ascending key order: nothing here sorts them, and Search is a
  // binary search.
  explicit vecArray(Entries e) : e_(std::move(e)) {}
  size_t Len() const override { return e_.size(); }
  size_t Search(std::string_view key) const override {
    // For keys a, c, e a search for "b" gives 1 and one for "f" gives 3, which equals Len() and
    // means no match.
    return std::lower_bound(e_.begin(), e_.end(), key, [](const auto& a, std::string_view k) { return a.first < k; }) -
           e_.begin();
  }
  // The views point into e_, which is not changed after construction. An empty key still has a
  // non-null data() here, so it does not read as none.
  std::pair<std::string_view, std::string_view> Index(size_t i) const override { return {e_[i].first, e_[i].second}; }

 private:
  Entries e_;
};

std::unique_ptr<Iterator> arrayOf(Entries e) { return NewArrayIterator(std::make_shared<vecArray>(std::move(e))); }

// Each value is "v" plus its key, so "a" carries "va" and a test can tell which entry a value
// belongs to. Callers list the keys in ascending order.
Entries keysOnly(std::initializer_list<const char*> keys) {
  Entries e;
  for (auto k : keys) e.emplace_back(k, std::string("v") + k);
  return e;
}

// Yields its entries, then fails with err (when set) instead of ending cleanly.
class failingIterator final : public Iterator {
 public:
  // err is only stored as the failure to come; Error() stays empty until a move runs off the end.
  // With an empty err the iterator ends cleanly, which the release tests use.
  failingIterator(Entries e, platform::Error err) : e_(std::move(e)), failErr_(std::move(err)) {}
  platform::Error Error() const override { return err_; }
  bool First() override { return at(0); }
  // From the initial pos_ of -1 this is at(0), so a fresh Next acts as First.
  bool Next() override { return at(pos_ + 1); }
  bool Seek(std::string_view key) override {
    size_t i = 0;
    while (i < e_.size() && e_[i].first < key) i++;
    // When no key qualifies, i equals the size, so a Seek past the end raises the stored failure
    // just as walking off the end does.
    return at(static_cast<ptrdiff_t>(i));
  }
  std::string_view Key() const override { return on() ? std::string_view(e_[pos_].first) : std::string_view(); }
  std::string_view Value() const override { return on() ? std::string_view(e_[pos_].second) : std::string_view(); }
  void Release() override { rel_.Release(); }
  void SetReleaser(std::shared_ptr<Releaser> r) override { rel_.SetReleaser(std::move(r)); }

 private:
  // False at both resting places: -1 before the first entry and e_.size() after the last.
  bool on() const { return pos_ >= 0 && pos_ < static_cast<ptrdiff_t>(e_.size()); }
  bool at(ptrdiff_t i) {
    if (err_) return false;
    // Clamping keeps repeated Next calls at the end: with two entries, at(2) and at(3) both leave
    // pos_ at 2.
    pos_ = std::min<ptrdiff_t>(i, e_.size());
    if (on()) return true;
    // From here on the check at the top of at() refuses moves if failErr_ was set. If it was
    // empty, err_ stays empty and First or Seek can position the iterator again.
    err_ = failErr_;
    return false;
  }
  Entries e_;
  platform::Error failErr_, err_;
  ptrdiff_t pos_ = -1;
  BasicReleaser rel_;
};

// The kind of error that a non-strict iterator skips. ErrIO below is of another kind and has to
// stop the walk even in non-strict mode.
platform::Error corrupt() { return errors::NewErrCorrupted({}, platform::NewError("bad block")); }
const platform::Error ErrIO = platform::NewError("disk on fire");

// Counts its Release calls.
struct countingReleaser final : Releaser {
  int n = 0;
  void Release() override { n++; }
};

// Copies each key, since the view ends with the next move. Pass first = false to start a new
// iterator with Next. The loop stops at an end and at an error alike, so callers check Error()
// afterwards.
std::vector<std::string> drain(Iterator& it, bool first = true) {
  std::vector<std::string> out;
  for (bool ok = first ? it.First() : it.Next(); ok; ok = it.Next()) out.emplace_back(it.Key());
  return out;
}

std::shared_ptr<comparer::BasicComparer> bytewise() { return comparer::DefaultComparer(); }

// The position of an input in the vector matters: it decides ties between equal keys. The vector
// is taken by value because its entries are moved out, so a caller can pass the same inputs twice.
std::unique_ptr<Iterator> merged(std::vector<Entries> inputs, bool strict = true) {
  std::vector<std::unique_ptr<Iterator>> its;
  for (auto& e : inputs) its.push_back(arrayOf(std::move(e)));
  return NewMergedIterator(std::move(its), bytewise(), strict);
}

// ---- Empty and array iterators ----

TEST(EmptyIterator, NeverMovesAndKeepsItsError) {
  auto it = NewEmptyIterator(ErrIO);
  EXPECT_FALSE(it->First());
  EXPECT_FALSE(it->Seek("a"));
  EXPECT_TRUE(isNone(it->Key()));
  it->Release();
  EXPECT_FALSE(it->Next());
  EXPECT_EQ(it->Error(), ErrIO);  // the error it carried beats "released"

  auto clean = NewEmptyIterator();
  EXPECT_FALSE(clean->First());
  EXPECT_FALSE(clean->Error());
}

TEST(ArrayIterator, EmptyArray) {
  auto it = arrayOf({});
  EXPECT_FALSE(it->First());
  EXPECT_FALSE(it->Seek("a"));
  // A second iterator is needed because the first has already been moved, and this checks Next on
  // one that was never positioned.
  auto fresh = arrayOf({});
  EXPECT_FALSE(fresh->Next());
  EXPECT_FALSE(fresh->Error());
}

TEST(ArrayIterator, WalksSeeksAndStaysAtEnd) {
  auto it = arrayOf(keysOnly({"a", "c", "e"}));
  EXPECT_TRUE(isNone(it->Key()));
  EXPECT_TRUE(it->Next());  // fresh Next acts as First
  EXPECT_EQ(it->Key(), "a");
  EXPECT_EQ(it->Value(), "va");
  // drain calls First, so the walk starts again at "a" although the iterator already stands there.
  EXPECT_EQ(drain(*it), (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_FALSE(it->Next());
  EXPECT_TRUE(isNone(it->Key()));
  // Running off the end is not sticky as an error is: a Seek from the exhausted state finds an
  // entry again.
  ASSERT_TRUE(it->Seek("b"));
  EXPECT_EQ(it->Key(), "c");
  EXPECT_FALSE(it->Seek("f"));
  EXPECT_TRUE(isNone(it->Value()));
}

// ---- Released iterators of every kind ----

std::unique_ptr<Iterator> indexedOver(std::vector<std::unique_ptr<Iterator>> blocks, std::vector<std::string> indexKeys,
                                      bool strict);

TEST(ReleasedIterator, EveryMoveFailsWithIterReleased) {
  struct Case {
    const char* name;
    bool hasEntry;
    std::function<std::unique_ptr<Iterator>()> make;
  } cases[] = {
      {"empty", false, [] { return NewEmptyIterator(); }},
      {"array", true, [] { return arrayOf(keysOnly({"a"})); }},
      {"indexed", true,
       [] {
         // Built with push_back because an initializer list would have to copy the unique_ptrs.
         std::vector<std::unique_ptr<Iterator>> b;
         b.push_back(arrayOf(keysOnly({"a"})));
         return indexedOver(std::move(b), {"a"}, true);
       }},
      {"merged", true, [] { return merged({keysOnly({"a"}), keysOnly({"b"})}); }},
  };
  using Move = std::function<bool(Iterator&)>;
  Move moves[] = {[](Iterator& i) { return i.First(); }, [](Iterator& i) { return i.Next(); },
                  [](Iterator& i) { return i.Seek("a"); }};
  for (auto& tc : cases) {
    for (auto& mv : moves) {
      // A new iterator for each move, because the first refused move leaves a sticky error that
      // would hide what the next one does.
      auto it = tc.make();
      auto rel = std::make_shared<countingReleaser>();
      it->SetReleaser(rel);
      ASSERT_EQ(it->First(), tc.hasEntry) << tc.name;
      it->Release();
      // The second Release must not run the releaser again, hence the count of 1 below.
      it->Release();
      EXPECT_EQ(rel->n, 1) << tc.name;
      EXPECT_FALSE(mv(*it)) << tc.name;
      EXPECT_TRUE(isNone(it->Key())) << tc.name;
      // Checked after the move, since it is the move on a released iterator that records the
      // error.
      ASSERT_TRUE(it->Error()) << tc.name;
      EXPECT_EQ(it->Error().message(), "leveldb/iterator: iterator released") << tc.name;
    }
  }
}

TEST(BasicReleaser, ContractViolationsStopTheProcess) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a fork. Each pattern below is matched against what the child writes to stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        BasicReleaser r;
        r.Release();
        r.SetReleaser(std::make_shared<NoopReleaser>());
      },
      "leveldb: resource already relesed");
  EXPECT_DEATH(
      {
        BasicReleaser r;
        r.SetReleaser(std::make_shared<NoopReleaser>());
        r.SetReleaser(std::make_shared<NoopReleaser>());
      },
      "leveldb: releaser already defined");
  // Null detaches, after which another releaser may be attached.
  BasicReleaser r;
  auto a = std::make_shared<countingReleaser>();
  auto b = std::make_shared<countingReleaser>();
  r.SetReleaser(a);
  r.SetReleaser(nullptr);
  r.SetReleaser(b);
  r.Release();
  // Detaching drops a without running it; only the releaser attached at the time of Release runs.
  EXPECT_EQ(a->n, 0);
  EXPECT_EQ(b->n, 1);
}

// ---- Indexed iterator ----

// An index over prepared data iterators; entry i has key indexKeys[i] (the largest key
// its block may hold) and opens blocks[i] once.
class blockIndex final : public ArrayIndexer {
 public:
  // Both vectors need the same length, and the keys must ascend because Search is a binary search
  // over them.
  blockIndex(std::vector<std::unique_ptr<Iterator>> blocks, std::vector<std::string> keys)
      : blocks_(std::move(blocks)), keys_(std::move(keys)) {}
  size_t Len() const override { return keys_.size(); }
  // Picks the first block whose index key is at or after key. That block may still end before key,
  // and the indexed iterator then has to go on to the next one.
  size_t Search(std::string_view key) const override {
    return std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin();
  }
  std::unique_ptr<Iterator> Get(size_t i) override {
    opened.push_back(i);
    return std::move(blocks_[i]);  // null when opened twice: the test would notice
  }
  std::vector<size_t> opened;

 private:
  std::vector<std::unique_ptr<Iterator>> blocks_;
  std::vector<std::string> keys_;
};

std::unique_ptr<Iterator> indexedOver(std::vector<std::unique_ptr<Iterator>> blocks, std::vector<std::string> indexKeys,
                                      bool strict) {
  auto idx = std::make_shared<blockIndex>(std::move(blocks), std::move(indexKeys));
  return NewIndexedIterator(NewArrayIndexer(idx), strict);
}

// Three blocks; the middle one fails after yielding `before` entries with err.
std::unique_ptr<Iterator> threeBlocks(Entries before, platform::Error err, bool strict) {
  // The index keys b, d and f leave the middle block the range after "b" up to "d", so `before`
  // can hold "c" without breaking the order.
  std::vector<std::unique_ptr<Iterator>> b;
  b.push_back(arrayOf(keysOnly({"a", "b"})));
  b.push_back(std::make_unique<failingIterator>(std::move(before), std::move(err)));
  b.push_back(arrayOf(keysOnly({"e", "f"})));
  return indexedOver(std::move(b), {"b", "d", "f"}, strict);
}

TEST(IndexedIterator, DamagedBlockStrictAndNonStrict) {
  struct Case {
    const char* name;
    Entries before;  // entries the middle block yields before failing
    platform::Error err;
    bool strict;
    std::vector<std::string> want;
    bool wantErr;
  } cases[] = {
      {"non-strict skips corruption", {}, corrupt(), false, {"a", "b", "e", "f"}, false},
      {"non-strict skips the rest of a block", keysOnly({"c"}), corrupt(), false, {"a", "b", "c", "e", "f"}, false},
      {"strict stops at corruption", {}, corrupt(), true, {"a", "b"}, true},
      {"non-strict stops at other errors", keysOnly({"c"}), ErrIO, false, {"a", "b", "c"}, true},
  };
  for (auto& tc : cases) {
    auto it = threeBlocks(tc.before, tc.err, tc.strict);
    EXPECT_EQ(drain(*it), tc.want) << tc.name;
    EXPECT_EQ(static_cast<bool>(it->Error()), tc.wantErr) << tc.name;
    if (tc.wantErr) {
      // The error must be the one the block raised, not a replacement made by the indexed
      // iterator.
      EXPECT_TRUE(it->Error().Is(tc.err)) << tc.name;
      EXPECT_FALSE(it->Next()) << tc.name << ": error is sticky";
      EXPECT_FALSE(it->First()) << tc.name << ": error is sticky";
    }
  }
}

TEST(IndexedIterator, SeekPastChosenBlockMovesToNextBlock) {
  // The index chooses block 0 for "bb" (its index key "c" is >= "bb"), but the block ends
  // at "b", so the answer is the first entry of block 1.
  std::vector<std::unique_ptr<Iterator>> b;
  b.push_back(arrayOf(keysOnly({"a", "b"})));
  b.push_back(arrayOf(keysOnly({"d", "e"})));
  auto it = indexedOver(std::move(b), {"c", "e"}, true);
  ASSERT_TRUE(it->Seek("bb"));
  EXPECT_EQ(it->Key(), "d");
  EXPECT_EQ(it->Value(), "vd");
  EXPECT_TRUE(it->Next());
  EXPECT_EQ(it->Key(), "e");
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Error());
  // "z" is past the last index key "e", so Search returns Len() and no block is opened. A Seek
  // back to an earlier block would not work here, as each block can be handed out only once.
  EXPECT_FALSE(it->Seek("z"));
  EXPECT_TRUE(isNone(it->Key()));
}

TEST(IndexedIterator, EmptyBlocksAndNullDataAreSkipped) {
  std::vector<std::unique_ptr<Iterator>> b;
  b.push_back(arrayOf({}));
  b.push_back(nullptr);  // an entry that opens nothing
  b.push_back(arrayOf(keysOnly({"x"})));
  // Strict mode shows that an empty block and a null data iterator count as having no entries, not
  // as errors.
  auto it = indexedOver(std::move(b), {"a", "b", "x"}, true);
  EXPECT_TRUE(it->Next());  // fresh Next acts as First
  EXPECT_EQ(it->Key(), "x");
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Error());
}

TEST(IndexedIterator, ReleaseReleasesDataIteratorAndIndex) {
  auto data = std::make_unique<failingIterator>(keysOnly({"a"}), platform::Error());
  auto dataRel = std::make_shared<countingReleaser>();
  // Attached before the iterator is moved into the index, while the test still has a handle on it;
  // the shared counter stays readable afterwards.
  data->SetReleaser(dataRel);
  std::vector<std::unique_ptr<Iterator>> b;
  b.push_back(std::move(data));
  auto idx = NewArrayIndexer(std::make_shared<blockIndex>(std::move(b), std::vector<std::string>{"a"}));
  auto idxRel = std::make_shared<countingReleaser>();
  idx->SetReleaser(idxRel);
  auto it = NewIndexedIterator(std::move(idx), true);
  // Opens the data iterator, so that Release finds one in use and has to release it along with the
  // index.
  ASSERT_TRUE(it->First());
  it->Release();
  EXPECT_EQ(dataRel->n, 1);
  EXPECT_EQ(idxRel->n, 1);
}

// ---- Merged iterator ----

TEST(MergedIterator, Basics) {
  struct Case {
    const char* name;
    std::vector<Entries> inputs;
    std::vector<std::string> want;
  } cases[] = {
      {"interleaved", {keysOnly({"1", "4"}), keysOnly({"2", "3"})}, {"1", "2", "3", "4"}},
      {"two empty", {{}, {}}, {}},
      {"no inputs", {}, {}},
      {"one empty", {{}, keysOnly({"a", "b"})}, {"a", "b"}},
  };
  // With no inputs, or only empty ones, choose() finds no key and marks the merge exhausted, so
  // First answers false without an error.
  for (auto& tc : cases) {
    auto it = merged(tc.inputs);
    EXPECT_EQ(drain(*it), tc.want) << tc.name;
    EXPECT_TRUE(isNone(it->Key())) << tc.name;
    EXPECT_TRUE(isNone(it->Value())) << tc.name;
    EXPECT_FALSE(it->Next()) << tc.name << ": stays at the end";
    EXPECT_FALSE(it->Error()) << tc.name;
    // The first merge is exhausted by now, and an exhausted merge refuses Next, so the fresh case
    // needs its own iterator.
    auto fresh = merged(tc.inputs);
    EXPECT_EQ(drain(*fresh, /*first=*/false), tc.want) << tc.name << ": fresh Next acts as First";
  }
}

TEST(MergedIterator, EqualKeys) {
  // On a fresh position the earlier input wins a tie; afterwards the input that produced
  // the previous entry keeps the lead when its new key ties with another input's.
  struct Case {
    const char* name;
    std::vector<Entries> inputs;
    std::vector<std::string> want;  // values in order
  } cases[] = {
      {"earlier input first", {{{"k", "k@0"}, {"m", "m@0"}}, {{"k", "k@1"}}}, {"k@0", "k@1", "m@0"}},
      {"mover keeps the lead", {{{"k", "k@0"}}, {{"j", "j@1"}, {"k", "k@1"}}}, {"j@1", "k@1", "k@0"}},
      {"earlier input wins among the rest", {{{"k", "k@0"}}, {{"k", "k@1"}}, {{"j", "j@2"}, {"l", "l@2"}}},
       {"j@2", "k@0", "k@1", "l@2"}},
  };
  // In the second case input 1 yields j and moves to k, which ties with input 0; choose() starts
  // from input 1 and replaces it only for a smaller key, so k@1 comes first. In the third, input 2
  // moves on to l and both k entries are smaller, so the scan takes input 0 before input 1.
  for (auto& tc : cases) {
    auto it = merged(tc.inputs);
    std::vector<std::string> got;
    // Collects values, because the tied entries have the same key and differ only there.
    for (bool ok = it->First(); ok; ok = it->Next()) got.emplace_back(it->Value());
    EXPECT_EQ(got, tc.want) << tc.name;
  }
}

TEST(MergedIterator, DamagedInputStrictAndNonStrict) {
  struct Case {
    const char* name;
    platform::Error err;
    bool strict;
    std::vector<std::string> want;
    bool wantErr;
  } cases[] = {
      {"non-strict skips corruption", corrupt(), false, {"a", "b", "c", "e"}, false},
      {"strict stops at corruption", corrupt(), true, {"a", "b"}, true},
      {"non-strict stops at other errors", ErrIO, false, {"a", "b"}, true},
  };
  for (auto& tc : cases) {
    std::vector<std::unique_ptr<Iterator>> its;
    its.push_back(arrayOf(keysOnly({"a", "c", "e"})));
    // This input fails when the merge moves past "b". Input 0 already stands on "c" by then, yet
    // an error that sticks ends the walk before "c" is offered.
    its.push_back(std::make_unique<failingIterator>(keysOnly({"b"}), tc.err));
    auto it = NewMergedIterator(std::move(its), bytewise(), tc.strict);
    EXPECT_EQ(drain(*it), tc.want) << tc.name;
    EXPECT_EQ(static_cast<bool>(it->Error()), tc.wantErr) << tc.name;
    if (tc.wantErr) {
      EXPECT_TRUE(it->Error().Is(tc.err)) << tc.name;
      EXPECT_TRUE(isNone(it->Key())) << tc.name;
      EXPECT_FALSE(it->First()) << tc.name << ": error is sticky";
    }
  }
  // An input that fails at once fails First of a strict merge.
  std::vector<std::unique_ptr<Iterator>> its;
  its.push_back(arrayOf(keysOnly({"a"})));
  its.push_back(std::make_unique<failingIterator>(Entries{}, corrupt()));
  auto it = NewMergedIterator(std::move(its), bytewise(), true);
  // Input 0 has "a" ready, but position() returns at the first sticky input error, before choose()
  // runs.
  EXPECT_FALSE(it->First());
  EXPECT_TRUE(errors::IsCorrupted(it->Error()));
}

TEST(MergedIterator, ReleaseReleasesInputsAndReleaserOnce) {
  auto in = std::make_unique<failingIterator>(keysOnly({"a"}), platform::Error());
  auto inRel = std::make_shared<countingReleaser>();
  in->SetReleaser(inRel);
  std::vector<std::unique_ptr<Iterator>> its;
  its.push_back(std::move(in));
  auto it = NewMergedIterator(std::move(its), bytewise(), true);
  auto rel = std::make_shared<countingReleaser>();
  it->SetReleaser(rel);
  // The merge was never positioned; Release still has to reach its inputs.
  it->Release();
  it->Release();
  EXPECT_EQ(inRel->n, 1);
  EXPECT_EQ(rel->n, 1);
}

// Random inputs (keys may repeat across inputs) checked against a sorted model, with
// walks from First and from random Seeks. Which of several inputs holding an equal key
// comes first depends on which input moved last (see EqualKeys), so within a run of equal
// keys the model only fixes the set of values.
TEST(MergedIterator, MatchesSortedModel) {
  // The fixed seed gives the same inputs on every run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    int nIn = 1 + rng() % 6;
    std::vector<Entries> inputs(nIn);
    std::vector<std::pair<std::string, std::string>> model;  // sorted (key, value)
    for (int i = 0; i < nIn; i++) {
      // The map sorts the keys and drops repeats within one input, so equal keys occur only across
      // inputs.
      std::map<std::string, int> keys;
      int n = rng() % 20;
      // Zero padding makes byte order agree with numeric order: "009" sorts before "010". Only 60
      // different keys are possible, which makes ties between inputs frequent.
      for (int j = 0; j < n; j++) keys[platform::Sprintf("%03d", static_cast<int>(rng() % 60))] = 0;
      for (auto& [k, _] : keys) {
        // The suffix names the input, as in "007@2", so equal keys from different inputs remain
        // distinct entries.
        inputs[i].emplace_back(k, platform::Sprintf("%s@%d", k, i));
        model.emplace_back(k, inputs[i].back().second);
      }
    }
    std::sort(model.begin(), model.end());
    // from is the index in the model of the first entry the walk should yield; the walk must then
    // cover the rest of the model.
    auto check = [&](Iterator& it, bool ok, size_t from) {
      std::vector<std::pair<std::string, std::string>> got;
      for (; ok; ok = it.Next()) got.emplace_back(it.Key(), it.Value());
      ASSERT_FALSE(it.Error());
      ASSERT_EQ(got.size(), model.size() - from) << "round " << round;
      // Compares keys in the order they were walked, before the sort below. Once they match,
      // sorting can only reorder values within a run of equal keys.
      for (size_t m = 0; m < got.size(); m++) ASSERT_EQ(got[m].first, model[from + m].first) << "round " << round;
      std::sort(got.begin(), got.end());
      ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + from)) << "round " << round;
    };
    auto it = merged(inputs);
    check(*it, it->First(), 0);
    for (int s = 0; s < 5; s++) {
      // The draw goes up to 061 while keys stop at 059, so some seeks can land past every entry
      // and expect an empty walk.
      std::string key = platform::Sprintf("%03d", static_cast<int>(rng() % 62));
      // An empty string sorts before every value in the model, so this finds the start of a run of
      // equal keys and not a place inside it.
      size_t from = std::lower_bound(model.begin(), model.end(), std::make_pair(key, std::string())) - model.begin();
      check(*it, it->Seek(key), from);
    }
  }
}

}  // namespace
}  // namespace leveldb::iterator

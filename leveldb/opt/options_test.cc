/*
 * Pins down how settings resolve to effective values: which inputs fall back to a default, which
 * are clamped, which pass through, how sizes grow by level, and how a read's strictness combines
 * with the store's. The tests build their own records, so they share no changing state and can run
 * in any order. A helper flattens a record's getters into one vector, which lets two records
 * compare in a single assertion. The last test turns to the store's working copy: it first shows
 * that the copy answers as its source does, then that low levels are served from its arrays.
 */
#include "leveldb/opt/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "leveldb/cache/cache.h"

namespace leveldb::opt {
namespace {

// Every getter of a record, flattened so that two records' effective settings compare.
std::vector<int64_t> effective(const Options& o) {
  // Vectors compare position by position, so the order here must stay the same for both sides. The
  // 20 values below come first, then five per level, then eight strict bits, 73 in total; the
  // table size of level 2 is at index 20 + 5 × 2 = 30.
  std::vector<int64_t> v = {
      o.GetBlockCacheCapacity(),    o.GetBlockRestartInterval(),   o.GetBlockSize(),
      o.GetCompactionL0Trigger(),   int64_t(o.GetCompression()),   o.GetOpenFilesCacheCapacity(),
      o.GetWriteBuffer(),           o.GetWriteL0PauseTrigger(),    o.GetWriteL0SlowdownTrigger(),
      o.GetBlockCacheEvictRemoved(), o.GetDisableBlockCache(),     o.GetDisableBufferPool(),
      o.GetDisableCompactionBackoff(), o.GetDisableSeeksCompaction(), o.GetErrorIfExist(),
      o.GetErrorIfMissing(),        o.GetNoSync(),                 o.GetNoWriteMerge(),
      o.GetReadOnly(),              o.GetBlockCacher() == DefaultBlockCacher,
  };
  // Levels 7 and 8 lie beyond the seven that cachedOptions precomputes. The getters are not
  // virtual and the parameter is a plain Options, so a cachedOptions passed here would have its
  // values computed, not read from its arrays.
  for (int64_t level = 0; level < 9; level++) {
    v.push_back(o.GetCompactionTableSize(level));
    v.push_back(o.GetCompactionTotalSize(level));
    v.push_back(o.GetCompactionExpandLimit(level));
    v.push_back(o.GetCompactionGPOverlaps(level));
    v.push_back(o.GetCompactionSourceLimit(level));
  }
  // Walks the single bits 1, 2, 4 up to 128. A record whose Strict is 0 answers from the default
  // set 58, which gives 0, 1, 0, 1, 1, 1, 0, 0.
  for (Strict bit = 1; bit <= 128; bit <<= 1) v.push_back(o.GetStrict(bit));
  return v;
}

// A null pointer must act as a zero record. The template argument is spelled out because T cannot
// be deduced from a bare nullptr, and the reference stays valid because OrZero returns a
// function-local static.
TEST(Options, Defaults) {
  const Options& o = OrZero<Options>(nullptr);
  EXPECT_EQ(effective(o), effective(Options{}));
  EXPECT_EQ(o.GetBlockCacheCapacity(), 8388608);
  EXPECT_EQ(o.GetBlockRestartInterval(), 16);
  EXPECT_EQ(o.GetBlockSize(), 4096);
  EXPECT_EQ(o.GetCompactionL0Trigger(), 4);
  EXPECT_EQ(o.GetCompression(), CompressionFlate);
  EXPECT_EQ(o.GetOpenFilesCacheCapacity(), 500);
  EXPECT_EQ(o.GetWriteBuffer(), 4194304);
  EXPECT_EQ(o.GetWriteL0PauseTrigger(), 12);
  EXPECT_EQ(o.GetWriteL0SlowdownTrigger(), 8);
  EXPECT_EQ(o.GetBlockCacher(), DefaultBlockCacher);
  // The flattened vector holds no filters, so their empty defaults are checked separately.
  EXPECT_TRUE(o.GetAltFilters().empty());
  EXPECT_EQ(o.GetFilter(), nullptr);
  for (int64_t level = 0; level < 7; level++) EXPECT_EQ(o.GetCompactionTableSize(level), 2097152) << level;
  // The default total grows tenfold per level from 10 MiB: 10 MiB × 10^0, × 10^1, × 10^2.
  EXPECT_EQ(o.GetCompactionTotalSize(0), 10485760);
  EXPECT_EQ(o.GetCompactionTotalSize(1), 104857600);
  EXPECT_EQ(o.GetCompactionTotalSize(2), 1048576000);
  // The limits scale the table size of a deeper level: level 1 for the expand and source limits,
  // level 2 for the overlaps. With the default multiplier 1.0 those sizes are all 2 MiB, so only
  // the factors 25, 10 and 1 show.
  EXPECT_EQ(o.GetCompactionExpandLimit(0), 25 * 2097152);
  EXPECT_EQ(o.GetCompactionGPOverlaps(0), 10 * 2097152);
  EXPECT_EQ(o.GetCompactionSourceLimit(0), 2097152);
  EXPECT_EQ(DefaultStrict, 58u);
}

// Three kinds of rule are told apart. Sizes and factors treat anything ≤ 0 as unset, the L0
// triggers treat only an exact 0 as unset and hand back negatives, and cache capacities turn a
// negative into 0, which differs from their default for 0.
TEST(Options, FieldRules) {
  // Starts from a zero record on each call, so a field set for one row cannot influence another.
  auto with = [](auto set) {
    Options o;
    set(o);
    return o;
  };
  // Each row sets one field and reads its getter.
  std::vector<std::pair<const char*, std::pair<int64_t, int64_t>>> rows = {
      {"BlockSize -1", {with([](Options& o) { o.BlockSize = -1; }).GetBlockSize(), 4096}},
      {"BlockSize 16384", {with([](Options& o) { o.BlockSize = 16384; }).GetBlockSize(), 16384}},
      {"CompactionL0Trigger -1", {with([](Options& o) { o.CompactionL0Trigger = -1; }).GetCompactionL0Trigger(), -1}},
      {"WriteL0PauseTrigger -3", {with([](Options& o) { o.WriteL0PauseTrigger = -3; }).GetWriteL0PauseTrigger(), -3}},
      {"WriteL0SlowdownTrigger -2",
       {with([](Options& o) { o.WriteL0SlowdownTrigger = -2; }).GetWriteL0SlowdownTrigger(), -2}},
      {"BlockCacheCapacity -5", {with([](Options& o) { o.BlockCacheCapacity = -5; }).GetBlockCacheCapacity(), 0}},
      {"BlockCacheCapacity 7", {with([](Options& o) { o.BlockCacheCapacity = 7; }).GetBlockCacheCapacity(), 7}},
      {"OpenFilesCacheCapacity -1",
       {with([](Options& o) { o.OpenFilesCacheCapacity = -1; }).GetOpenFilesCacheCapacity(), 0}},
      {"BlockRestartInterval 0", {with([](Options& o) { o.BlockRestartInterval = 0; }).GetBlockRestartInterval(), 16}},
      {"WriteBuffer -1", {with([](Options& o) { o.WriteBuffer = -1; }).GetWriteBuffer(), 4194304}},
      {"Compression 1", {with([](Options& o) { o.Compression = 1; }).GetCompression(), 1}},
      {"Compression 3", {with([](Options& o) { o.Compression = 3; }).GetCompression(), 3}},
      {"Compression 4", {with([](Options& o) { o.Compression = 4; }).GetCompression(), 4}},
      {"Compression 5", {with([](Options& o) { o.Compression = 5; }).GetCompression(), 4}},
      {"Compression max", {with([](Options& o) { o.Compression = 0xffffffffu; }).GetCompression(), 4}},
      {"ExpandLimitFactor 2",
       {with([](Options& o) { o.CompactionExpandLimitFactor = 2; }).GetCompactionExpandLimit(0), 2 * 2097152}},
      {"GPOverlapsFactor -1",
       {with([](Options& o) { o.CompactionGPOverlapsFactor = -1; }).GetCompactionGPOverlaps(0), 10 * 2097152}},
      {"SourceLimitFactor 3",
       {with([](Options& o) { o.CompactionSourceLimitFactor = 3; }).GetCompactionSourceLimit(0), 3 * 2097152}},
  };
  // The getters already ran while the table was being built; this loop only compares the results,
  // and the row name tells which one differs.
  for (const auto& [name, r] : rows) EXPECT_EQ(r.first, r.second) << name;
}

// The names cover fewer values than the getter accepts: 3 passes through GetCompression unchanged
// and 4 is the default type, yet both print as "invalid".
TEST(Options, CompressionString) {
  struct Case {
    uint32_t c;
    const char* want;
  } cases[] = {{0, "default"}, {1, "none"}, {2, "snappy"}, {3, "invalid"}, {4, "invalid"}, {5, "invalid"}};
  for (const auto& c : cases) EXPECT_EQ(Compression(c.c).String(), c.want) << c.c;
}

TEST(Options, Cachers) {
  // The default block cacher makes the LRU policy with the capacity asked for.
  auto lru = DefaultBlockCacher->New(1234);
  // Stops the test on null, since the next line dereferences the pointer.
  ASSERT_NE(lru, nullptr);
  EXPECT_EQ(lru->Capacity(), 1234);
  // Compares object identity. The first policy is still held by lru, so a second one cannot reuse
  // its address and look equal by accident.
  EXPECT_NE(DefaultBlockCacher->New(1234), lru) << "a new policy per cache";

  Options o;
  // NoCacher is recognised by pointer identity, not by its missing function, which is why the
  // equally empty cacher made below is treated differently.
  o.BlockCacher = NoCacher;
  EXPECT_EQ(o.GetBlockCacher(), nullptr);
  // A distinct cacher without NewFunc is not NoCacher: it is handed out, and makes nothing.
  auto own = std::make_shared<const CacherFunc>();
  o.BlockCacher = own;
  EXPECT_EQ(o.GetBlockCacher(), own);
  EXPECT_EQ(own->New(10), nullptr);

  // A null result alone would not show that the function ran, because an unset NewFunc gives null
  // too. The start value -1 changes to 42 only if New calls the function and passes the capacity
  // on.
  int64_t seen = -1;
  CacherFunc f([&](int64_t capacity) {
    seen = capacity;
    return std::shared_ptr<cache::Cacher>();
  });
  EXPECT_EQ(f.New(42), nullptr);
  EXPECT_EQ(seen, 42);
}

// A positive per-level entry multiplies the base directly; otherwise the general multiplier is
// raised to the level. With base 3 and multiplier 1.5 the products are 3, 4.5, 6.75 and 10.125,
// truncated to 3, 4, 6 and 10.
TEST(Options, LevelSizes) {
  struct Case {
    const char* name;
    double mult;
    std::vector<double> perLevel;
    // 0 leaves the field unset, so the default base applies.
    int64_t base;
    std::vector<int64_t> want;  // levels 0, 1, 2, 3
  } cases[] = {
      {"defaults", 0, {}, 0, {2097152, 2097152, 2097152, 2097152}},
      {"per-level entries with a 0 entry", 2.0, {0, 3.0}, 0, {2097152, 3 * 2097152, 4 * 2097152, 8 * 2097152}},
      {"negative multiplier is ignored", -2.0, {}, 100, {100, 100, 100, 100}},
      {"negative per-level entry is ignored", 0, {-1, 0.5}, 100, {100, 50, 100, 100}},
      {"fraction truncates toward zero", 1.5, {}, 3, {3, 4, 6, 10}},
      {"huge multiplier saturates", 1e300, {}, 1 << 20, {1 << 20, std::numeric_limits<int64_t>::max(),
                                                            std::numeric_limits<int64_t>::max(),
                                                            std::numeric_limits<int64_t>::max()}},
  };
  for (const auto& c : cases) {
    Options o;
    o.CompactionTableSizeMultiplier = c.mult;
    o.CompactionTableSizeMultiplierPerLevel = c.perLevel;
    o.CompactionTableSize = c.base;
    Options t;  // the same rule for total sizes, with its own defaults
    t.CompactionTotalSizeMultiplier = c.mult;
    t.CompactionTotalSizeMultiplierPerLevel = c.perLevel;
    // The default total is 10 MiB rather than 2 MiB, so an unset base is replaced by the table
    // default to make the same expected values hold.
    t.CompactionTotalSize = c.base == 0 ? 2097152 : c.base;
    for (int64_t level = 0; level < 4; level++) {
      EXPECT_EQ(o.GetCompactionTableSize(level), c.want[level]) << c.name << " level " << level;
      // Without a positive multiplier the total falls back to 10.0 and the table size to 1.0, so
      // the expected values fit both only when the row sets one.
      if (c.mult > 0) {
        EXPECT_EQ(t.GetCompactionTotalSize(level), c.want[level]) << c.name << " total, level " << level;
      }
    }
  }
  // Factor × size saturates rather than overflowing.
  Options o;
  o.CompactionTableSizeMultiplier = 1e300;
  o.CompactionExpandLimitFactor = 1000;
  EXPECT_EQ(o.GetCompactionExpandLimit(3), std::numeric_limits<int64_t>::max());
  // The overlaps look two levels deeper, and adding 2 to the largest int64_t would overflow. The
  // expected result is the maximum, as for any deep level with this multiplier.
  EXPECT_EQ(o.GetCompactionGPOverlaps(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());
  // A negative level never indexes the per-level list.
  o.CompactionTableSizeMultiplierPerLevel = {5.0};
  o.CompactionTableSizeMultiplier = 2.0;
  // The power rule applies below zero as well: 2.0^-1 is 0.5, which halves the 2 MiB base. The 5.0
  // entry belongs to level 0 only.
  EXPECT_EQ(o.GetCompactionTableSize(-1), 2097152 / 2);
}

// Store bits and read bits are joined unless the read carries the override bit. Override alone is
// 128, and 128 & 32 is 0, so the reader flag is off although the store's default set has it; 128 |
// 32 turns it back on.
TEST(Strict, Rules) {
  Options store;  // Strict 0: the default set 58
  Options manifestOnly;
  manifestOnly.Strict = StrictBitManifest;
  ReadOptions override128{false, StrictBitOverride};
  ReadOptions override160{false, StrictBitOverride | StrictBitReader};
  ReadOptions add4{false, StrictBitJournal};
  struct Case {
    const char* name;
    const Options* o;
    const ReadOptions* ro;
    Strict flag;
    bool want;
  } cases[] = {
      {"default set holds reader", &store, nullptr, StrictBitReader, true},
      {"default set lacks manifest", &store, nullptr, StrictBitManifest, false},
      {"absent store uses default set", nullptr, nullptr, StrictBitBlockChecksum, true},
      {"explicit set replaces default", &manifestOnly, nullptr, StrictBitReader, false},
      {"explicit set", &manifestOnly, nullptr, StrictBitManifest, true},
      {"override alone makes reads non-strict", &store, &override128, StrictBitReader, false},
      {"override with reader bit", &store, &override160, StrictBitReader, true},
      {"read bits are added", &store, &add4, StrictBitJournal, true},
      {"read bits add to store bits", &store, &add4, StrictBitReader, true},
      {"read options without the bit", &manifestOnly, &add4, StrictBitReader, false},
  };
  for (const auto& c : cases) EXPECT_EQ(GetStrict(c.o, c.ro, c.flag), c.want) << c.name;
  EXPECT_FALSE(OrZero<ReadOptions>(nullptr).GetStrict(StrictBitReader));
  EXPECT_FALSE(OrZero<WriteOptions>(nullptr).GetSync());
  EXPECT_FALSE(OrZero<WriteOptions>(nullptr).GetNoWriteMerge());
  EXPECT_FALSE(OrZero<ReadOptions>(nullptr).GetDontFillCache());
}

TEST(CachedOptions, NormalisedCopy) {
  Options caller;
  caller.BlockSize = 16384;
  Options copy = dupOptions(&caller);
  EXPECT_EQ(caller.Strict, 0u);  // the caller's record is untouched
  EXPECT_EQ(copy.Strict, DefaultStrict);
  EXPECT_EQ(copy.BlockSize, 16384);
  EXPECT_EQ(dupOptions(nullptr).Strict, DefaultStrict);
  // Only a Strict of 0 is replaced by the default set; an explicit 1 survives the copy without
  // gaining other bits.
  caller.Strict = StrictBitManifest;
  EXPECT_EQ(dupOptions(&caller).Strict, StrictBitManifest);

  Options o;
  o.CompactionTotalSizeMultiplier = 3.0;
  // Makes level 1 stand out at 4 MiB among 2 MiB neighbours. The source limit is then 4 MiB at
  // level 0 and 2 MiB at level 1, so an array filled from the wrong level would show.
  o.CompactionTableSizeMultiplierPerLevel = {0, 2.0};
  cachedOptions co(o);
  // Runs past level 6 so that both the stored and the computed answers are compared with the
  // source record.
  for (int64_t level = 0; level < 10; level++) {
    EXPECT_EQ(co.GetCompactionTableSize(level), o.GetCompactionTableSize(level)) << level;
    EXPECT_EQ(co.GetCompactionTotalSize(level), o.GetCompactionTotalSize(level)) << level;
    EXPECT_EQ(co.GetCompactionExpandLimit(level), o.GetCompactionExpandLimit(level)) << level;
    EXPECT_EQ(co.GetCompactionGPOverlaps(level), o.GetCompactionGPOverlaps(level)) << level;
    EXPECT_EQ(co.GetCompactionSourceLimit(level), o.GetCompactionSourceLimit(level)) << level;
  }
  // Levels 0..6 come from the arrays, others are computed.
  co.compactionTableSize[3] = 1;
  // Level 6 is the last array slot, so this marks the upper edge of the stored range.
  co.compactionTableSize[6] = 2;
  EXPECT_EQ(co.GetCompactionTableSize(3), 1);
  EXPECT_EQ(co.GetCompactionTableSize(6), 2);
  EXPECT_EQ(co.GetCompactionTableSize(9), 2097152);
  // Level 8 is computed from the copied fields: 3^8 is 6561, and 6561 × 10485760 is 68797071360.
  EXPECT_EQ(co.GetCompactionTotalSize(8), int64_t(10485760 * std::pow(3.0, 8)));
}

}  // namespace
}  // namespace leveldb::opt

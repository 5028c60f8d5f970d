// leveldb/opt/options.cc — the store's settings: default rules of every getter, the
// per-level compaction values, strictness and the store's working copy.
#include "leveldb/opt/options.h"

#include <cmath>
#include <limits>

#include "leveldb/cache/cache.h"
#include "leveldb/comparer/comparer.h"

namespace leveldb::opt {

std::string Compression::String() const {
  switch (value) {
    case 0: return "default";
    case 1: return "none";
    case 2: return "snappy";
    default: return "invalid";
  }
}

// Yields null when no constructor function is set, instead of calling an empty one. Callers must
// be ready for a null cache.
std::shared_ptr<cache::Cacher> CacherFunc::New(int64_t capacity) const {
  if (!NewFunc) return nullptr;
  return NewFunc(capacity);
}

// ---------------------------------------------------------------------------------------
// Seams filled by the packages that own the default comparer and the LRU policy
// (leveldb_opt links leveldb_cache, which depends on nothing of opt).

namespace {
std::shared_ptr<comparer::Comparer> defaultComparer() { return comparer::DefaultComparer(); }
std::function<std::shared_ptr<cache::Cacher>(int64_t)> lruConstructor() { return cache::NewLRU; }
}  // namespace

// Built during static initialization, so code that runs before main in another source file cannot
// rely on it being set yet.
const std::shared_ptr<const Cacher> DefaultBlockCacher = std::make_shared<const CacherFunc>(lruConstructor());
// ---------------------------------------------------------------------------------------

const std::shared_ptr<const Cacher> NoCacher = std::make_shared<const CacherFunc>();

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A float truncated towards zero to a signed 64-bit integer, saturating at the ends of the
// range (NaN gives 0) so that absurd multipliers cannot invoke undefined conversions.
int64_t toInt64(double f) {
  // NaN has to be caught first: every comparison with it is false, so it would slip past both
  // range checks into the cast.
  if (std::isnan(f)) return 0;
  // The bound is 2^63, one more than kMax. A double cannot hold kMax exactly, hence the >= against
  // the next value up. At the low end -2^63 itself fits, so that check is a strict <.
  if (f >= 9223372036854775808.0) return kMax;
  if (f < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(f);
}

// Multiplies, clamping on overflow. Neither factor can be 0 when the product overflows, so
// comparing signs is enough to pick the end: 4 × 2^62 gives kMax, -4 × 2^62 gives kMin.
int64_t mulSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return ((a < 0) != (b < 0)) ? kMin : kMax;
}

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells the
// direction. For a level of kMax, adding 1 stays at kMax instead of wrapping to a negative level.
int64_t addSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b < 0 ? kMin : kMax;
}

// The table-size and total-size rule: base × multiplier, where the multiplier is the
// level's own entry when present and > 0, else the global multiplier to the power level
// when that is > 0, and the default multiplier to the power level when the result is 0.
int64_t levelSize(int64_t base, int64_t defBase, const std::vector<double>& perLevel, double mult,
                  double defMult, int64_t level) {
  if (base <= 0) base = defBase;
  double m = 0;
  // The bounds are tested before the index is used. With base 100, entries {0, 3} and a global
  // multiplier of 2, level 1 gives 300, level 2 lies past the list and gives 100 × 2^2 = 400, and
  // level 0 has an unusable entry and gives 100 × 2^0 = 100.
  if (level >= 0 && level < static_cast<int64_t>(perLevel.size()) && perLevel[level] > 0) {
    m = perLevel[level];
  } else if (mult > 0) {
    m = std::pow(mult, static_cast<double>(level));
  }
  // Zero means that no multiplier was usable, or that a fractional one was raised to so high a
  // level that the power underflowed: 0.5 at level 2000 does so.
  if (m == 0) m = std::pow(defMult, static_cast<double>(level));
  // The product is formed in floating point, where it may become infinite; toInt64 then clamps it
  // to kMax.
  return toInt64(static_cast<double>(base) * m);
}

// Zero and negative both count as unset, so settings read through this cannot be turned off with a
// negative number.
int64_t orDefaultPositive(int64_t v, int64_t def) { return v > 0 ? v : def; }

}  // namespace

std::shared_ptr<const Cacher> Options::GetBlockCacher() const {
  if (!BlockCacher) return DefaultBlockCacher;
  // This compares pointers, so only the shared NoCacher object is recognized. A null result tells
  // the caller to run without a block cache, while a null field selects the default.
  if (BlockCacher == NoCacher) return nullptr;
  return BlockCacher;
}

int64_t Options::GetBlockCacheCapacity() const {
  // Zero means unset, so a caller who wants a capacity of 0 has to pass a negative number.
  if (BlockCacheCapacity == 0) return DefaultBlockCacheCapacity;
  return BlockCacheCapacity < 0 ? 0 : BlockCacheCapacity;
}

int64_t Options::GetBlockRestartInterval() const {
  return orDefaultPositive(BlockRestartInterval, DefaultBlockRestartInterval);
}

int64_t Options::GetBlockSize() const { return orDefaultPositive(BlockSize, DefaultBlockSize); }

int64_t Options::GetCompactionExpandLimit(int64_t level) const {
  int64_t factor = orDefaultPositive(CompactionExpandLimitFactor, DefaultCompactionExpandLimitFactor);
  // Scales with the table size one level further down. With a factor of 10 and a level 2 table
  // size of 2,000,000, the limit for level 1 is 20,000,000.
  return mulSat(factor, GetCompactionTableSize(addSat(level, 1)));
}

int64_t Options::GetCompactionGPOverlaps(int64_t level) const {
  int64_t factor = orDefaultPositive(CompactionGPOverlapsFactor, DefaultCompactionGPOverlapsFactor);
  // Uses the table size two levels down, so level 0 is measured by level 2.
  return mulSat(factor, GetCompactionTableSize(addSat(level, 2)));
}

int64_t Options::GetCompactionL0Trigger() const {
  // Only zero selects the default; a negative trigger is returned unchanged. Both write triggers
  // below follow the same rule.
  return CompactionL0Trigger == 0 ? DefaultCompactionL0Trigger : CompactionL0Trigger;
}

int64_t Options::GetCompactionSourceLimit(int64_t level) const {
  int64_t factor = orDefaultPositive(CompactionSourceLimitFactor, DefaultCompactionSourceLimitFactor);
  return mulSat(factor, GetCompactionTableSize(addSat(level, 1)));
}

int64_t Options::GetCompactionTableSize(int64_t level) const {
  return levelSize(CompactionTableSize, DefaultCompactionTableSize, CompactionTableSizeMultiplierPerLevel,
                   CompactionTableSizeMultiplier, DefaultCompactionTableSizeMultiplier, level);
}

int64_t Options::GetCompactionTotalSize(int64_t level) const {
  return levelSize(CompactionTotalSize, DefaultCompactionTotalSize, CompactionTotalSizeMultiplierPerLevel,
                   CompactionTotalSizeMultiplier, DefaultCompactionTotalSizeMultiplier, level);
}

std::shared_ptr<comparer::Comparer> Options::GetComparer() const {
  return Comparer ? Comparer : defaultComparer();
}

opt::Compression Options::GetCompression() const {
  // Values beyond CompressionFlate are treated like an unset field and are not passed on.
  if (Compression == CompressionDefault || Compression.value > CompressionFlate.value) return DefaultCompressionType;
  return Compression;
}

int64_t Options::GetOpenFilesCacheCapacity() const {
  if (OpenFilesCacheCapacity == 0) return DefaultOpenFilesCacheCapacity;
  return OpenFilesCacheCapacity < 0 ? 0 : OpenFilesCacheCapacity;
}

bool Options::GetStrict(opt::Strict flag) const {
  // The default replaces the whole set only when no bit is set; it is not merged into a partial
  // choice. If flag has several bits, one match is enough for true.
  opt::Strict set = Strict == 0 ? DefaultStrict : Strict;
  return (set & flag) != 0;
}

int64_t Options::GetWriteBuffer() const { return orDefaultPositive(WriteBuffer, DefaultWriteBuffer); }

int64_t Options::GetWriteL0PauseTrigger() const {
  return WriteL0PauseTrigger == 0 ? DefaultWriteL0PauseTrigger : WriteL0PauseTrigger;
}

int64_t Options::GetWriteL0SlowdownTrigger() const {
  return WriteL0SlowdownTrigger == 0 ? DefaultWriteL0SlowdownTrigger : WriteL0SlowdownTrigger;
}

bool GetStrict(const Options* o, const ReadOptions* ro, opt::Strict flag) {
  // With the override bit set, the read options decide alone, and a flag set only in o has no
  // effect. Without it, either side can turn strictness on, but neither can turn it off for the
  // other.
  if (ro && (ro->Strict & StrictBitOverride) != 0) return ro->GetStrict(flag);
  return OrZero(o).GetStrict(flag) || OrZero(ro).GetStrict(flag);
}

// Works out the per-level values once, from the settings as they are now. Changing a compaction
// field of this object later would leave the stored levels at their old values while higher levels
// follow the change. The Options:: qualifier matters: the getters of the same name in this class
// read the very arrays being filled.
cachedOptions::cachedOptions(Options o) : Options(std::move(o)) {
  for (int level = 0; level < kCachedLevels; level++) {
    compactionExpandLimit[level] = Options::GetCompactionExpandLimit(level);
    compactionGPOverlaps[level] = Options::GetCompactionGPOverlaps(level);
    compactionSourceLimit[level] = Options::GetCompactionSourceLimit(level);
    compactionTableSize[level] = Options::GetCompactionTableSize(level);
    compactionTotalSize[level] = Options::GetCompactionTotalSize(level);
  }
}

namespace {
// Guards the array index on both sides. Levels outside it, negative ones included, are computed by
// the base getter on each call.
bool cached(int64_t level) { return level >= 0 && level < kCachedLevels; }
}  // namespace

int64_t cachedOptions::GetCompactionExpandLimit(int64_t level) const {
  return cached(level) ? compactionExpandLimit[level] : Options::GetCompactionExpandLimit(level);
}

int64_t cachedOptions::GetCompactionGPOverlaps(int64_t level) const {
  return cached(level) ? compactionGPOverlaps[level] : Options::GetCompactionGPOverlaps(level);
}

int64_t cachedOptions::GetCompactionSourceLimit(int64_t level) const {
  return cached(level) ? compactionSourceLimit[level] : Options::GetCompactionSourceLimit(level);
}

int64_t cachedOptions::GetCompactionTableSize(int64_t level) const {
  return cached(level) ? compactionTableSize[level] : Options::GetCompactionTableSize(level);
}

int64_t cachedOptions::GetCompactionTotalSize(int64_t level) const {
  return cached(level) ? compactionTotalSize[level] : Options::GetCompactionTotalSize(level);
}

Options dupOptions(const Options* o) {
  Options copy = OrZero(o);
  // Writes the default flags into the copy. GetStrict answers the same either way, but code that
  // reads the field directly now sees the flags in force.
  if (copy.Strict == 0) copy.Strict = DefaultStrict;
  return copy;
}

}  // namespace leveldb::opt

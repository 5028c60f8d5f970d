// leveldb/opt/options.h — the settings of the key-value store.
//
// `Options` configures a store as a whole, `ReadOptions` one read and `WriteOptions` one
// write. Every setting is read through a getter that applies its default, so a zero record
// means "all defaults". An absent record (a null pointer where a caller passed none) behaves
// exactly as a zero record: pass `opt::OrZero(ptr)` to reach the getters.
//
// When a store opens it makes its own working copy, `cachedOptions`, which precomputes the
// per-level compaction values for levels 0 to 6:
//
//   opt::Options o;                 // all defaults
//   o.BlockSize = 16384;
//   o.GetBlockSize();               // 16384
//   o.GetCompression();             // CompressionFlate (the default)
//   o.GetCompactionTotalSize(2);    // 1000 MiB
//
//   opt::Options copy = opt::dupOptions(&o);   // Strict 0 becomes the default set
//   // ... the engine wraps the comparer and filters for internal keys here ...
//   opt::cachedOptions co(std::move(copy));
//   co.GetCompactionTableSize(1);   // read from the per-level array
//
//   opt::GetStrict(&co, readOpts, opt::StrictBitReader);   // one read's strictness
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Interfaces of other store packages that the settings name. Only pointers to them are
// held here, so forward declarations suffice and this package does not depend on them.
namespace leveldb::comparer {
class Comparer;  // order of user keys
}
namespace leveldb::filter {
class Filter;  // table filter policy
}
namespace leveldb::cache {
class Cacher;  // eviction policy of a cache
}

namespace leveldb::opt {

inline constexpr int64_t KiB = 1024;
inline constexpr int64_t MiB = KiB * 1024;

// Compression — the block compression of tables that are written. Behaves as an unsigned
// integer; `String` knows only the first three names.
struct Compression {
  uint32_t value = 0;

  constexpr Compression() = default;
  constexpr Compression(uint32_t v) : value(v) {}  // NOLINT: an integer in disguise
  constexpr operator uint32_t() const { return value; }

  // "default", "none", "snappy"; every other value (DEFLATE included) gives "invalid".
  std::string String() const;
};

inline constexpr Compression CompressionDefault{0};
inline constexpr Compression CompressionNone{1};
inline constexpr Compression CompressionSnappy{2};
// 3 has no name: the table writer stores such blocks uncompressed.
inline constexpr Compression CompressionFlate{4};  // raw DEFLATE

// Strict — which kinds of damage in stored data are errors rather than skipped.
using Strict = uint32_t;

inline constexpr Strict StrictBitManifest = 1;         // the manifest reader is strict
inline constexpr Strict StrictBitJournalChecksum = 2;  // journal chunk checksums are verified
inline constexpr Strict StrictBitJournal = 4;          // the journal reader is strict on replay
inline constexpr Strict StrictBitBlockChecksum = 8;    // table block checksums are verified
inline constexpr Strict StrictBitCompaction = 16;      // compaction inputs are read strictly
inline constexpr Strict StrictBitReader = 32;          // table iterators are strict
// On a ReadOptions only: its bits replace the store's instead of being added to them.
inline constexpr Strict StrictBitOverride = 128;

// The strict set used wherever a store's Strict is 0 (58).
inline constexpr Strict DefaultStrict =
    StrictBitJournalChecksum | StrictBitBlockChecksum | StrictBitCompaction | StrictBitReader;

// Cacher — makes the eviction policy of a cache of the given capacity, or none (nullptr).
class Cacher {
 public:
  virtual ~Cacher() = default;
  virtual std::shared_ptr<cache::Cacher> New(int64_t capacity) const = 0;
};

// CacherFunc — a Cacher made of one function. `New` calls `NewFunc`, and gives no cacher
// when `NewFunc` is unset.
struct CacherFunc : Cacher {
  std::function<std::shared_ptr<cache::Cacher>(int64_t capacity)> NewFunc;

  CacherFunc() = default;
  explicit CacherFunc(std::function<std::shared_ptr<cache::Cacher>(int64_t)> f) : NewFunc(std::move(f)) {}
  std::shared_ptr<cache::Cacher> New(int64_t capacity) const override;
};

// Defaults: package-level values, never changed at run time.
inline constexpr int64_t DefaultBlockCacheCapacity = 8 * MiB;
inline constexpr int64_t DefaultBlockRestartInterval = 16;
inline constexpr int64_t DefaultBlockSize = 4 * KiB;
inline constexpr int64_t DefaultCompactionExpandLimitFactor = 25;
inline constexpr int64_t DefaultCompactionGPOverlapsFactor = 10;
inline constexpr int64_t DefaultCompactionL0Trigger = 4;
inline constexpr int64_t DefaultCompactionSourceLimitFactor = 1;
inline constexpr int64_t DefaultCompactionTableSize = 2 * MiB;
inline constexpr double DefaultCompactionTableSizeMultiplier = 1.0;
inline constexpr int64_t DefaultCompactionTotalSize = 10 * MiB;
inline constexpr double DefaultCompactionTotalSizeMultiplier = 10.0;
inline constexpr Compression DefaultCompressionType = CompressionFlate;
inline constexpr int64_t DefaultOpenFilesCacheCapacity = 500;
inline constexpr int64_t DefaultWriteBuffer = 4 * MiB;
inline constexpr int64_t DefaultWriteL0PauseTrigger = 12;
inline constexpr int64_t DefaultWriteL0SlowdownTrigger = 8;

// The block cache's default cacher: a CacherFunc whose NewFunc makes the LRU policy.
extern const std::shared_ptr<const Cacher> DefaultBlockCacher;
// A CacherFunc without NewFunc. Setting `BlockCacher` to this very object means "no
// cacher": the block cache keeps only blocks that somebody holds.
extern const std::shared_ptr<const Cacher> NoCacher;

// Options — the settings of one store. Owned by the caller; the store copies it at open
// and never modifies the caller's record.
struct Options {
  // Further filters accepted when reading tables.
  std::vector<std::shared_ptr<filter::Filter>> AltFilters;
  // Makes the block cache's cacher; unset: DefaultBlockCacher.
  std::shared_ptr<const Cacher> BlockCacher;
  // Block cache size in bytes; 0: default 8 MiB; negative: 0 (a cache without a cacher).
  int64_t BlockCacheCapacity = 0;
  // A removed table's blocks are evicted from the block cache.
  bool BlockCacheEvictRemoved = false;
  // Keys between restart points in data blocks; ≤ 0: 16.
  int64_t BlockRestartInterval = 0;
  // Target size of data blocks; ≤ 0: 4096.
  int64_t BlockSize = 0;
  int64_t CompactionExpandLimitFactor = 0;     // ≤ 0: 25
  int64_t CompactionGPOverlapsFactor = 0;      // ≤ 0: 10
  int64_t CompactionL0Trigger = 0;             // exactly 0: 4 (negative used unchanged)
  int64_t CompactionSourceLimitFactor = 0;     // ≤ 0: 1
  int64_t CompactionTableSize = 0;             // ≤ 0: 2 MiB
  double CompactionTableSizeMultiplier = 0;    // used only when > 0; else 1.0
  std::vector<double> CompactionTableSizeMultiplierPerLevel;  // entry used when > 0
  int64_t CompactionTotalSize = 0;             // ≤ 0: 10 MiB
  double CompactionTotalSizeMultiplier = 0;    // used only when > 0; else 10.0
  std::vector<double> CompactionTotalSizeMultiplierPerLevel;  // entry used when > 0
  // Order of user keys; unset: the bytewise comparer. In the store's working copy this
  // holds the internal-key comparer wrapped around the caller's.
  std::shared_ptr<comparer::Comparer> Comparer;
  // 0 or ≥ 5: DefaultCompressionType; 1 to 4 unchanged.
  opt::Compression Compression = CompressionDefault;
  bool DisableBufferPool = false;
  bool DisableBlockCache = false;
  bool DisableCompactionBackoff = false;
  bool DisableSeeksCompaction = false;
  bool ErrorIfExist = false;
  bool ErrorIfMissing = false;
  // Filter written into new tables and used when reading; unset: none.
  std::shared_ptr<filter::Filter> Filter;
  bool NoSync = false;
  bool NoWriteMerge = false;
  // Open table files kept cached; 0: 500; negative: 0 (no cacher).
  int64_t OpenFilesCacheCapacity = 0;
  bool ReadOnly = false;
  // 0: DefaultStrict.
  opt::Strict Strict = 0;
  int64_t WriteBuffer = 0;             // ≤ 0: 4 MiB
  int64_t WriteL0PauseTrigger = 0;     // exactly 0: 12
  int64_t WriteL0SlowdownTrigger = 0;  // exactly 0: 8

  // Getters: each applies its field's default rule (see the field comments).
  const std::vector<std::shared_ptr<filter::Filter>>& GetAltFilters() const { return AltFilters; }
  // DefaultBlockCacher when unset; nullptr ("no cacher") when set to NoCacher itself.
  std::shared_ptr<const Cacher> GetBlockCacher() const;
  int64_t GetBlockCacheCapacity() const;
  bool GetBlockCacheEvictRemoved() const { return BlockCacheEvictRemoved; }
  int64_t GetBlockRestartInterval() const;
  int64_t GetBlockSize() const;
  // factor × GetCompactionTableSize(level + 1) (saturating).
  int64_t GetCompactionExpandLimit(int64_t level) const;
  // factor × GetCompactionTableSize(level + 2) (saturating).
  int64_t GetCompactionGPOverlaps(int64_t level) const;
  int64_t GetCompactionL0Trigger() const;
  // factor × GetCompactionTableSize(level + 1) (saturating).
  int64_t GetCompactionSourceLimit(int64_t level) const;
  // base × multiplier(level), truncated towards zero; see the .cc for the multiplier rule.
  int64_t GetCompactionTableSize(int64_t level) const;
  int64_t GetCompactionTotalSize(int64_t level) const;
  // The comparer, or the bytewise comparer when unset.
  std::shared_ptr<comparer::Comparer> GetComparer() const;
  opt::Compression GetCompression() const;
  bool GetDisableBlockCache() const { return DisableBlockCache; }
  bool GetDisableBufferPool() const { return DisableBufferPool; }
  bool GetDisableCompactionBackoff() const { return DisableCompactionBackoff; }
  bool GetDisableSeeksCompaction() const { return DisableSeeksCompaction; }
  bool GetErrorIfExist() const { return ErrorIfExist; }
  bool GetErrorIfMissing() const { return ErrorIfMissing; }
  const std::shared_ptr<filter::Filter>& GetFilter() const { return Filter; }
  bool GetNoSync() const { return NoSync; }
  bool GetNoWriteMerge() const { return NoWriteMerge; }
  int64_t GetOpenFilesCacheCapacity() const;
  bool GetReadOnly() const { return ReadOnly; }
  // Whether the effective strict set (DefaultStrict when Strict is 0) contains flag.
  bool GetStrict(opt::Strict flag) const;
  int64_t GetWriteBuffer() const;
  int64_t GetWriteL0PauseTrigger() const;
  int64_t GetWriteL0SlowdownTrigger() const;
};

// ReadOptions — the settings of one read.
struct ReadOptions {
  // Blocks read for this operation are not inserted into the block cache.
  bool DontFillCache = false;
  // Added to the store's strict set, or replacing it with StrictBitOverride.
  opt::Strict Strict = 0;

  bool GetDontFillCache() const { return DontFillCache; }
  // Whether Strict contains flag (no default set applies here).
  bool GetStrict(opt::Strict flag) const { return (Strict & flag) != 0; }
};

// WriteOptions — the settings of one write.
struct WriteOptions {
  // This write is not merged with concurrent ones.
  bool NoWriteMerge = false;
  // The journal is flushed to stable storage after this write (unless the store's NoSync).
  bool Sync = false;

  bool GetNoWriteMerge() const { return NoWriteMerge; }
  bool GetSync() const { return Sync; }
};

// The zero record standing in for an absent one: getters of an absent record answer as
// those of a zero record.
template <class T>
const T& OrZero(const T* p) {
  static const T zero{};
  return p ? *p : zero;
}

// The strictness of one read: when ro is present and holds StrictBitOverride, ro's bits
// alone decide; otherwise the store's GetStrict(flag) OR ro's. Either may be null.
bool GetStrict(const Options* o, const ReadOptions* ro, opt::Strict flag);

// Number of levels whose compaction values the working copy precomputes (0 to 6).
inline constexpr int kCachedLevels = 7;

// cachedOptions — the store's working copy: the normalised Options plus the compaction
// values of levels 0 to 6. Made once at open, read-only afterwards (safe to share between
// threads without locks). Levels outside 0..6 are computed through Options.
struct cachedOptions : Options {
  std::array<int64_t, kCachedLevels> compactionExpandLimit{};
  std::array<int64_t, kCachedLevels> compactionGPOverlaps{};
  std::array<int64_t, kCachedLevels> compactionSourceLimit{};
  std::array<int64_t, kCachedLevels> compactionTableSize{};
  std::array<int64_t, kCachedLevels> compactionTotalSize{};

  cachedOptions() : cachedOptions(Options{}) {}
  // Takes the normalised record and fills the per-level arrays from it.
  explicit cachedOptions(Options o);

  int64_t GetCompactionExpandLimit(int64_t level) const;
  int64_t GetCompactionGPOverlaps(int64_t level) const;
  int64_t GetCompactionSourceLimit(int64_t level) const;
  int64_t GetCompactionTableSize(int64_t level) const;
  int64_t GetCompactionTotalSize(int64_t level) const;
};

// The first normalisation steps of opening a store: a fresh copy of the caller's record (a
// zero record for null) whose Strict 0 is replaced by DefaultStrict. The caller's record is
// untouched. The engine then wraps the comparer and the filters for internal keys (it owns
// those wrappers) before building the cachedOptions from the copy.
Options dupOptions(const Options* o);

}  // namespace leveldb::opt

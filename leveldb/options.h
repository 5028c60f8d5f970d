// leveldb/options.h — the store's working options, made once when a store is opened.
//
// normalizeOptions completes the normalisation that package opt starts (dupOptions): the
// caller's filters are wrapped so they see user keys only (iFilter), and the caller's
// comparer (or the bytewise one) is wrapped in the internal-key comparer, which becomes the
// store's order and the copy's Comparer. The per-level compaction values are then cached.
//
// Example:
//   auto so = normalizeOptions(callerOptions);      // callerOptions may be null
//   so.icmp->Compare(ikeyA, ikeyB);
//   so.o->GetCompactionTableSize(1);
#pragma once

#include <memory>

#include "leveldb/icomparer.h"
#include "leveldb/opt/options.h"

namespace leveldb {

// The store's working options and its internal comparer; read-only once made.
struct storeOptions {
  std::shared_ptr<iComparer> icmp;
  std::shared_ptr<const opt::cachedOptions> o;
};

// Copies o (a zero record when null; the caller's record is never modified), sets the
// default strict set when Strict is 0, wraps Filter and every AltFilters entry in iFilter,
// wraps the comparer (the bytewise one when unset) in iComparer and stores it as the copy's
// Comparer, and builds the cached per-level values.
storeOptions normalizeOptions(const opt::Options* o);

}  // namespace leveldb

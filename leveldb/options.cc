// leveldb/options.cc — the store's working options: opt's copy completed with the
// internal-key comparer and filters.
#include "leveldb/options.h"

#include "leveldb/ifilter.h"

namespace leveldb {

storeOptions normalizeOptions(const opt::Options* o) {
  opt::Options no = opt::dupOptions(o);
  for (auto& f : no.AltFilters) {
    if (f) f = std::make_shared<iFilter>(f);
  }
  if (no.Filter) no.Filter = std::make_shared<iFilter>(no.Filter);
  auto icmp = std::make_shared<iComparer>(no.GetComparer());
  no.Comparer = icmp;
  return {icmp, std::make_shared<const opt::cachedOptions>(std::move(no))};
}

}  // namespace leveldb

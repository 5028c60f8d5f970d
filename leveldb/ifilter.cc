// leveldb/ifilter.cc — filters over internal keys: the caller's policy sees user keys.
#include "leveldb/ifilter.h"

#include <cassert>

#include "leveldb/key.h"

namespace leveldb {

iFilter::iFilter(std::shared_ptr<filter::Filter> f) : filter(std::move(f)) { assert(filter); }

std::string iFilter::Name() const { return filter->Name(); }

std::unique_ptr<filter::FilterGenerator> iFilter::NewGenerator() const {
  return std::make_unique<iFilterGenerator>(filter->NewGenerator());
}

bool iFilter::Contains(std::string_view f, std::string_view key) const {
  return filter->Contains(f, ikeyUkeyChecked(key));
}

void iFilterGenerator::Add(std::string_view key) { generator->Add(ikeyUkeyChecked(key)); }

}  // namespace leveldb

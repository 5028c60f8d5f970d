// leveldb/ifilter.h — filters over internal keys.
//
// Tables hold internal keys, but a caller's filter policy knows only user keys. `iFilter`
// wraps the policy and hands it each key without its 8-byte trailer, so every entry of one
// user key maps to the same filter bit pattern.
//
// Example:
//   auto f = std::make_shared<iFilter>(callerFilter);
//   auto gen = f->NewGenerator();
//   gen->Add(makeInternalKey({}, "k", 9, keyTypeValue).bytes());   // the policy sees "k"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "leveldb/filter/filter.h"

namespace leveldb {

// A filter policy over internal keys. A key shorter than 8 bytes is a broken invariant of
// the store's own code and stops the process.
class iFilter final : public filter::Filter {
 public:
  explicit iFilter(std::shared_ptr<filter::Filter> f);

  // The wrapped policy.
  const std::shared_ptr<filter::Filter> filter;

  // The wrapped policy's name.
  std::string Name() const override;
  // The wrapped policy's generator, handed user keys (iFilterGenerator).
  std::unique_ptr<filter::FilterGenerator> NewGenerator() const override;
  // The wrapped policy's answer for key's user key.
  bool Contains(std::string_view filter, std::string_view key) const override;
};

// The generator of iFilter: Add strips the trailer, Generate passes straight through.
class iFilterGenerator final : public filter::FilterGenerator {
 public:
  explicit iFilterGenerator(std::unique_ptr<filter::FilterGenerator> g) : generator(std::move(g)) {}
  const std::unique_ptr<filter::FilterGenerator> generator;
  void Add(std::string_view key) override;
  void Generate(std::string* buf) override { generator->Generate(buf); }
};

}  // namespace leveldb

// leveldb/filter/filter.h — the interfaces of table filters.
//
// A filter summarises the keys of some table blocks in a few bytes, so a lookup can rule a
// block out without reading it. The store itself contains no filter policy; a caller may
// supply one through the options (`Filter`, `AltFilters`). The store hands filters user
// keys only (it wraps them, see leveldb/ifilter.h).
//
// Example:
//   auto gen = f->NewGenerator();
//   gen->Add("apple");
//   gen->Add("pear");
//   std::string buf;
//   gen->Generate(&buf);                 // appends the filter bytes
//   f->Contains(buf, "apple");           // true
//   f->Contains(buf, "plum");            // false (or true: filters may err that way)
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace leveldb::filter {

// Builds the filter for a set of keys. Used by one task at a time.
class FilterGenerator {
 public:
  virtual ~FilterGenerator() = default;
  // Records one key.
  virtual void Add(std::string_view key) = 0;
  // Appends to *buf the filter for every key added since the last Generate, and forgets
  // those keys.
  virtual void Generate(std::string* buf) = 0;
};

// A filter policy. Implementations are immutable and safe to share between tasks.
class Filter {
 public:
  virtual ~Filter() = default;
  // The policy's name, stored in tables after "filter." so readers pick the same policy.
  virtual std::string Name() const = 0;
  // A fresh generator.
  virtual std::unique_ptr<FilterGenerator> NewGenerator() const = 0;
  // False when key is certainly not among the keys that `filter` summarises; true when it
  // may be.
  virtual bool Contains(std::string_view filter, std::string_view key) const = 0;
};

}  // namespace leveldb::filter

/*
 * Checks that preparing a store's options wraps the comparer and filters for internal keys while
 * the caller's record stays as it was. A filter that keeps its keys as readable text stands at the
 * inner end of the wrapper, so its output shows which bytes the wrapper let through.
 */
#include "leveldb/options.h"

#include <gtest/gtest.h>

#include "leveldb/filter/filter.h"
#include "leveldb/ifilter.h"
#include "leveldb/key.h"

namespace leveldb {
namespace {

// A filter that remembers the keys it was shown; its filter bytes are the keys joined by
// '|' and Contains looks the key up there.
class recordingFilter final : public filter::Filter {
 public:
  explicit recordingFilter(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }
  std::unique_ptr<filter::FilterGenerator> NewGenerator() const override {
    struct gen final : filter::FilterGenerator {
      std::string keys;
      void Add(std::string_view key) override { keys += "|" + std::string(key); }
      // Clears the keys after writing them, so the generator can start on another filter. Adding
      // apple and pear builds "|apple|pear", and the closing bar makes it "|apple|pear|".
      void Generate(std::string* buf) override {
        *buf += keys + "|";
        keys.clear();
      }
    };
    return std::make_unique<gen>();
  }
  // Bars on both sides make the search match whole keys only: "pea" is not found in
  // "|apple|pear|".
  bool Contains(std::string_view f, std::string_view key) const override {
    return f.find("|" + std::string(key) + "|") != std::string_view::npos;
  }

 private:
  std::string name_;
};

TEST(NormalizeOptions, DefaultsForAbsentRecord) {
  auto so = normalizeOptions(nullptr);
  ASSERT_NE(so.icmp, nullptr);
  // The internal comparer reports the name of the comparer it wraps, here the bytewise default.
  EXPECT_EQ(so.icmp->Name(), "leveldb.BytewiseComparator");
  EXPECT_EQ(so.o->Comparer, so.icmp);
  EXPECT_EQ(so.o->Strict, opt::DefaultStrict);
  EXPECT_EQ(so.o->Filter, nullptr);
  EXPECT_EQ(so.o->GetCompactionTableSize(1), 2 * opt::MiB);
}

TEST(NormalizeOptions, WrapsComparerAndFiltersWithoutTouchingTheCaller) {
  opt::Options caller;
  caller.Filter = std::make_shared<recordingFilter>("main");
  caller.AltFilters = {std::make_shared<recordingFilter>("alt")};
  auto so = normalizeOptions(&caller);

  EXPECT_EQ(caller.Comparer, nullptr);
  EXPECT_EQ(caller.Strict, 0u);
  // The wrapper replaces the pointer in the copy only; the caller still holds its bare filter.
  EXPECT_NE(dynamic_cast<recordingFilter*>(caller.Filter.get()), nullptr);

  ASSERT_NE(dynamic_cast<iFilter*>(so.o->Filter.get()), nullptr);
  ASSERT_EQ(so.o->AltFilters.size(), 1u);
  ASSERT_NE(dynamic_cast<iFilter*>(so.o->AltFilters[0].get()), nullptr);
  EXPECT_EQ(so.o->Filter->Name(), "main");
  EXPECT_EQ(so.o->AltFilters[0]->Name(), "alt");

  // The wrapped policy only ever sees user keys.
  auto gen = so.o->Filter->NewGenerator();
  // Sequence number and kind are part of an internal key, so they would show up in the text if the
  // wrapper failed to strip them.
  gen->Add(makeInternalKey({}, "apple", 3, keyTypeValue).bytes());
  gen->Add(makeInternalKey({}, "pear", 9, keyTypeDelete).bytes());
  std::string buf;
  gen->Generate(&buf);
  EXPECT_EQ(buf, "|apple|pear|");
  // This key was added with sequence 9 as a deletion and is looked up with 100 as a value; it
  // matches because only the user key counts.
  EXPECT_TRUE(so.o->Filter->Contains(buf, makeInternalKey({}, "pear", 100, keyTypeValue).bytes()));
  EXPECT_FALSE(so.o->Filter->Contains(buf, makeInternalKey({}, "plum", 1, keyTypeValue).bytes()));
}

}  // namespace
}  // namespace leveldb

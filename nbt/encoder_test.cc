#include <gtest/gtest.h>
#include "nbt/nbt.h"
#include <map>
struct Ab { bool A = true; float F = 0.05f; uint16_t bad = 0;
  template <class Self, class V> static void nbtFields(Self& s, V& v) { v("a", s.A); v("f", s.F); } };
struct Rec { std::string S = "x"; int32_t I = 7; std::vector<int32_t> L{1,2}; std::vector<std::vector<int64_t>> LL; Ab ab; std::map<std::string, nbt::Value> m; nbt::Compound c; bool b = true; std::array<uint8_t,3> ba{1,2,3};
  template <class Self, class V> static void nbtFields(Self& s, V& v) { v("S", s.S); v("I", s.I); v("L", s.L); v("LL", s.LL); v("ab", s.ab); v("m", s.m); v("c", s.c); v("b", s.b); v("ba", s.ba);} };
static_assert(nbt::IsRecord<Rec>);
static_assert(!nbt::IsRecord<nbt::Value>);
TEST(Smoke, RoundTrip) {
  Rec r; r.m["k"] = int16_t{3};
  auto [bytes, err] = nbt::MarshalEncoding(r);
  ASSERT_FALSE(err) << err.message();
  nbt::Compound c;
  ASSERT_FALSE(nbt::UnmarshalEncoding(bytes, c)) ;
  EXPECT_EQ(*c.get<std::string>("S"), "x");
  EXPECT_EQ(c.get<nbt::IntList>("L")->data, (std::vector<int32_t>{1,2}));
  EXPECT_TRUE(c.get<nbt::List>("LL"));
  auto [b2, err2] = nbt::MarshalEncoding(c);
  ASSERT_FALSE(err2);
  EXPECT_EQ(b2.size(), bytes.size());
}

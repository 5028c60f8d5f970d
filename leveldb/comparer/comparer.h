// leveldb/comparer/comparer.h — the orders in which the store sorts user keys.
//
// A `BasicComparer` only compares; a `Comparer` also has a name (stored in the store's
// manifest, so that a store is never reopened under another order) and can shorten keys:
// `Separator` finds a short key between two keys and `Successor` a short key after one,
// which the table writer uses for compact index entries.
//
// The default order is the bytewise comparer "leveldb.BytewiseComparator": unsigned
// lexicographic byte order, a proper prefix first.
//
// Example:
//   auto cmp = comparer::DefaultComparer();
//   cmp->Compare("abc", "abd");                    // < 0
//   std::string dst;
//   if (cmp->Separator(&dst, "abc1xyz", "abc9"))   // dst == "abc2"
//     use(dst);
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace leveldb::comparer {

// A total order over byte strings. Implementations are stateless (or immutable) and safe
// to share between tasks.
class BasicComparer {
 public:
  virtual ~BasicComparer() = default;
  // Negative when a sorts before b, 0 when they are equal in this order, positive after.
  virtual int Compare(std::string_view a, std::string_view b) const = 0;

  // An optional summary of a key's position in the order, for searches that want to decide
  // most comparisons from a number kept beside each key instead of loading the key. When
  // HasOrderPrefix is true, OrderPrefix must be monotone: OrderPrefix(a) < OrderPrefix(b)
  // implies Compare(a, b) < 0 (equal prefixes say nothing). Default: no prefix.
  virtual bool HasOrderPrefix() const { return false; }
  virtual uint64_t OrderPrefix(std::string_view key) const { return 0; }

  // Some orders sort keys first by the plain byte order of one part of each key (the whole
  // key, or the user key of an internal key), and only among equal parts by anything else.
  // Such a comparer answers that part, and a search may then decide a comparison from the
  // parts' bytes wherever they differ. The part is the key without a trailer whose length
  // is the same for every key. Default: none.
  virtual std::optional<std::string_view> BytewisePart(std::string_view key) const { return std::nullopt; }
};

// A named order that can also shorten keys.
class Comparer : public BasicComparer {
 public:
  // The order's name; two stores agree on their order only when the names are equal.
  virtual std::string Name() const = 0;

  // Looks for a short key k with a <= k < b (a must sort before b). When one is found it is
  // appended to *dst and the answer is true; otherwise *dst is left as it was and the
  // answer is false (the caller then keeps a).
  virtual bool Separator(std::string* dst, std::string_view a, std::string_view b) const = 0;

  // Looks for a short key k >= b. When one is found it is appended to *dst and the answer
  // is true; otherwise *dst is left as it was and the answer is false.
  virtual bool Successor(std::string* dst, std::string_view b) const = 0;
};

// Unsigned lexicographic comparison of a and b, a proper prefix first: negative, 0 or
// positive. Inline because it is the innermost step of every search; short keys (the
// store's keys are mostly a few dozen bytes) are compared eight bytes at a time without a
// library call.
inline int bytewiseCompare(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n >= 64) {
    if (int c = std::memcmp(a.data(), b.data(), n)) return c;
  } else {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        x = __builtin_bswap64(x);  // the first byte becomes the most significant
        y = __builtin_bswap64(y);
#endif
        return x < y ? -1 : 1;
      }
    }
    for (; i < n; i++) {
      auto ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
      if (ca != cb) return ca < cb ? -1 : 1;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The bytewise order: unsigned lexicographic, a proper prefix sorts first.
// The first eight bytes of key, zero-padded, read as a big-endian number. Monotone for the
// bytewise order: where two such numbers differ, the first differing byte lies inside both
// keys (or past the end of the shorter one, which then sorts first), so the numbers order
// the keys as bytewiseCompare does.
inline uint64_t bytewisePrefix(std::string_view key) {
  uint64_t x = 0;
  if (key.size() >= 8) {
    std::memcpy(&x, key.data(), 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    x = __builtin_bswap64(x);
#endif
    return x;
  }
  for (size_t i = 0; i < 8; i++) x = (x << 8) | (i < key.size() ? uint8_t(key[i]) : 0);
  return x;
}

class bytesComparer final : public Comparer {
 public:
  int Compare(std::string_view a, std::string_view b) const override;
  // The first eight bytes, zero-padded, as a big-endian number (see bytewisePrefix).
  bool HasOrderPrefix() const override { return true; }
  uint64_t OrderPrefix(std::string_view key) const override;
  // The whole key.
  std::optional<std::string_view> BytewisePart(std::string_view key) const override { return key; }
  // "leveldb.BytewiseComparator".
  std::string Name() const override;
  // The first i + 1 bytes of a with the last one raised by one, where i is the first index
  // at which a and b differ — only when that byte of a is below 0xff and raising it still
  // leaves it below b's byte. None when one key is a prefix of the other.
  bool Separator(std::string* dst, std::string_view a, std::string_view b) const override;
  // b up to its first byte that is not 0xff, that byte raised by one; none when b is empty
  // or all 0xff.
  bool Successor(std::string* dst, std::string_view b) const override;
};

// The bytewise comparer shared by the whole process (the store's default order).
const std::shared_ptr<Comparer>& DefaultComparer();

}  // namespace leveldb::comparer

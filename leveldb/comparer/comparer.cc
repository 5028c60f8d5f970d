// leveldb/comparer/comparer.cc — the bytewise user-key order and its key shortening.
#include "leveldb/comparer/comparer.h"

#include <algorithm>
#include <cstring>

namespace leveldb::comparer {

int bytesComparer::Compare(std::string_view a, std::string_view b) const { return bytewiseCompare(a, b); }

std::string bytesComparer::Name() const { return "leveldb.BytewiseComparator"; }

bool bytesComparer::Separator(std::string* dst, std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  // Equal or empty keys end here too, which keeps the reads of a[i] and b[i] below in bounds.
  if (i >= n) return false;  // one key is a prefix of the other
  auto ca = static_cast<uint8_t>(a[i]);
  auto cb = static_cast<uint8_t>(b[i]);
  // The raised byte must stay strictly below b's, or the result might not sort before b: for "ab1"
  // and "ab2", 0x31 + 1 equals 0x32, so the answer is false.
  if (ca < 0xff && ca + 1 < cb) {
    dst->append(a.data(), i + 1);
    dst->back() = static_cast<char>(ca + 1);
    return true;
  }
  return false;
}

bool bytesComparer::Successor(std::string* dst, std::string_view b) const {
  for (size_t i = 0; i < b.size(); i++) {
    auto c = static_cast<uint8_t>(b[i]);
    // A 0xff byte cannot be raised, so it stays in the prefix and the next byte is tried: ff ff 61
    // gives ff ff 62.
    if (c != 0xff) {
      dst->append(b.data(), i + 1);
      dst->back() = static_cast<char>(c + 1);
      return true;
    }
  }
  return false;
}

const std::shared_ptr<Comparer>& DefaultComparer() {
  // Built on the first call, and only once even when threads race to it.
  static const std::shared_ptr<Comparer> cmp = std::make_shared<bytesComparer>();
  return cmp;
}

uint64_t bytesComparer::OrderPrefix(std::string_view key) const { return bytewisePrefix(key); }

}  // namespace leveldb::comparer

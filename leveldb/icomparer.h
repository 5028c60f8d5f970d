// leveldb/icomparer.h — the order of internal keys.
//
// `iComparer` wraps the store's user-key comparer: internal keys sort by user key
// ascending, then by trailer descending (newer sequence numbers first, and for one
// sequence number keyTypeValue before keyTypeDelete). Its Separator and Successor shorten
// the user-key part and append keyMaxNumBytes, the smallest trailer in this order, so a
// shortened key still sorts before every real entry of its user key.
//
// Example:
//   auto icmp = std::make_shared<iComparer>(comparer::DefaultComparer());
//   icmp->Compare(makeInternalKey({}, "a", 7, keyTypeDelete).bytes(),
//                 makeInternalKey({}, "a", 5, keyTypeValue).bytes());   // < 0
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "leveldb/comparer/comparer.h"

namespace leveldb {

// The internal-key comparer. Both arguments of Compare must be internal keys of at least
// 8 bytes (the store never passes shorter ones; the order is undefined for them).
// Stateless beyond ucmp; safe to share.
class iComparer final : public comparer::Comparer {
 public:
  explicit iComparer(std::shared_ptr<comparer::Comparer> ucmp);

  // The user-key comparer.
  const std::shared_ptr<comparer::Comparer> ucmp;

  int uCompare(std::string_view a, std::string_view b) const { return ucmp->Compare(a, b); }

  int Compare(std::string_view a, std::string_view b) const override;
  // The user comparer's name.
  std::string Name() const override;
  // The user comparer's Separator of the user keys of a and b, followed by keyMaxNumBytes —
  // only when the user comparer answers a key that is shorter than a's user key and sorts
  // after it; otherwise none.
  bool Separator(std::string* dst, std::string_view a, std::string_view b) const override;
  // The same with the user comparer's Successor of b's user key.
  bool Successor(std::string* dst, std::string_view b) const override;
  // The user comparer's order prefix of the user key, when it has one: a smaller user-key
  // prefix means a smaller user key, hence a smaller internal key.
  bool HasOrderPrefix() const override { return ucmp->HasOrderPrefix(); }
  uint64_t OrderPrefix(std::string_view key) const override;
  // The user key, when the user comparer is the bytewise one (an internal key sorts by its
  // user key first); none otherwise, and none for a key too short to be an internal key.
  std::optional<std::string_view> BytewisePart(std::string_view key) const override {
    if (!bytewise_ || key.size() < 8) return std::nullopt;
    return key.substr(0, key.size() - 8);
  }

 private:
  // True when ucmp is the bytewise comparer, whose Compare is done inline.
  const bool bytewise_;
};

}  // namespace leveldb

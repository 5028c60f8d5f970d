// nbt/value.cc — equality of NBT values: bitwise for floats, order-insensitive for compounds.
#include "nbt/value.h"

#include <algorithm>
#include <cstring>

namespace nbt {

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  return a.visit([&b](const auto& x) {
    using T = std::remove_cvref_t<decltype(x)>;
    const T& y = *b.getIf<T>();
    if constexpr (std::is_floating_point_v<T>) return std::memcmp(&x, &y, sizeof x) == 0;
    else return x == y;
  });
}

bool operator==(const Compound& a, const Compound& b) {
  const auto& ea = a.entries_;
  const auto& eb = b.entries_;
  if (ea.size() != eb.size()) return false;
  // Usually both sides keep the same order (a record and its decoded copy): walk them
  // together until the names part.
  size_t i = 0;
  for (; i < ea.size() && ea[i].first == eb[i].first; i++) {
    if (!(ea[i].second == eb[i].second)) return false;
  }
  if (i == ea.size()) return true;
  // Names are unique, so the rest of a must match the rest of b in some order.
  constexpr size_t linear = 16;
  if (ea.size() - i <= linear) {
    for (size_t k = i; k < ea.size(); k++) {
      const Compound::Entry* found = nullptr;
      for (size_t m = i; m < eb.size(); m++) {
        if (eb[m].first == ea[k].first) {
          found = &eb[m];
          break;
        }
      }
      if (!found || !(found->second == ea[k].second)) return false;
    }
    return true;
  }
  std::vector<const Compound::Entry*> sorted;
  sorted.reserve(eb.size() - i);
  for (size_t m = i; m < eb.size(); m++) sorted.push_back(&eb[m]);
  auto byName = [](const Compound::Entry* x, const Compound::Entry* y) { return x->first < y->first; };
  std::sort(sorted.begin(), sorted.end(), byName);
  for (size_t k = i; k < ea.size(); k++) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), &ea[k], byName);
    if (it == sorted.end() || (*it)->first != ea[k].first || !((*it)->second == ea[k].second)) return false;
  }
  return true;
}

}  // namespace nbt

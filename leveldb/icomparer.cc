// leveldb/icomparer.cc — the internal-key order and its key shortening.
#include "leveldb/icomparer.h"

#include <cassert>

#include "leveldb/key.h"

namespace leveldb {

iComparer::iComparer(std::shared_ptr<comparer::Comparer> u)
    : ucmp(std::move(u)), bytewise_(dynamic_cast<const comparer::bytesComparer*>(ucmp.get()) != nullptr) {
  assert(ucmp);
}

int iComparer::Compare(std::string_view a, std::string_view b) const {
  std::string_view ua = ikeyUkey(a), ub = ikeyUkey(b);
  // The bytewise order is the common case and sits on the memory table's hot path; calling
  // it directly saves a virtual call per comparison.
  int c = bytewise_ ? comparer::bytewiseCompare(ua, ub) : ucmp->Compare(ua, ub);
  if (c != 0) return c;
  uint64_t na = ikeyNum(a), nb = ikeyNum(b);
  if (na > nb) return -1;
  if (na < nb) return 1;
  return 0;
}

std::string iComparer::Name() const { return ucmp->Name(); }

uint64_t iComparer::OrderPrefix(std::string_view key) const {
  if (key.size() < 8) return 0;  // not an internal key; its order is undefined anyway
  std::string_view u = ikeyUkey(key);
  return bytewise_ ? comparer::bytewisePrefix(u) : ucmp->OrderPrefix(u);
}

namespace {

// Keeps the shortened user key appended to *dst after position `from` only when it is
// shorter than the original user key u and sorts after it; then appends the smallest
// trailer. Otherwise restores *dst.
bool finishShortened(const comparer::Comparer& ucmp, std::string* dst, size_t from, std::string_view u) {
  std::string_view s(dst->data() + from, dst->size() - from);
  if (s.size() < u.size() && ucmp.Compare(u, s) < 0) {
    dst->append(keyMaxNumBytes);
    return true;
  }
  dst->resize(from);
  return false;
}

}  // namespace

bool iComparer::Separator(std::string* dst, std::string_view a, std::string_view b) const {
  std::string_view ua = ikeyUkey(a), ub = ikeyUkey(b);
  size_t from = dst->size();
  if (!ucmp->Separator(dst, ua, ub)) return false;
  return finishShortened(*ucmp, dst, from, ua);
}

bool iComparer::Successor(std::string* dst, std::string_view b) const {
  std::string_view ub = ikeyUkey(b);
  size_t from = dst->size();
  if (!ucmp->Successor(dst, ub)) return false;
  return finishShortened(*ucmp, dst, from, ub);
}

}  // namespace leveldb

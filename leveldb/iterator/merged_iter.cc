// leveldb/iterator/merged_iter.cc — the k-way merge of several iterators, used to walk a
// memory table and tables together and by compaction.
#include <cassert>

#include "leveldb/errors/errors.h"
#include "leveldb/iterator/iterator.h"
#include "platform/panic.h"

namespace leveldb::iterator {
namespace {

enum mergedDir : int {
  mergedReleased = -1,
  mergedUnpositioned = 0,
  mergedExhausted = 1,
  mergedForward = 3,
};

// Keeps one key per input (none once that input is exhausted) and advances only the input
// that produced the current entry, so a step costs one comparison per input.
class mergedIterator final : public Iterator, public StoredBlockSource {
 public:
  mergedIterator(std::vector<std::unique_ptr<Iterator>> iters, std::shared_ptr<comparer::BasicComparer> cmp,
                 bool strict)
      : cmp_(std::move(cmp)), iters_(std::move(iters)), strict_(strict), keys_(iters_.size()) {}
  ~mergedIterator() override { Release(); }

  platform::Error Error() const override { return err_; }

  bool First() override { return position([](Iterator& it) { return it.First(); }); }

  bool Seek(std::string_view key) override {
    return position([key](Iterator& it) { return it.Seek(key); });
  }

  bool Next() override {
    if (dir_ == mergedExhausted || err_) return false;
    if (dir_ == mergedReleased) {
      err_ = ErrIterReleased;
      return false;
    }
    if (dir_ == mergedUnpositioned) return First();
    Iterator& it = *iters_[index_];
    if (it.Next()) {
      keys_[index_] = keyOf(it);
    } else {
      if (inputErr(it)) return false;
      keys_[index_] = {};
    }
    return choose();
  }

  std::string_view Key() const override {
    if (err_ || dir_ != mergedForward) return {};
    return keys_[index_];
  }

  std::string_view Value() const override {
    if (err_ || dir_ != mergedForward) return {};
    return iters_[index_]->Value();
  }

  bool StoredSoleBlock(platform::Bytes* out) override {
    if (err_ || dir_ != mergedForward) return false;
    return iterator::StoredSoleBlock(*iters_[index_], out);
  }

  void Release() override {
    if (dir_ == mergedReleased) return;
    dir_ = mergedReleased;
    for (auto& it : iters_) it->Release();
    iters_.clear();
    keys_.clear();
    if (releaser_) {
      auto r = std::move(releaser_);
      releaser_.reset();
      r->Release();
    }
  }

  void SetReleaser(std::shared_ptr<Releaser> r) override {
    if (dir_ == mergedReleased) platform::Panic(errors::ErrReleased.message());
    if (releaser_ && r) platform::Panic(errors::ErrHasReleaser.message());
    releaser_ = std::move(r);
  }

 private:
  // First and Seek: reposition every input with move, then choose.
  template <class Move>
  bool position(Move move) {
    if (err_) return false;
    if (dir_ == mergedReleased) {
      err_ = ErrIterReleased;
      return false;
    }
    for (size_t i = 0; i < iters_.size(); i++) {
      Iterator& it = *iters_[i];
      if (move(it)) {
        keys_[i] = keyOf(it);
      } else {
        if (inputErr(it)) return false;
        keys_[i] = {};
      }
    }
    dir_ = mergedUnpositioned;
    return choose();
  }

  static std::string_view keyOf(Iterator& it) {
    std::string_view k = it.Key();
    if (isNone(k)) platform::Panic("leveldb/iterator: nil key");
    return k;
  }

  // Looks at an input's error after a failed move; true when it became sticky. Without an
  // error the input is simply exhausted; a non-strict merge treats damage the same way.
  bool inputErr(Iterator& it) {
    platform::Error e = it.Error();
    if (!e) return false;
    if (!strict_ && errors::IsCorrupted(e)) return false;
    err_ = std::move(e);
    return true;
  }

  // Picks the input with the smallest key. The input that held the previous entry starts
  // as the candidate, so it keeps the lead on ties it is part of; otherwise the earliest
  // input wins a tie.
  bool choose() {
    std::string_view key;
    bool have = false;
    if (dir_ == mergedForward && !isNone(keys_[index_])) {
      key = keys_[index_];
      have = true;
    }
    for (size_t i = 0; i < keys_.size(); i++) {
      if (isNone(keys_[i])) continue;
      if (!have || cmp_->Compare(keys_[i], key) < 0) {
        key = keys_[i];
        index_ = i;
        have = true;
      }
    }
    dir_ = have ? mergedForward : mergedExhausted;
    return have;
  }

  std::shared_ptr<comparer::BasicComparer> cmp_;
  std::vector<std::unique_ptr<Iterator>> iters_;
  bool strict_;
  std::vector<std::string_view> keys_;
  size_t index_ = 0;
  mergedDir dir_ = mergedUnpositioned;
  platform::Error err_;
  std::shared_ptr<Releaser> releaser_;
};

}  // namespace

std::unique_ptr<Iterator> NewMergedIterator(std::vector<std::unique_ptr<Iterator>> iters,
                                            std::shared_ptr<comparer::BasicComparer> cmp, bool strict) {
  assert(cmp);
  for ([[maybe_unused]] const auto& it : iters) assert(it);
  return std::make_unique<mergedIterator>(std::move(iters), std::move(cmp), strict);
}

}  // namespace leveldb::iterator

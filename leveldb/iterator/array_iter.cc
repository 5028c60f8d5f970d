// leveldb/iterator/array_iter.cc — the empty iterator, the array iterator and the array
// indexer.
#include "leveldb/iterator/iterator.h"

#include <cassert>

namespace leveldb::iterator {

// Recorded by the first move tried after release, not by Release itself, so Error() does not
// change until then.
const platform::Error ErrIterReleased = platform::NewError("leveldb/iterator: iterator released");

namespace {

// Has no entries: every move fails, and Error() tells a plain end from the failure it was built
// with.
class emptyIterator final : public Iterator {
 public:
  explicit emptyIterator(platform::Error err) : err_(std::move(err)) {}
  // Also runs after an explicit Release, so rel_ has to accept a second call.
  ~emptyIterator() override { Release(); }

  platform::Error Error() const override { return err_; }
  bool First() override { return move(); }
  std::string_view Key() const override { return {}; }
  bool Next() override { return move(); }
  void Release() override { rel_.Release(); }
  bool Seek(std::string_view) override { return move(); }
  void SetReleaser(std::shared_ptr<Releaser> r) override { rel_.SetReleaser(std::move(r)); }
  std::string_view Value() const override { return {}; }

 private:
  bool move() {
    // An error it was made with stays the answer, even after release.
    if (!err_ && rel_.Released()) err_ = ErrIterReleased;
    return false;
  }

  BasicReleaser rel_;
  platform::Error err_;
};

// The position logic shared by the array iterator and the array indexer. pos_ is -1
// before the first element and Len() after the last.
class basicArrayIterator {
 public:
  // Borrows the array; the iterator holding this object keeps the shared_ptr that owns it.
  explicit basicArrayIterator(BasicArray* array) : array_(array) {}

  bool first() {
    if (rel_.Released()) {
      err_ = ErrIterReleased;
      return false;
    }
    if (array_->Len() == 0) {
      // With no elements, -1 is still before the first; a following next() then moves to 0, which
      // equals Len().
      pos_ = -1;
      return false;
    }
    pos_ = 0;
    return true;
  }

  bool seek(std::string_view key) {
    if (rel_.Released()) {
      err_ = ErrIterReleased;
      return false;
    }
    size_t n = array_->Len();
    if (n == 0) {
      // Here 0 is Len(), the position after the last element, so a failed seek ends at the same
      // place whether or not the array is empty.
      pos_ = 0;
      return false;
    }
    size_t i = array_->Search(key);
    // With 3 elements an answer of 5 becomes 3, so valid() is false and next() stays at the end.
    if (i > n) i = n;  // an array that answers past its end means "none"
    pos_ = static_cast<ptrdiff_t>(i);
    return i < n;
  }

  bool next() {
    if (rel_.Released()) {
      err_ = ErrIterReleased;
      return false;
    }
    auto n = static_cast<ptrdiff_t>(array_->Len());
    // A fresh iterator stands at -1, so its first next() lands on element 0 without a call to
    // first(). With 2 elements pos_ runs -1, 0, 1, 2 and then stays at 2, however often next() is
    // called.
    if (pos_ + 1 < n) {
      pos_++;
      return true;
    }
    pos_ = n;
    return false;
  }

  // True when positioned on an element of a live iterator.
  bool valid() const {
    // Guards each Index and Get call, so the array is never asked for a position outside its range
    // or after release.
    return !rel_.Released() && pos_ >= 0 && pos_ < static_cast<ptrdiff_t>(array_->Len());
  }

  BasicReleaser rel_;
  BasicArray* array_;
  // Signed, so that -1 can stand for the place before the first element.
  ptrdiff_t pos_ = -1;
  platform::Error err_;
};

class arrayIterator final : public Iterator {
 public:
  explicit arrayIterator(std::shared_ptr<Array> array) : array_(std::move(array)), b_(array_.get()) {}
  ~arrayIterator() override { Release(); }

  platform::Error Error() const override { return b_.err_; }
  bool First() override { return b_.first(); }
  std::string_view Key() const override { return b_.valid() ? array_->Index(b_.pos_).first : std::string_view(); }
  bool Next() override { return b_.next(); }
  // Marks the iterator released but keeps array_, which is let go only on destruction.
  void Release() override { b_.rel_.Release(); }
  bool Seek(std::string_view key) override { return b_.seek(key); }
  void SetReleaser(std::shared_ptr<Releaser> r) override { b_.rel_.SetReleaser(std::move(r)); }
  std::string_view Value() const override {
    return b_.valid() ? array_->Index(b_.pos_).second : std::string_view();
  }

 private:
  // Must stay declared before b_: members are built in declaration order, and b_ takes its raw
  // pointer from array_.
  std::shared_ptr<Array> array_;
  basicArrayIterator b_;
};

class arrayIteratorIndexer final : public IteratorIndexer {
 public:
  explicit arrayIteratorIndexer(std::shared_ptr<ArrayIndexer> array)
      : array_(std::move(array)), b_(array_.get()) {}
  ~arrayIteratorIndexer() override { Release(); }

  platform::Error Error() const override { return b_.err_; }
  bool First() override { return b_.first(); }
  bool Next() override { return b_.next(); }
  void Release() override { b_.rel_.Release(); }
  bool Seek(std::string_view key) override { return b_.seek(key); }
  void SetReleaser(std::shared_ptr<Releaser> r) override { b_.rel_.SetReleaser(std::move(r)); }
  // Asks the array anew on each call and hands the caller ownership of the result. Null means no
  // current element; indexedIterator then simply goes on to the next index entry.
  std::unique_ptr<Iterator> Get() override {
    if (!b_.valid()) return nullptr;
    return array_->Get(static_cast<size_t>(b_.pos_));
  }

 private:
  // Declared before b_ for the same reason as in arrayIterator.
  std::shared_ptr<ArrayIndexer> array_;
  basicArrayIterator b_;
};

}  // namespace

// An empty err gives an iterator that just ends; a set one lets a failure to open be returned as
// an iterator.
std::unique_ptr<Iterator> NewEmptyIterator(platform::Error err) {
  return std::make_unique<emptyIterator>(std::move(err));
}

std::unique_ptr<Iterator> NewArrayIterator(std::shared_ptr<Array> array) {
  assert(array);
  return std::make_unique<arrayIterator>(std::move(array));
}

std::unique_ptr<IteratorIndexer> NewArrayIndexer(std::shared_ptr<ArrayIndexer> array) {
  assert(array);
  return std::make_unique<arrayIteratorIndexer>(std::move(array));
}

}  // namespace leveldb::iterator

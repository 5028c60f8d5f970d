// leveldb/iterator/indexed_iter.cc — the two-level iterator that walks an index and the
// data iterators its entries open.
#include <cassert>

#include "leveldb/errors/errors.h"
#include "leveldb/iterator/iterator.h"

namespace leveldb::iterator {
namespace {

// Without a data iterator the cursor stands between index entries.
class indexedIterator final : public Iterator, public StoredBlockSource {
 public:
  indexedIterator(std::unique_ptr<IteratorIndexer> index, bool strict)
      : index_(std::move(index)), strict_(strict) {}
  ~indexedIterator() override { Release(); }

  platform::Error Error() const override {
    if (err_) return err_;
    return index_ ? index_->Error() : platform::Error();
  }

  bool First() override {
    if (!usable()) return false;
    if (!index_->First()) {
      indexErr();
      clearData();
      return false;
    }
    openData();
    return Next();
  }

  bool Seek(std::string_view key) override {
    if (!usable()) return false;
    if (!index_->Seek(key)) {
      indexErr();
      clearData();
      return false;
    }
    openData();
    if (data_) {
      if (data_->Seek(key)) return true;
      if (dataErr()) return false;
      clearData();
    }
    return Next();
  }

  bool Next() override {
    if (!usable()) return false;
    for (;;) {
      if (data_) {
        if (data_->Next()) return true;
        if (dataErr()) return false;
        clearData();
      }
      if (!index_->Next()) {
        indexErr();
        return false;
      }
      openData();
    }
  }

  std::string_view Key() const override { return data_ ? data_->Key() : std::string_view(); }
  std::string_view Value() const override { return data_ ? data_->Value() : std::string_view(); }
  bool StoredSoleBlock(platform::Bytes* out) override { return data_ && iterator::StoredSoleBlock(*data_, out); }

  void Release() override {
    clearData();
    if (index_) index_->Release();
    rel_.Release();
  }

  void SetReleaser(std::shared_ptr<Releaser> r) override { rel_.SetReleaser(std::move(r)); }

 private:
  // False for a sticky error; a released iterator also records ErrIterReleased.
  bool usable() {
    if (err_) return false;
    if (rel_.Released()) {
      err_ = ErrIterReleased;
      return false;
    }
    return true;
  }

  // Looks at the data iterator's error after a failed move; true when it became sticky.
  // A non-strict iterator skips damaged data as if that data iterator had ended.
  bool dataErr() {
    platform::Error e = data_->Error();
    if (!e) return false;
    if (!strict_ && errors::IsCorrupted(e)) return false;
    err_ = std::move(e);
    return true;
  }

  void indexErr() {
    if (platform::Error e = index_->Error()) err_ = std::move(e);
  }

  void openData() {
    clearData();
    data_ = index_->Get();
  }

  void clearData() {
    if (data_) {
      data_->Release();
      data_.reset();
    }
  }

  BasicReleaser rel_;
  std::unique_ptr<IteratorIndexer> index_;
  bool strict_;
  std::unique_ptr<Iterator> data_;
  platform::Error err_;
};

}  // namespace

std::unique_ptr<Iterator> NewIndexedIterator(std::unique_ptr<IteratorIndexer> index, bool strict) {
  assert(index);
  return std::make_unique<indexedIterator>(std::move(index), strict);
}

}  // namespace leveldb::iterator

// leveldb/memdb/memdb.cc — the memory table: a skip list in two flat arrays, with its
// iterator.
#include "leveldb/memdb/memdb.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/panic.h"

namespace leveldb::memdb {

const platform::Error ErrIterReleased = platform::NewError("leveldb/memdb: iterator released");

namespace {
constexpr int64_t kSeed = 0xdeadbeef;
}

DB::DB(std::shared_ptr<comparer::BasicComparer> cmp, int64_t capacity)
    : cmpOwner_(std::move(cmp)), cmp_(cmpOwner_.get()), usePrefix_(cmp_ && cmp_->HasOrderPrefix()), rnd_(kSeed) {
  assert(cmp_);
  // Never null, so that even an empty key of the first entry is a view with a non-null
  // data() ("none" is a null view). Not zeroed: bytes are written before they are read.
  kvCap_ = std::max<int64_t>(capacity, 0);
  kv_.reset(new char[std::max<int64_t>(kvCap_, 1)]);
  resetNodes();
}

void DB::resetNodes() {
  // The head node: key offset 0, key length 0, value length 0, full height, no successors.
  // Index 0 doubles as "no node", since no real node can start there.
  nodeData_.assign(nNext + skiplistMaxHeight, 0);
  nodeData_[nHeight] = skiplistMaxHeight;
}

int DB::randHeight() {
  int h = 1;
  while (h < skiplistMaxHeight && rnd_.Int63() % skiplistBranching == 0) h++;
  return h;
}

std::pair<int64_t, bool> DB::findGE(std::string_view key, int64_t* prev) const {
  const int64_t* nd = nodeData_.data();
  const char* kv = kv_.get();
  int64_t node = 0;
  int h = maxHeight_ - 1;
  const uint64_t keyPrefix = usePrefix_ ? cmp_->OrderPrefix(key) : 0;
  // The node last compared and found at or after key: going down a level, the search
  // often meets the same node again and need not compare it twice.
  int64_t known = -1;
  int knownC = 1;
  for (;;) {
    int64_t next = nd[node + nNext + h];
    if (h > 0) {
      // The node the search meets if it goes down from here: start loading its key now,
      // so that cache miss overlaps the comparison on this level instead of following it.
      int64_t below = nd[node + nNext + h - 1];
      if (below != next && below != 0) {
        if (usePrefix_) __builtin_prefetch(nd + below);
        else __builtin_prefetch(kv + nd[below + nKV]);
      }
    }
    int c = 1;
    if (next != 0) {
      if (next == known) {
        c = knownC;
      } else {
        // Should the search move right to next, next's successor on this level comes
        // after; its node can start loading while next's key is compared.
        __builtin_prefetch(nd + nd[next + nNext + h]);
        // Differing order prefixes decide the comparison; equal ones say nothing.
        uint64_t np = usePrefix_ ? static_cast<uint64_t>(nd[next + nPrefix]) : 0;
        if (np != keyPrefix) c = np < keyPrefix ? -1 : 1;
        else c = cmp_->Compare(keyAt(next), key);
        if (c < 0) {
          node = next;  // stay on this level
          continue;
        }
        known = next;
        knownC = c;
      }
    }
    if (prev) {
      prev[h] = node;
    } else if (c == 0) {
      return {next, true};
    }
    if (h == 0) return {next, c == 0};
    h--;
  }
}

int64_t DB::appendKV(std::string_view key, std::string_view value) {
  auto need = static_cast<int64_t>(key.size() + value.size());
  if (kvCap_ - kvLen_ < need) {
    // Grow by doubling into a fresh array. The old array is retired, not freed: views
    // handed out into it must stay valid until Reset. Node offsets are positions, so
    // copying the used bytes keeps every node valid.
    int64_t cap = std::max(kvCap_ * 2, kvLen_ + need);
    std::unique_ptr<char[]> bigger(new char[cap]);
    if (kvLen_ > 0) std::memcpy(bigger.get(), kv_.get(), kvLen_);
    retired_.push_back(std::move(kv_));
    kv_ = std::move(bigger);
    kvCap_ = cap;
  }
  int64_t off = kvLen_;
  if (!key.empty()) std::memcpy(kv_.get() + off, key.data(), key.size());
  if (!value.empty()) std::memcpy(kv_.get() + off + key.size(), value.data(), value.size());
  kvLen_ += need;
  return off;
}

platform::Error DB::Put(std::string_view key, std::string_view value) {
  std::unique_lock lk(mu_);
  auto [node, exact] = findGE(key, prevNode_.data());
  if (exact) {
    int64_t off = appendKV(key, value);
    nodeData_[node + nKV] = off;
    int64_t old = nodeData_[node + nVal];
    nodeData_[node + nVal] = static_cast<int64_t>(value.size());
    kvSize_ += static_cast<int64_t>(value.size()) - old;
    return {};
  }

  int h = randHeight();
  if (h > maxHeight_) {
    for (int i = maxHeight_; i < h; i++) prevNode_[i] = 0;
    maxHeight_ = h;
  }
  int64_t off = appendKV(key, value);
  node = static_cast<int64_t>(nodeData_.size());
  nodeData_.push_back(off);
  nodeData_.push_back(static_cast<int64_t>(key.size()));
  nodeData_.push_back(static_cast<int64_t>(value.size()));
  nodeData_.push_back(h);
  nodeData_.push_back(usePrefix_ ? static_cast<int64_t>(cmp_->OrderPrefix(key)) : 0);
  for (int i = 0; i < h; i++) {
    int64_t m = prevNode_[i] + nNext + i;
    nodeData_.push_back(nodeData_[m]);
    nodeData_[m] = node;
  }
  kvSize_ += static_cast<int64_t>(key.size() + value.size());
  n_++;
  return {};
}

platform::Result<std::string_view> DB::Get(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto [node, exact] = findGE(key, nullptr);
  if (exact) return {valueAt(node), {}};
  return {{}, ErrNotFound};
}

FindResult DB::Find(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto [node, exact] = findGE(key, nullptr);
  if (node != 0) return {keyAt(node), valueAt(node), {}};
  return {{}, {}, ErrNotFound};
}

int64_t DB::Capacity() const {
  std::shared_lock lk(mu_);
  return kvCap_;
}

int64_t DB::Size() const {
  std::shared_lock lk(mu_);
  return kvSize_;
}

int64_t DB::Free() const {
  std::shared_lock lk(mu_);
  return kvCap_ - kvLen_;
}

int64_t DB::Len() const {
  std::shared_lock lk(mu_);
  return n_;
}

void DB::Reset() {
  std::unique_lock lk(mu_);
  rnd_.Seed(kSeed);
  maxHeight_ = 1;
  n_ = 0;
  kvSize_ = 0;
  kvLen_ = 0;
  retired_.clear();
  // assign() keeps the vector's storage when it is large enough, which it always is.
  resetNodes();
  prevNode_.fill(0);
}

// The table's iterator. It holds no lock between calls; each step takes the read lock.
class dbIter final : public iterator::Iterator {
 public:
  dbIter(DB* p, const iterator::Range* slice) : p_(p) {
    if (slice) slice_ = *slice;
  }
  ~dbIter() override { Release(); }

  platform::Error Error() const override { return err_; }

  bool First() override {
    if (released_) return releasedMove();
    forward_ = true;
    std::shared_lock lk(p_->mu_);
    if (slice_ && slice_->Start) {
      node_ = p_->findGE(*slice_->Start, nullptr).first;
    } else {
      node_ = p_->nodeData_[DB::nNext];
    }
    return fill();
  }

  bool Seek(std::string_view key) override {
    if (released_) return releasedMove();
    forward_ = true;
    std::shared_lock lk(p_->mu_);
    if (slice_ && slice_->Start && p_->cmp_->Compare(key, *slice_->Start) < 0) key = *slice_->Start;
    node_ = p_->findGE(key, nullptr).first;
    return fill();
  }

  bool Next() override {
    if (released_) return releasedMove();
    if (node_ == 0) {
      if (!forward_) return First();
      return false;
    }
    forward_ = true;
    std::shared_lock lk(p_->mu_);
    node_ = p_->nodeData_[node_ + DB::nNext];
    return fill();
  }

  std::string_view Key() const override { return key_; }
  std::string_view Value() const override { return value_; }

  void Release() override {
    if (released_) return;
    p_ = nullptr;
    node_ = 0;
    key_ = {};
    value_ = {};
    if (releaser_) {
      auto r = std::move(releaser_);
      releaser_.reset();
      r->Release();
    }
    released_ = true;
  }

  void SetReleaser(std::shared_ptr<iterator::Releaser> r) override {
    if (released_) platform::Panic(errors::ErrReleased.message());
    if (releaser_ && r) platform::Panic(errors::ErrHasReleaser.message());
    releaser_ = std::move(r);
  }

 private:
  bool releasedMove() {
    err_ = ErrIterReleased;
    return false;
  }

  // Loads key and value of node_ (read lock held). A key at or after the range's limit
  // ends the iteration; the start needs no test, it is applied when positioning.
  bool fill() {
    if (node_ != 0) {
      std::string_view k = p_->keyAt(node_);
      if (!(slice_ && slice_->Limit && p_->cmp_->Compare(k, *slice_->Limit) >= 0)) {
        key_ = k;
        value_ = p_->valueAt(node_);
        return true;
      }
      node_ = 0;
    }
    key_ = {};
    value_ = {};
    return false;
  }

  DB* p_;
  std::optional<iterator::Range> slice_;
  int64_t node_ = 0;
  bool forward_ = false;  // positioned at least once
  std::string_view key_, value_;
  platform::Error err_;
  bool released_ = false;
  std::shared_ptr<iterator::Releaser> releaser_;
};

std::unique_ptr<iterator::Iterator> DB::NewIterator(const iterator::Range* slice) {
  return std::make_unique<dbIter>(this, slice);
}

}  // namespace leveldb::memdb

// Many tasks reading one table at once, and DEFLATE blocks of different tables inflated
// at the same time (they take turns on the process's decompressor).
#include <gtest/gtest.h>

#include <thread>

#include "leveldb/cache/cache.h"
#include "leveldb/table/reader.h"
#include "leveldb/table/table_testing.h"
#include "leveldb/util/buffer_pool.h"
#include "platform/format.h"

namespace leveldb::table {
namespace {

using namespace testing;

TEST(TableConcurrency, FindsOnOneReaderAndManyTables) {
  auto o = std::make_shared<opt::Options>();
  o->BlockSize = 1024;  // DEFLATE, many blocks
  std::vector<std::vector<kv>> contents(3);
  std::vector<std::shared_ptr<Reader>> readers;
  // A small cache, so blocks are evicted and reloaded while others hold them.
  auto bc = cache::NewCache(cache::NewLRU(16 << 10));
  auto pool = util::NewBufferPool(1024 + 5);
  for (int t = 0; t < 3; t++) {
    for (int i = 0; i < 400; i++) {
      contents[t].emplace_back(platform::Sprintf("k%05d", i), platform::Sprintf("table %d value %d ", t, i) + std::string(i % 97, 'v'));
    }
    auto f = std::make_unique<memFile>(buildTable(contents[t], o.get()));
    auto [r, err] = NewReader(std::move(f), int64_t(buildTable(contents[t], o.get()).size()),
                              {storage::FileTypeTable, t + 1}, t == 0 ? cache::NamespaceGetter{bc, uint64_t(t + 1)} : cache::NamespaceGetter{},
                              pool, o);
    ASSERT_FALSE(err);
    readers.push_back(r);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 6; w++) {
    threads.emplace_back([&, w] {
      int t = w % 3;
      for (int round = 0; round < 3; round++) {
        for (size_t i = w; i < contents[t].size(); i += 3) {
          std::string k, v;
          if (readers[t]->Find(contents[t][i].first, false, nullptr, &k, &v) || v != contents[t][i].second) failures++;
        }
        auto it = readers[t]->NewIterator(nullptr, nullptr);
        size_t n = 0;
        for (bool ok = it->First(); ok; ok = it->Next(), n++) {
          if (it->Value() != contents[t][n].second) failures++;
        }
        if (n != contents[t].size() || it->Error()) failures++;
        it->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (auto& r : readers) r->Release();
  ASSERT_FALSE(bc->Close());
  pool->Close();
}

TEST(TableConcurrency, ReleaseWhileLookupsPinBlocks) {
  // Lookups race to pin the index and filter blocks while another task releases the
  // reader: every lookup either answers or reports the release, and the pinned blocks
  // leave the cache with the reader.
  auto o = std::make_shared<opt::Options>();
  o->BlockSize = 512;
  o->Compression = 1;
  o->Filter = std::make_shared<setFilter>();
  std::vector<kv> entries;
  for (int i = 0; i < 200; i++) entries.emplace_back(platform::Sprintf("k%05d", i), std::string(40, char('a' + i % 26)));
  std::string file = buildTable(entries, o.get());
  for (int round = 0; round < 20; round++) {
    auto bc = cache::NewCache(cache::NewLRU(1 << 20));
    auto [r, err] = NewReader(std::make_unique<memFile>(file), int64_t(file.size()), {storage::FileTypeTable, 1},
                              cache::NamespaceGetter{bc, 1}, util::NewBufferPool(512 + 5), o);
    ASSERT_FALSE(err);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; w++) {
      threads.emplace_back([&, w] {
        for (size_t i = size_t(w); i < entries.size(); i += 3) {
          std::string k, v;
          platform::Error ferr = r->Find(entries[i].first, true, nullptr, &k, &v);
          if (ferr ? ferr != ErrReaderReleased : v != entries[i].second) failures++;
        }
      });
    }
    threads.emplace_back([&] { r->Release(); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    bc->EvictAll();
    EXPECT_EQ(bc->Nodes(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace leveldb::table

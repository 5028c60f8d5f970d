// The tables of game-written worlds: every block verifies, keys are in strictly increasing
// internal-key order, and Find locates every key an iteration saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "leveldb/cache/cache.h"
#include "leveldb/icomparer.h"
#include "leveldb/table/reader.h"
#include "leveldb/util/buffer_pool.h"
#include "leveldb/storage/storage.h"

namespace leveldb::table {
namespace {

namespace fs = std::filesystem;

TEST(TableFixtures, GameTablesReadBack) {
  fs::path worlds = fs::path(TS_FIXTURES) / "worlds";
  if (!fs::exists(worlds / "minigame") || !fs::exists(worlds / "trigger")) {
    GTEST_SKIP() << "fixture worlds not found under " << worlds << "; skipping the game-table test";
  }
  fs::path tmp = fs::temp_directory_path() / ("ts_table_fixtures_" + std::to_string(::getpid()));
  fs::remove_all(tmp);
  auto o = std::make_shared<opt::Options>();
  o->Comparer = std::make_shared<iComparer>(comparer::DefaultComparer());
  int tables = 0;
  for (std::string world : {"minigame", "trigger"}) {
    fs::path db = tmp / world;
    fs::create_directories(db);
    for (auto& e : fs::directory_iterator(worlds / world / "db")) {
      if (!e.is_regular_file()) continue;
      fs::copy_file(e.path(), db / e.path().filename());
      // The fixtures are read-only; their copies must be removable afterwards (on Windows a
      // read-only file cannot be removed).
      fs::permissions(db / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
    auto [st, err] = storage::OpenFile(db.string(), true);
    ASSERT_FALSE(err) << err.message();
    auto [fds, lerr] = st->List(storage::FileTypeTable);
    ASSERT_FALSE(lerr);
    for (auto fd : fds) {
      SCOPED_TRACE(world + "/" + fd.String());
      tables++;
      int64_t size = int64_t(fs::file_size(db / fd.String()));
      for (bool cached : {false, true}) {
        auto [f, oerr] = st->Open(fd);
        ASSERT_FALSE(oerr) << oerr.message();
        cache::NamespaceGetter c;
        if (cached) c = {cache::NewCache(cache::NewLRU(8 << 20)), uint64_t(fd.Num)};
        auto [r, rerr] = NewReader(std::move(f), size, fd, c, util::NewBufferPool(16384 + 5), o);
        ASSERT_FALSE(rerr) << rerr.message();
        ASSERT_FALSE(r->Err()) << r->Err().message();
        std::vector<std::string> keys;
        auto it = r->NewIterator(nullptr, nullptr);  // strict: every data block verified
        for (bool ok = it->First(); ok; ok = it->Next()) {
          if (!keys.empty()) {
            ASSERT_LT(o->Comparer->Compare(keys.back(), it->Key()), 0) << keys.size();
          }
          keys.emplace_back(it->Key());
        }
        ASSERT_FALSE(it->Error()) << it->Error().message();
        it->Release();
        EXPECT_GT(keys.size(), 10u);
        // Every key through the cache; without one every lookup inflates a block of a
        // few hundred KB, so a sample does.
        for (size_t i = 0; i < keys.size(); i += cached ? 1 : 97) {
          std::string got, v;
          ASSERT_FALSE(r->Find(keys[i], true, nullptr, &got, &v));
          ASSERT_EQ(got, keys[i]);
        }
        r->Release();
      }
    }
    ASSERT_FALSE(st->Close());
  }
  EXPECT_EQ(tables, 4);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace leveldb::table

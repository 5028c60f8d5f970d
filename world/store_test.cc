#include "world/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/aes.h"

namespace world {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("world_store_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<LevelDB> open(const std::string& key) {
    auto [db, err] = leveldb::OpenFile(dir_.string(), nullptr);
    EXPECT_FALSE(err) << err.message();
    return db ? std::make_unique<LevelDB>(std::move(db), key) : nullptr;
  }

  // The bytes the key-value store holds under key, as stored.
  static std::string raw(LevelDB& s, std::string_view key) {
    std::string v;
    EXPECT_FALSE(s.ldb()->Get(key, nullptr, &v));
    return v;
  }

  fs::path dir_;
};

TEST_F(StoreTest, PlainValues) {
  auto s = open("");
  ASSERT_TRUE(s);
  auto [absent, err] = s->Get("map_1");
  EXPECT_FALSE(err);
  EXPECT_EQ(absent, "");
  EXPECT_FALSE(s->Has("map_1").value);

  ASSERT_FALSE(s->Put("empty", ""));
  EXPECT_EQ(s->Get("empty").value, "");
  EXPECT_TRUE(s->Has("empty").value);  // an empty value is still a value

  ASSERT_FALSE(s->Put("map_1", "record"));
  EXPECT_EQ(raw(*s, "map_1"), "record");
  EXPECT_EQ(s->Get("map_1").value, "record");
  ASSERT_FALSE(s->Delete("map_1"));
  ASSERT_FALSE(s->Delete("never there"));
  EXPECT_FALSE(s->Has("map_1").value);
  EXPECT_EQ(s->Get("map_1").value, "");

  ASSERT_FALSE(s->Close());
  // A closed store's errors are not mistaken for absence.
  EXPECT_TRUE(s->Get("empty").err.Is(leveldb::errors::ErrClosed));
  EXPECT_TRUE(s->Has("empty").err.Is(leveldb::errors::ErrClosed));
  EXPECT_TRUE(s->Put("x", "y").Is(leveldb::errors::ErrClosed));
  EXPECT_TRUE(s->Close().Is(leveldb::errors::ErrClosed));
}

TEST_F(StoreTest, EncryptedValues) {
  const std::string key = "0123456789abcdef";
  {
    auto s = open(key);
    ASSERT_TRUE(s);
    struct Case {
      std::string value;
      size_t stored;
    } cases[] = {{"", 16}, {"hello", 16}, {std::string(15, 'a'), 16}, {std::string(16, 'b'), 32},
                 {std::string(65536, 'c'), 65552}};
    for (const auto& c : cases) {
      ASSERT_FALSE(s->Put("k", c.value));
      std::string stored = raw(*s, "k");
      EXPECT_EQ(stored.size(), c.stored) << c.value.size();
      EXPECT_EQ(stored, platform::AES128ECBEncrypt(key, c.value).value) << c.value.size();
      EXPECT_EQ(s->Get("k").value, c.value) << c.value.size();
    }
    ASSERT_FALSE(s->Put("map_1", "secret record"));
    ASSERT_FALSE(s->Close());
  }
  {
    // Values that were not written through the cipher: an error, not a crash.
    auto s = open(key);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Get("map_1").value, "secret record");
    struct Case {
      const char* name;
      std::string stored;
      std::string want;
    } cases[] = {
        {"ten bytes", std::string(10, 'x'), "decrypt value: aes: ciphertext is not a multiple of the block size"},
        {"empty", "", "decrypt value: aes: ciphertext is not a multiple of the block size"},
        {"bad padding", platform::AES128ECBEncrypt(key, std::string(15, 'a') + '\0').value.substr(0, 16),
         "decrypt value: aes: invalid padding"},
    };
    for (const auto& c : cases) {
      ASSERT_FALSE(s->ldb()->Put("bad", c.stored, nullptr));
      auto [v, err] = s->Get("bad");
      EXPECT_EQ(err.message(), c.want) << c.name;
      EXPECT_EQ(v, "") << c.name;
      EXPECT_TRUE(s->Has("bad").value) << c.name;
    }
    EXPECT_EQ(s->Get("absent").err.message(), "");  // absence is never a decryption failure
    ASSERT_FALSE(s->Close());
  }
  // Without the key the stored bytes come back as they are.
  auto s = open("");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Get("map_1").value, platform::AES128ECBEncrypt(key, "secret record").value);
  ASSERT_FALSE(s->Close());
}

}  // namespace
}  // namespace world

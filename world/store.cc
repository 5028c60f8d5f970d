// world/store.cc — the world store over the key-value store: not-found as an empty value,
// records written through the store's Put, and the optional AES-128-ECB value encryption.
#include "world/store.h"

#include <cassert>

#include "platform/aes.h"
#include "platform/format.h"

namespace world {

LevelDB::LevelDB(std::unique_ptr<leveldb::DB> ldb, std::string key) : ldb_(std::move(ldb)), key_(std::move(key)) {
  // The checks look at the members because both parameters have been moved from.
  assert(ldb_ != nullptr);
  assert(key_.empty() || key_.size() == platform::kAESKeySize);
}

LevelDB::~LevelDB() {
  // This body runs before the members are destroyed, so the key is overwritten while its string
  // still owns the bytes.
  platform::WipeKey(key_);
}

platform::Error LevelDB::Close() { return ldb_->Close(); }

platform::Error LevelDB::Delete(std::string_view key) { return ldb_->Delete(key, nullptr); }

platform::Result<std::string> LevelDB::Get(std::string_view key) {
  std::string value;
  platform::Error err = ldb_->Get(key, nullptr, &value);
  // Absence is settled before decryption: PKCS#7 padding yields at least one block, so an empty
  // string is not valid ciphertext.
  if (err.Is(leveldb::errors::ErrNotFound)) return {"", {}};
  if (err || key_.empty()) return {std::move(value), err};
  auto [plain, derr] = platform::AES128ECBDecrypt(key_, value);
  if (derr) return {"", platform::Errorf("decrypt value: %w", derr)};
  return {std::move(plain), {}};
}

// The value is fetched but not decrypted, so one that cannot be decrypted still counts as present.
platform::Result<bool> LevelDB::Has(std::string_view key) {
  std::string value;
  platform::Error err = ldb_->Get(key, nullptr, &value);
  if (err.Is(leveldb::errors::ErrNotFound)) return {false, {}};
  if (err) return {false, err};
  return {true, {}};
}

platform::Error LevelDB::Put(std::string_view key, std::string_view value) {
  if (key_.empty()) return ldb_->Put(key, value, nullptr);
  // Padding makes the stored value longer: 16 bytes become 32.
  auto [sealed, err] = platform::AES128ECBEncrypt(key_, value);
  if (err) return platform::Errorf("encrypt value: %w", err);
  return ldb_->Put(key, sealed, nullptr);
}

}  // namespace world

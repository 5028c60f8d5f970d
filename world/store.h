// world/store.h — the world store: `LevelDB`, through which every record of an open world
// is read and written, over the key-value store in the world's `db` folder, with optional
// value encryption. (The tool's own seam for an in-memory world is `tilestamp::World`.)
//
// Keys and values are byte strings. A missing key reads as an empty value with no error,
// so callers that only need a value do not have to tell absence from emptiness; `Has`
// tells them apart. When the world was opened with a 16-byte key, every value is stored
// encrypted with AES-128 in ECB mode with PKCS#7 padding and decrypted on reading; the
// key stays inside the store object and is wiped when it is destroyed.
//
// Example:
//   world::LevelDB& store = *w->LevelDB;
//   auto [tpl, err] = store.Get("map_-8589934435");   // "" when absent
//   if (auto perr = store.Put("map_7", record)) ...    // "leveldb: closed", ...
//   auto [there, herr] = store.Has("~local_player");
//   if (auto cerr = store.Close()) ...
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "leveldb/db.h"
#include "platform/error.h"

namespace world {

// The world store over an open key-value store. Operations may be called from one thread
// at a time.
class LevelDB {
 public:
  // Takes over ldb. key is empty (values stored as given) or exactly 16 bytes.
  LevelDB(std::unique_ptr<leveldb::DB> ldb, std::string key);
  // Wipes the key; a store not closed yet is closed by its own destructor.
  ~LevelDB();
  LevelDB(const LevelDB&) = delete;
  LevelDB& operator=(const LevelDB&) = delete;

  // Closes the store: stops its background work, flushes its journal and releases its
  // folder. Returns the store's close error (ErrClosed on a second call).
  [[nodiscard]] platform::Error Close();
  // Removes key; removing an absent key is not an error.
  [[nodiscard]] platform::Error Delete(std::string_view key);
  // The value of key, decrypted when the store has a key. An absent key gives an empty
  // value and no error. Fails with the store's errors, and for an encrypted store with
  // "decrypt value: %w" when the stored value is not a whole number of blocks or its
  // padding is wrong (the value is then empty).
  platform::Result<std::string> Get(std::string_view key);
  // Whether key holds a value (an empty value counts); fails with the store's errors.
  platform::Result<bool> Has(std::string_view key);
  // Stores value under key, encrypted first when the store has a key.
  [[nodiscard]] platform::Error Put(std::string_view key, std::string_view value);

  // The key-value store underneath, for callers that need more than records.
  leveldb::DB* ldb() const { return ldb_.get(); }

 private:
  std::unique_ptr<leveldb::DB> ldb_;
  std::string key_;
};

}  // namespace world

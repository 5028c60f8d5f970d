// world/world.h — opening and closing a Minecraft Bedrock world folder.
//
// A world folder holds `level.dat` (the settings, see world/leveldat/leveldat.h),
// `levelname.txt` (the world's name as the game's world list shows it) and `db`, the
// folder of the key-value store that holds every record. `Config::Open` reads the
// settings (or takes a new world's defaults when there is no level.dat) and opens the
// store, which locks its folder against every other opener until the world is closed.
// `CloseWorld` stamps `LastPlayed`, rewrites level.dat and levelname.txt (each replaced
// atomically) and closes the store.
//
// Example:
//   world::Config conf;                                   // default logger and options
//   auto [w, err] = conf.Open("/worlds/castle", "");      // no encryption key
//   if (err) return err;            // "open db: leveldb: ..." when another program has it
//   auto [tpl, gerr] = w->LevelDB->Get("map_-8589934435");
//   platform::Error perr = w->LevelDB->Put("map_7", record);
//   if (platform::Error cerr = w->CloseWorld()) ...      // store closed in any case
//
// Ownership: the world owns its settings record and the store from Open to CloseWorld;
// the options record is shared with the caller that supplied it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "leveldb/opt/options.h"
#include "platform/error.h"
#include "platform/log.h"
#include "world/leveldat/leveldat.h"
#include "world/store.h"

namespace world {

// Worlds the game downloads from the Marketplace or a Realm keep their store encrypted:
// every file of db begins with these four bytes instead of its own format. The store
// cannot read them, and would call the CURRENT file damaged; Open refuses such a world
// with ErrEncrypted instead, before it touches the folder.
inline constexpr std::string_view kEncryptedMagic{"\x80\x1d\x30\x01", 4};

// "the world is encrypted (as worlds downloaded from the Marketplace or a Realm are), so
// it cannot be read". Open's error wraps it ("open db: %w"); tools test for it with Is.
extern const platform::Error ErrEncrypted;

// Whether the store in the folder db is encrypted: its CURRENT file (the first file a
// store open reads), or when there is none any MANIFEST-* file, begins with
// kEncryptedMagic. A file that cannot be read counts as not encrypted, so that the
// store's own open reports it.
bool StoreEncrypted(const std::string& db);

// The block size of the tables a world's store writes: the game's own tables use large
// blocks, and 16 KiB keeps a map record's blocks few while lookups stay cheap.
inline constexpr int64_t kBlockSize = 16384;

class BedrockWorld;

// The options for opening a world. An empty Config opens with the process's default
// logger and the store's default options (with kBlockSize).
struct Config {
  // The world's logger; an invalid one (default-constructed) means platform::DefaultLogger().
  platform::Logger Log;
  // The store's options; null means a new record of defaults. Open sets a BlockSize of 0
  // to kBlockSize in this very record.
  std::shared_ptr<leveldb::opt::Options> LDBOptions;

  // Opens the world folder dir, in this order:
  //   1. the logger: Log or the default, with the attribute provider=mcdb;
  //   2. the options: LDBOptions or defaults, BlockSize 0 set to kBlockSize;
  //   3. creates dir/db with any missing parents (a failure shows at step 7);
  //   4. the settings: when dir/level.dat does not exist, the defaults of a new world;
  //      otherwise the file is read, its header version must be 10 or below, and its
  //      fields are filled over the defaults, so a field the file lacks takes the value
  //      the game assumes for it;
  //   5. key must be empty or 16 bytes long;
  //   6. refuses an encrypted store (StoreEncrypted), leaving the folder as it was;
  //   7. opens the store in dir/db.
  // Fails with "open db: read level.dat: %w", "open db: level.dat version %v is
  // unsupported", "open db: unmarshal level.dat: %w", "Open: The length of given key must
  // be 16", "open db: %w" with ErrEncrypted, or "open db: leveldb: %w" (the store's error, e.g. its folder lock held by
  // another process, or a damaged store), and then returns no world and holds nothing
  // open. The key is never logged or written anywhere.
  platform::Result<std::unique_ptr<BedrockWorld>> Open(const std::string& dir, std::string_view key);
};

// An open world.
class BedrockWorld {
 public:
  // The world store.
  std::unique_ptr<world::LevelDB> LevelDB;
  // The configuration as Open completed it: the logger with provider=mcdb, and the
  // options record the store was opened with.
  Config conf;
  // The world folder, as given to Open.
  std::string dir;
  // The settings record, written back by UpdateLevelDat.
  leveldat::Data ldat;

  // Sets ldat.LastPlayed to now (Unix seconds), writes level.dat and levelname.txt
  // (UpdateLevelDat), then closes the store — also when the writes failed, so that no
  // failure leaves the store open. Returns the first error: the write's, else the
  // store's close error. Call once; the world must not be used afterwards.
  [[nodiscard]] platform::Error CloseWorld();

  // Replaces level.dat from ldat and levelname.txt with exactly the bytes of
  // ldat.LevelName (no line break; a new file gets permission bits 0644). Fails with
  // "close: %w" (level.dat's own errors) or "close: write levelname.txt: %w"; a file
  // that failed keeps its old content.
  [[nodiscard]] platform::Error UpdateLevelDat();
};

}  // namespace world

// world/world.cc — opening a world folder (settings, then the store) and closing it
// (settings and name written back, then the store closed).
#include "world/world.h"

#include "leveldb/db.h"
#include "platform/aes.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/replace_file.h"

namespace world {

namespace {

// The highest level.dat header version this code understands.
constexpr int kMaxLevelDatVersion = 10;

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Whether the file at path begins with kEncryptedMagic; false when it cannot be read.
bool beginsWithMagic(const std::string& path) {
  auto [f, err] = platform::OpenForRead(path);
  if (err) return false;
  uint8_t head[kEncryptedMagic.size()];
  auto [n, rerr] = platform::ReadFull(f, head, sizeof head);
  return n == sizeof head && std::string_view(reinterpret_cast<const char*>(head), n) == kEncryptedMagic;
}

}  // namespace

const platform::Error ErrEncrypted =
    platform::NewError("the world is encrypted (as worlds downloaded from the Marketplace or a Realm are), so it cannot be read");

bool StoreEncrypted(const std::string& db) {
  if (auto [info, err] = platform::Stat(join(db, "CURRENT")); !err) return beginsWithMagic(join(db, "CURRENT"));
  auto [names, err] = platform::ReadDirNames(db);
  if (err) return false;
  for (const std::string& name : names.names) {
    if (name.starts_with("MANIFEST-") && beginsWithMagic(join(db, name))) return true;
  }
  return false;
}

platform::Result<std::unique_ptr<BedrockWorld>> Config::Open(const std::string& dir, std::string_view key) {
  auto w = std::make_unique<BedrockWorld>();
  w->conf.Log = (Log.valid() ? Log : platform::DefaultLogger()).With("provider", "mcdb");
  w->conf.LDBOptions = LDBOptions ? LDBOptions : std::make_shared<leveldb::opt::Options>();
  if (w->conf.LDBOptions->BlockSize == 0) w->conf.LDBOptions->BlockSize = kBlockSize;
  w->dir = dir;
  const platform::Logger& log = w->conf.Log;

  const std::string dbDir = join(dir, "db");
  // A folder that cannot be made shows up below, when the store opens in it.
  platform::MkdirAll(dbDir, 0755).Ignore();

  const std::string levelDat = join(dir, "level.dat");
  if (auto [info, serr] = platform::Stat(levelDat); serr && platform::IsNotExist(serr)) {
    w->ldat.FillDefault();
  } else {
    auto [ld, rerr] = leveldat::ReadFile(levelDat);
    if (rerr) return {nullptr, platform::Errorf("open db: read level.dat: %w", rerr)};
    if (ld.Ver() > kMaxLevelDatVersion) {
      return {nullptr, platform::Errorf("open db: level.dat version %v is unsupported", ld.Ver())};
    }
    // The game reads a field the file lacks (older worlds lack up to a score of them) as
    // its default; starting from the defaults writes that value back instead of a zero
    // that would change the world's settings.
    w->ldat.FillDefault();
    if (auto uerr = ld.Unmarshal(w->ldat)) return {nullptr, platform::Errorf("open db: unmarshal level.dat: %w", uerr)};
  }

  if (!key.empty() && key.size() != platform::kAESKeySize) {
    return {nullptr, platform::NewError("Open: The length of given key must be 16")};
  }

  // Before the store's open, which would lock the folder, start a LOG and then call the
  // encrypted CURRENT file damaged.
  if (StoreEncrypted(dbDir)) return {nullptr, platform::Errorf("open db: %w", ErrEncrypted)};

  auto [ldb, oerr] = leveldb::OpenFile(dbDir, w->conf.LDBOptions.get());
  if (oerr) return {nullptr, platform::Errorf("open db: leveldb: %w", oerr)};
  w->LevelDB = std::make_unique<LevelDB>(std::move(ldb), std::string(key));
  log.Debug("world opened", {{"dir", dir}, {"encrypted", key.empty() ? "false" : "true"}});
  return {std::move(w), {}};
}

platform::Error BedrockWorld::UpdateLevelDat() {
  leveldat::LevelDat ld;
  if (auto err = ld.Marshal(ldat)) return platform::Errorf("close: %w", err);
  if (auto err = ld.WriteFile(join(dir, "level.dat"))) return platform::Errorf("close: %w", err);
  if (auto err = platform::ReplaceFile(join(dir, "levelname.txt"), ldat.LevelName, 0644)) {
    return platform::Errorf("close: write levelname.txt: %w", err);
  }
  return {};
}

platform::Error BedrockWorld::CloseWorld() {
  ldat.LastPlayed = platform::UnixNow();
  platform::Error err = UpdateLevelDat();
  // The store is closed whatever happened to the files: an open store would otherwise
  // be dropped unflushed when the process exits.
  platform::Error cerr = LevelDB->Close();
  if (err) {
    conf.Log.Debug("world closed after a failed write", {{"dir", dir}, {"error", err.message()}});
    return err;
  }
  conf.Log.Debug("world closed", {{"dir", dir}});
  return cerr;
}

}  // namespace world

// tools/world_reader.cc — opening a world read-only (see world_reader.h).
#include "tools/world_reader.h"

#include <cerrno>
#include <charconv>

#include "leveldb/storage/storage.h"
#include "platform/file.h"
#include "platform/format.h"
#include "world/world.h"

namespace tools {

// A sharing or lock violation is reported as EBUSY on Windows.
bool IsLockHeld(const platform::Error& err) {
  const auto* se = err.As<platform::SysError>();
  return se && (se->Errno == EWOULDBLOCK || se->Errno == EAGAIN || se->Errno == EBUSY);
}

namespace {

// Removes the LOCK file at path that this process created, unless another opener holds a
// lock on it by now (then it is theirs to keep).
platform::Error removeOwnLock(const std::string& path) {
  auto [lock, err] = platform::LockFile(path, /*shared=*/false);
  if (err) return IsLockHeld(err) ? platform::Error() : err;
  platform::Error rerr = platform::Remove(path);
  lock->Release().Ignore();  // the file is gone; its lock goes with the handle
  return rerr;
}

}  // namespace

ReadOnlyWorld::~ReadOnlyWorld() { Close().Ignore(); }  // a destructor has nobody to tell

platform::Error ReadOnlyWorld::Close() {
  platform::Error err;
  if (db) {
    err = db->Close();
    db.reset();
  }
  if (stor) {
    platform::Error serr = stor->Close();
    stor.reset();
    if (!err) err = serr;
    if (createdLock_) {
      createdLock_ = false;
      platform::Error rerr = removeOwnLock(dir + "/db/LOCK");
      if (!err) err = rerr;
    }
  }
  return err;
}

leveldb::opt::Options ReadOnlyOptions() {
  leveldb::opt::Options o;
  o.ReadOnly = true;
  return o;
}

platform::Result<std::unique_ptr<ReadOnlyWorld>> OpenWorldReadOnly(const std::string& dir, bool openStore) {
  auto [info, serr] = platform::Stat(dir);
  if (serr || !info.isDir) return {nullptr, platform::Errorf("world %s: no such folder", dir)};
  std::string db = dir + "/db";
  auto [dbInfo, dberr] = platform::Stat(db);
  if (dberr || !dbInfo.isDir) return {nullptr, platform::Errorf("world %s: no db folder (not a Bedrock world)", dir)};
  // Refused before the store's open, which would call an encrypted CURRENT damaged.
  if (world::StoreEncrypted(db)) return {nullptr, platform::Errorf("world %s: %w", dir, world::ErrEncrypted)};
  auto [lockInfo, lerr] = platform::Stat(db + "/LOCK");

  auto w = std::make_unique<ReadOnlyWorld>();
  w->dir = dir;
  w->createdLock_ = bool(lerr);
  auto [stor, err] = leveldb::storage::OpenFile(db, /*readOnly=*/true);
  if (err) {
    // The lock file may be made before the lock is refused.
    if (w->createdLock_) {
      if (auto [i, e] = platform::Stat(db + "/LOCK"); !e) removeOwnLock(db + "/LOCK").Ignore();  // best effort
    }
    w->createdLock_ = false;
    if (IsLockHeld(err)) {
      return {nullptr, platform::Errorf("world %s is open in another program (its store is locked): close it first", dir)};
    }
    return {nullptr, platform::Errorf("world %s: %w", dir, err)};
  }
  w->stor = std::move(stor);
  if (openStore) {
    leveldb::opt::Options o = ReadOnlyOptions();
    auto [store, oerr] = leveldb::Open(w->stor, &o);
    if (oerr) {
      w->Close().Ignore();  // the open's error is the one to tell
      return {nullptr, platform::Errorf("world %s: %w", dir, oerr)};
    }
    w->db = std::move(store);
  }
  return {std::move(w), {}};
}

bool ParseMapKey(std::string_view key, int64_t* id) {
  constexpr std::string_view kPrefix = "map_";
  if (!key.starts_with(kPrefix)) return false;
  std::string_view num = key.substr(kPrefix.size());
  std::string_view digits = num.starts_with('-') ? num.substr(1) : num;
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  if (digits == "0" && num.size() == 2) return false;  // "-0" is no key the game writes
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), *id);
  return ec == std::errc() && end == num.data() + num.size();
}

platform::Result<std::set<int64_t>> MapIds(leveldb::DB& db) {
  std::set<int64_t> ids;
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = db.NewIterator(nullptr, &ro);
  for (bool ok = it->Seek("map_"); ok && it->Key().starts_with("map_"); ok = it->Next()) {
    int64_t id;
    if (ParseMapKey(it->Key(), &id)) ids.insert(id);
  }
  platform::Error err = it->Error();
  it->Release();
  if (err) return {{}, platform::Errorf("read map keys: %w", err)};
  return {std::move(ids), {}};
}

}  // namespace tools

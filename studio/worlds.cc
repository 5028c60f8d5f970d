// studio/worlds.cc — finding worlds and reading them for the page (see worlds.h).
#include "studio/worlds.h"

#include <algorithm>
#include <set>

#include "leveldb/errors/errors.h"
#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/process.h"
#include "studio/paths.h"
#include "tools/image.h"
#include "tools/world_reader.h"
#include "world/leveldat/leveldat.h"

namespace studio {

// A value of its own, so that a caller can tell a map that is not there from a store or record
// that could not be read.
const platform::Error ErrNoSuchMap = platform::NewError("no such map");

namespace {

// A path that cannot be examined counts as no folder.
bool isDir(const std::string& p) {
  auto [info, err] = platform::Stat(p);
  return !err && info.isDir;
}

// The db folder alone decides. A world without level.dat is still listed, and describe fills in
// what it can.
bool isWorld(const std::string& dir) { return isDir(JoinPath(dir, "db")); }

// One spelling for each folder, used for ids and for finding duplicates: "/a/./w/" and "/a/w" both
// give "/a/w". The work is on the text only, so symbolic links are not resolved. If the absolute
// path cannot be had, the path stays as given, and the size test below keeps the root "/" from
// becoming empty.
std::string absolute(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(FsPath(dir), ec);
  std::string s = Utf8(ec ? FsPath(dir) : a.lexically_normal());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Fills in what the folder offers and never fails: an unreadable file just leaves its fields at
// their defaults. Whether the world is in use and how many maps it has are not looked at here,
// since the latter needs the store opened.
WorldInfo describe(const std::string& dir) {
  WorldInfo w;
  w.dir = dir;
  w.id = WorldId(dir);
  auto [ld, lerr] = world::leveldat::ReadFile(JoinPath(dir, "level.dat"));
  world::leveldat::Data d;
  if (!lerr && !ld.Unmarshal(d)) {
    w.lastPlayed = d.LastPlayed;
    w.name = d.LevelName;
  }
  // The game shows levelname.txt; level.dat's name is what it falls back on.
  if (auto [txt, terr] = platform::ReadFile(JoinPath(dir, "levelname.txt")); !terr && !txt.empty() && txt.size() < 4096) {
    w.name = txt;
    while (!w.name.empty() && (w.name.back() == '\n' || w.name.back() == '\r')) w.name.pop_back();
  }
  // Also reached when levelname.txt holds nothing but line ends, as it has replaced level.dat's
  // name by then.
  if (w.name.empty()) w.name = Utf8(FsPath(dir).filename());
  auto [icon, ierr] = platform::Stat(JoinPath(dir, "world_icon.jpeg"));
  w.hasIcon = !ierr && !icon.isDir;
  return w;
}

// A tag that is missing and one of another type both give an empty string.
std::string str(const nbt::Compound& c, std::string_view name) {
  const nbt::String* s = c.get<nbt::String>(name);
  return s ? std::string(*s) : "";
}

// A filled map or a shulker box as the page lists it; nullopt for any other item.
std::optional<InventoryItem> shownItem(const nbt::Compound& it, int slot, int depth) {
  InventoryItem out;
  out.slot = slot;
  out.name = str(it, "Name");
  // Matched by the end of the name, so the namespace in front does not matter and coloured boxes
  // such as "minecraft:red_shulker_box" count too.
  bool map = out.name.ends_with("filled_map");
  bool box = out.name.ends_with("shulker_box");
  if (!map && !box) return std::nullopt;
  // An item without a tag is still listed, with no title, map id or contents.
  const nbt::Compound* tag = it.get<nbt::Compound>("tag");
  if (tag) {
    if (const nbt::Compound* display = tag->get<nbt::Compound>("display")) out.title = str(*display, "Name");
    if (const int64_t* id = tag->get<int64_t>("map_uuid")) out.mapId = *id;
    const nbt::List* items = tag->get<nbt::List>("Items");
    // The inventory starts at depth 0, so contents are read for boxes at depths 0 and 1. A box at
    // depth 2 is listed without its own, which bounds the recursion however deep the data nests.
    if (box && items && depth < 2) {
      for (size_t i = 0; i < items->items.size(); i++) {
        const nbt::Compound* c = items->items[i].getIf<nbt::Compound>();
        if (!c) continue;
        const uint8_t* s = c->get<uint8_t>("Slot");
        // Without a Slot byte the position in the list serves as the slot.
        if (auto sub = shownItem(*c, s ? int(*s) : int(i), depth + 1)) out.items.push_back(std::move(*sub));
      }
    }
  }
  return out;
}

}  // namespace

// On platforms other than Windows the list is empty, so the folders have to be named by the
// caller.
std::vector<std::string> DefaultWorldFolders() {
  std::vector<std::string> out;
#ifdef _WIN32
  std::string appData = platform::Getenv("APPDATA");
  if (!appData.empty()) {
    std::string users = JoinPath(appData, "Minecraft Bedrock/Users");
    if (auto [names, err] = platform::ReadDirNames(users); !err) {
      // Directory order is not fixed, so sorting keeps the result the same from run to run.
      std::sort(names.names.begin(), names.names.end());
      for (const std::string& u : names.names) {
        std::string f = JoinPath(users, u + "/games/com.mojang/minecraftWorlds");
        if (isDir(f)) out.push_back(f);
      }
    }
  }
  std::string local = platform::Getenv("LOCALAPPDATA");
  if (!local.empty()) {
    std::string f = JoinPath(
        local, "Packages/Microsoft.MinecraftUWP_8wekyb3d8bbwe/LocalState/games/com.mojang/minecraftWorlds");
    if (isDir(f)) out.push_back(f);
  }
#endif
  return out;
}

// If the environment names no base folder, the path becomes relative to the current directory.
std::string DefaultBackupFolder() {
#ifdef _WIN32
  std::string local = platform::Getenv("LOCALAPPDATA");
  return JoinPath(local.empty() ? "." : local, "tilestamp/backups");
#else
  std::string data = platform::Getenv("XDG_DATA_HOME");
  if (!data.empty()) return JoinPath(data, "tilestamp/backups");
  std::string home = platform::Getenv("HOME");
  return JoinPath(home.empty() ? "." : home, ".local/share/tilestamp/backups");
#endif
}

std::string WorldId(const std::string& dir) {
  // FNV-1a over the path: ids only need to be stable and distinct between the few
  // worlds of one machine, not secret.
  uint64_t h = 0xcbf29ce484222325ULL;
  // The bytes are taken as unsigned: a signed char above 127 would be sign-extended and flip the
  // upper bits of h. Backup folders are found by this id, so a change to the hash or to absolute()
  // would part worlds from their backups.
  for (unsigned char c : absolute(dir)) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return platform::Sprintf("%016x", h);
}

std::vector<WorldInfo> FindWorlds(const std::vector<std::string>& folders) {
  std::vector<WorldInfo> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& dir) {
    std::string abs = absolute(dir);
    // The set decides by absolute path, so a world reached through two of the folders is listed
    // once, where it was first met.
    if (seen.insert(abs).second) out.push_back(describe(abs));
  };
  for (const std::string& f : folders) {
    // A folder given may be a world itself. It is then added and not searched for others.
    if (isWorld(f)) {
      add(f);
      continue;
    }
    auto [names, err] = platform::ReadDirNames(f);
    // A folder that is missing or unreadable is passed over, and the rest are still searched.
    if (err) continue;
    std::sort(names.names.begin(), names.names.end());
    for (const std::string& n : names.names) {
      if (n.starts_with('.')) continue;  // hidden, like a restore's folders beside a world
      std::string sub = JoinPath(f, n);
      if (isWorld(sub)) add(sub);
    }
  }
  return out;
}

bool WorldInUse(const std::string& dir) {
  std::string lockPath = JoinPath(dir, "db/LOCK");
  // Checked first: without a lock file nobody holds the store, and there is nothing to try a lock
  // on.
  if (auto [info, err] = platform::Stat(lockPath); err) return false;
  auto [lock, err] = platform::LockFile(lockPath, /*shared=*/true);
  // Only a lock held elsewhere means in use. Another failure, such as missing rights, answers
  // false.
  if (err) return tools::IsLockHeld(err);
  lock->Release().Ignore();  // a shared lock held for a moment; releasing it cannot matter
  return false;
}

platform::Result<WorldDetails> ReadWorldDetails(const std::string& dir) {
  auto [w, err] = tools::OpenWorldReadOnly(dir);
  if (err) return {{}, err};
  WorldDetails d;
  leveldb::opt::ReadOptions ro;
  // The scan passes over each map record once, so caching the blocks would gain nothing.
  ro.DontFillCache = true;
  auto it = w->db->NewIterator(nullptr, &ro);
  // Keys are sorted, so the map records lie together: Seek goes to the first, and the loop ends at
  // the first key without the prefix.
  for (bool ok = it->Seek("map_"); ok && it->Key().starts_with("map_"); ok = it->Next()) {
    int64_t id;
    if (!tools::ParseMapKey(it->Key(), &id)) continue;
    MapInfo m{id, false};
    nbt::Compound rec;
    // A record that cannot be decoded keeps its place in the list as an unpainted map.
    if (!nbt::UnmarshalEncoding(it->Value(), rec)) {
      if (const nbt::ByteArray* c = rec.get<nbt::ByteArray>("colors")) {
        m.painted = std::any_of(c->data.begin(), c->data.end(), [](uint8_t b) { return b != 0; });
      }
    }
    d.maps.push_back(m);
  }
  // The loop ends alike on the last record and on a read error, so the error is asked for
  // afterwards, and before Release gives the iterator up.
  platform::Error ierr = it->Error();
  it->Release();
  if (ierr) return {{}, platform::Errorf("read map records: %w", ierr)};
  std::sort(d.maps.begin(), d.maps.end(), [](const MapInfo& a, const MapInfo& b) { return a.id < b.id; });

  std::string player;
  platform::Error gerr = w->db->Get("~local_player", nullptr, &player);
  // No player record is a normal state and leaves hasPlayer false; any other failure ends the
  // read. A player record that cannot be decoded is treated like a missing one.
  if (gerr && !gerr.Is(leveldb::errors::ErrNotFound)) return {{}, platform::Errorf("read ~local_player: %w", gerr)};
  nbt::Compound p;
  if (!gerr && !nbt::UnmarshalEncoding(player, p)) {
    d.hasPlayer = true;
    if (const nbt::List* inv = p.get<nbt::List>("Inventory")) {
      for (size_t i = 0; i < inv->items.size(); i++) {
        const nbt::Compound* c = inv->items[i].getIf<nbt::Compound>();
        if (!c) continue;
        if (auto item = shownItem(*c, int(i), 0)) d.inventory.push_back(std::move(*item));
      }
    }
  }
  if (auto cerr = w->Close()) return {{}, platform::Errorf("close: %w", cerr)};
  return {std::move(d), {}};
}

platform::Result<int> CountMaps(const std::string& dir) {
  auto [w, err] = tools::OpenWorldReadOnly(dir);
  if (err) return {0, err};
  auto [ids, merr] = tools::MapIds(*w->db);
  // Closed before either error is looked at, so the store is let go on both paths. An error from
  // the scan is reported ahead of one from closing.
  platform::Error cerr = w->Close();
  if (merr) return {0, merr};
  if (cerr) return {0, platform::Errorf("close: %w", cerr)};
  return {int(ids.size()), {}};
}

platform::Result<std::string> ReadMapColors(const std::string& dir, int64_t id) {
  auto [w, err] = tools::OpenWorldReadOnly(dir);
  if (err) return {"", err};
  std::string value;
  platform::Error gerr = w->db->Get(platform::Sprintf("map_%d", id), nullptr, &value);
  // The value is already in a string of its own, so the store can be closed before the record is
  // decoded.
  platform::Error cerr = w->Close();
  if (gerr.Is(leveldb::errors::ErrNotFound)) return {"", ErrNoSuchMap};
  if (gerr) return {"", platform::Errorf("map %d: %w", id, gerr)};
  if (cerr) return {"", platform::Errorf("close: %w", cerr)};
  nbt::Compound rec;
  if (auto derr = nbt::UnmarshalEncoding(value, rec)) return {"", platform::Errorf("map %d: %w", id, derr)};
  const nbt::ByteArray* c = rec.get<nbt::ByteArray>("colors");
  // Callers treat the result as one full tile, so a record with more or fewer bytes is an error
  // and is not padded or cut.
  if (!c || c->data.size() != tools::kTileBytes) {
    return {"", platform::Errorf("map %d: no %d colour bytes in its record", id, tools::kTileBytes)};
  }
  return {std::string(c->data.begin(), c->data.end()), {}};
}

}  // namespace studio

// studio/worlds.h — the worlds the studio offers: where they are found, the ids they are
// named by, and what is read from them (read-only) for the page.
//
// A world is a folder holding a `db` folder (the game's store) and usually `level.dat`.
// `FindWorlds` lists every world inside the given folders (and a given folder that is a
// world itself). A world's id is derived from its absolute folder path, so it stays the
// same across restarts of the studio and never lets the page name a path.
//
// Every read here opens the world read-only (tools/world_reader.h): nothing in the folder
// changes, and a world that the game holds open is reported as in use instead of read.
//
// Example:
//   for (const studio::WorldInfo& w : studio::FindWorlds({"/home/me/worlds"})) {
//     auto [d, err] = studio::ReadWorldDetails(w.dir);
//     ...
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace studio {

// The game's worlds folders on this system that exist: on Windows those under
// %APPDATA%\Minecraft Bedrock\Users\*\games\com.mojang\minecraftWorlds and the older
// %LOCALAPPDATA%\Packages\Microsoft.MinecraftUWP_8wekyb3d8bbwe\LocalState\games\com.mojang\minecraftWorlds;
// elsewhere none.
std::vector<std::string> DefaultWorldFolders();

// The folder backups go to when none is given: %LOCALAPPDATA%\tilestamp\backups on
// Windows; $XDG_DATA_HOME/tilestamp/backups, else ~/.local/share/tilestamp/backups.
std::string DefaultBackupFolder();

// The id of the world folder dir: 16 hex digits of a hash of its absolute, normalised path.
std::string WorldId(const std::string& dir);

// A world found in a worlds folder, with what its listing shows.
struct WorldInfo {
  std::string id;
  std::string dir;          // absolute
  std::string name;         // levelname.txt, else level.dat's LevelName, else the folder name
  int64_t lastPlayed = 0;   // level.dat's LastPlayed (Unix seconds), 0 when unknown
  bool hasIcon = false;     // world_icon.jpeg exists
};

// Every world in folders: each folder that is a world, and each of its subfolders that is
// one (but hidden ones, whose names begin with "."); in the order of folders, then by
// folder name. A folder that does not exist or
// cannot be listed is skipped. A world found twice is listed once.
std::vector<WorldInfo> FindWorlds(const std::vector<std::string>& folders);

// Whether the store of the world at dir is held open by another program (its db/LOCK is
// locked). A world without a LOCK file is not in use. Also true while this process has
// the world open for writing.
bool WorldInUse(const std::string& dir);

// One item the player carries that the page shows: a filled map or a box of them.
struct InventoryItem {
  int slot = 0;
  std::string name;                  // the item's Name, as "minecraft:filled_map"
  std::string title;                 // its display name, "" when none
  std::optional<int64_t> mapId;      // a filled map's map_uuid
  std::vector<InventoryItem> items;  // a box's contents
};

// A map record as the gallery lists it.
struct MapInfo {
  int64_t id = 0;
  bool painted = false;  // some colour byte is not zero
};

// What a world's page shows, read from its store.
struct WorldDetails {
  std::vector<MapInfo> maps;              // by id, ascending
  bool hasPlayer = false;                 // ~local_player exists
  std::vector<InventoryItem> inventory;   // filled maps and shulker boxes, by slot
};

// Reads the world's maps and the player's inventory. Fails with the read-only open's
// error ("world <dir> is open in another program ...: close it first", a damaged store)
// or "read map records: ...".
platform::Result<WorldDetails> ReadWorldDetails(const std::string& dir);

// The number of map records in the world; fails like ReadWorldDetails.
platform::Result<int> CountMaps(const std::string& dir);

// The RGBA colours (65,536 bytes) of map id. Fails with ErrNoSuchMap when the world has no
// such record, and with "map <id>: ..." when the record holds no 128 × 128 colours.
platform::Result<std::string> ReadMapColors(const std::string& dir, int64_t id);
extern const platform::Error ErrNoSuchMap;

}  // namespace studio

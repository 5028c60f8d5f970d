// tools/inspect.h — tilestamp-inspect: what is in a world, without the game.
//
//   tilestamp-inspect <world> summary
//   tilestamp-inspect <world> maps
//   tilestamp-inspect <world> inventory
//   tilestamp-inspect <world> get <key> [--nbt|--hex]
//   tilestamp-inspect <world> export-map <id> <file.png>
//   tilestamp-inspect <world> export-maps <dir> [--grid <cols>x<rows> --first-id <n> | --manifest <manifest.json>]
//   tilestamp-inspect <world> verify
//
// The world and its store are opened read-only (see world_reader.h): nothing in the
// folder changes, and a world that another program holds is refused with one line.
// Standard output gets the listing; an error is one line "tilestamp-inspect: <error>".
//
//   summary     the level name, the game version fields of level.dat, the store's tables
//               per level with their sizes, the live keys, the map records and whether a
//               local player exists.
//   maps        one line per map record: key, mapId, scale, locked, centre, colours.
//   inventory   the local player's inventory slot by slot: item, count, the map id and
//               name of a filled map, a shulker box's title and, indented, its contents.
//   get         one record: as SNBT when it decodes as NBT (--nbt: it must), otherwise,
//               or with --hex, as a hex dump.
//   export-map  a map's colours as a 128 × 128 PNG, byte for byte the RGBA the record holds.
//   export-maps every map record as <dir>/map_<id>.png; with a grid (the maps of one
//               picture, ids first-id, first-id+1, … in reading order) or a manifest (its
//               rows, placed by their "(c,r)" names when all have one, else in reading
//               order with --grid's column count) also <dir>/picture.png, the maps put
//               together (a missing map leaves its square transparent and is named).
//   verify      see verify.h.
//
// Exit status: 0 on success; 1 when a command fails or verify finds a problem; 2 for
// wrong usage.
//
// Example:
//   int status = tools::Inspect({"/worlds/castle", "maps"}, std::cout, std::cerr);
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tools {

inline constexpr std::string_view kInspectUsage =
    "usage: tilestamp-inspect <world> summary | maps | inventory | get <key> [--nbt|--hex] | "
    "export-map <id> <file.png> | export-maps <dir> [--grid <cols>x<rows> --first-id <n> | --manifest <manifest.json>] | "
    "verify";

// Runs one command over args (the arguments after the program name). Writes the listing to
// out and errors to err; returns the exit status.
int Inspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tools

// tools/tiles.h — tilestamp-tiles: a picture cut into map tiles with the manifest that
// tilestamp reads.
//
//   tilestamp-tiles <image> <out-dir> --grid <cols>x<rows> [--fit|--fill|--stretch]
//                   [--world <world>] [--name <text>] [--first-id <n>]
//
// The picture (PNG, JPEG, GIF, BMP or TGA, see image.h) is fitted onto a canvas of cols ×
// 128 by rows × 128 pixels and cut into one tile per map: <out-dir>/tile_<c>_<r>.raw, the
// 65,536 RGBA bytes a map record's `colors` holds, columns c and rows r counted from 0
// at the top left. Beside them go manifest.json (one row per tile in reading order: the
// map identifier, the tile's absolute path, name index i from 0 and the name
// "<name> (c,r)") and preview.png (the canvas: the picture as the maps will show it).
//
// Map identifiers: with --world, the world's store is opened read-only and the maps get
// -1, -2, -3, … skipping every identifier a map record already uses (negative, as the
// game's own); otherwise --first-id n, n+1, … (1 when not given). No two tiles share one.
//
// Example:
//   auto [opts, err] = tools::ParseTilesArgs({"cat.png", "out", "--grid", "3x2"});
//   if (!err) err = tools::MakeTiles(opts, std::cout, nullptr);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tools/image.h"

namespace tools {

inline constexpr std::string_view kTilesUsage =
    "usage: tilestamp-tiles <image> <out-dir> --grid <cols>x<rows> [--fit|--fill|--stretch] [--world <world>] "
    "[--name <text>] [--first-id <n>]";

// The largest grid: a side of kMaxGridSide maps (8,192 pixels), and kMaxGridMaps maps in
// all, the most one player can carry: 36 inventory slots of shulker boxes of 27 maps.
inline constexpr int kMaxGridSide = 64;
inline constexpr int kMaxGridMaps = 36 * 27;

struct TilesOptions {
  std::string image;
  std::string outDir;
  int cols = 0;
  int rows = 0;
  FitMode fit = FitMode::Fit;
  std::string world;                // empty: no world to avoid
  std::string name;                 // empty: the image's file name without extension
  std::optional<int64_t> firstId;   // with no world; 1 when not given
};

// Reads "<cols>x<rows>". Fails with "--grid <text>: ..." saying what is wrong: not two
// whole numbers, a side of 0, a side above kMaxGridSide or more than kMaxGridMaps maps.
[[nodiscard]] platform::Error ParseGrid(std::string_view text, int* cols, int* rows);

// Reads the command line (the arguments after the program name). Fails with kTilesUsage
// for missing or unknown arguments, or with the error of the argument that is wrong.
platform::Result<TilesOptions> ParseTilesArgs(const std::vector<std::string>& args);

// count identifiers for new maps: without used ones, -1, -2, … skipping every member of
// used; the result is in the order handed out. Never fails for count <= kMaxGridMaps.
std::vector<int64_t> PickFreeMapIds(const std::set<int64_t>& used, int count);

// first, first+1, … (count of them). Fails with "--first-id %d: ..." when they would run
// past the largest 64-bit identifier.
platform::Result<std::vector<int64_t>> SequentialMapIds(int64_t first, int count);

// Called after each tile written, with the tiles done and the total.
using Progress = std::function<void(int done, int total)>;

// Runs tilestamp-tiles: checks the output folder (made when missing; a file there fails
// with "output folder <dir> is a file"), picks the identifiers (opening the world first, so
// a world that cannot be opened fails before anything is written), reads and fits the
// image, writes the tiles, manifest.json and preview.png, and prints to out what it wrote
// and the tilestamp command line to run next. progress may be null.
[[nodiscard]] platform::Error MakeTiles(const TilesOptions& opts, std::ostream& out, const Progress& progress);

}  // namespace tools

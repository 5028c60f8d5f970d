// tools/sample_world.h — a small Bedrock world and a picture cut into map tiles, made with
// the project's own code, for the demo and for trying the tool without a game world.
//
// `MakeSampleWorld` creates a world folder the way the game would start one (a default
// level.dat and levelname.txt, an empty store in db), with a local player whose inventory
// holds a few items and whose other slots are free, and one map record to use as the
// template. `MakeSampleTiles` draws a picture — a colour gradient with the project's name
// written across it — cuts it into a grid of 128 × 128 RGBA tiles, writes one file per
// tile and a manifest that lists them row by row, so that the maps laid out side by side
// in that order show the picture.
//
// Example:
//   if (auto err = tools::MakeSampleWorld("/tmp/demo/world")) ...
//   auto [manifest, err] = tools::MakeSampleTiles("/tmp/demo/tiles");
//   // tilestamp /tmp/demo/world map_-1 /tmp/demo/tiles/manifest.json --box
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "tools/image.h"

namespace tools {

// The store key of the sample world's template map record.
inline constexpr std::string_view kSampleTemplateKey = "map_-1";
// The sample world's name, as the game's world list shows it.
inline constexpr std::string_view kSampleWorldName = "tilestamp sample";
// The tile grid of the sample picture: columns and rows of maps.
inline constexpr int kSampleColumns = 6;
inline constexpr int kSampleRows = 4;
// The map identifier of the first tile; the others follow in manifest order.
inline constexpr int64_t kSampleFirstMapId = 73110001;
// The inventory slots the sample player's items occupy.
inline constexpr int kSampleOccupiedSlots[] = {0, 1, 2, 8};

// Creates the sample world in dir (made with its parents when missing). Fails with
// "sample world: %s already holds a world" when dir has a level.dat, or with the world
// layer's errors ("open db: ...", "close: ...", "put ...: ...").
[[nodiscard]] platform::Error MakeSampleWorld(const std::string& dir);

// The sample world's template map record (stored under kSampleTemplateKey), encoded as
// little-endian NBT: a blank, unlocked 128 × 128 map with the fields the game writes. A
// world that has no map record of its own can be stamped from it.
platform::Result<std::string> SampleTemplateRecord();

// The RGBA bytes (65536) of tile (col, row) of the sample picture.
std::string SampleTile(int col, int row);

// A picture file's worth of the same theme for the whole way from a picture: the
// gradient with shapes (a sun, a ring, a square, a triangle) and the project's name on it,
// 1000 × 640 pixels with transparent rounded corners. The same on every call.
Image SamplePicture();

// Writes the sample picture's tiles as <dir>/r<row>c<col>.raw (rows and columns counted
// from 1) and <dir>/manifest.json, whose rows name the tiles by absolute path with map
// identifiers from kSampleFirstMapId, name indexes from 0 and names "tilestamp r<row>c<col>".
// Returns the manifest's path, or the file system's error.
platform::Result<std::string> MakeSampleTiles(const std::string& dir);

}  // namespace tools

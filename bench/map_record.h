// bench/map_record.h — map records as the tool writes them, for store benchmarks.
//
// A map record is a little-endian NBT compound whose bulk is the 65,536-byte colour array
// of one tile; the rest is a dozen small fields. The colours come from bench/picture.h, so
// what a table block compresses is realistic map-art.
//
// Example:
//   std::string rec = bench::MapRecordLike(-8589934435, 3);   // about 65.6 KB
#pragma once

#include <cstdint>
#include <string>

#include "bench/picture.h"
#include "nbt/encoder.h"
#include "nbt/value.h"

namespace bench {

// The encoded map record of id whose colours are tile tileIndex of the benchmark picture.
inline std::string MapRecordLike(int64_t id, int tileIndex) {
  nbt::Compound m;
  m.set("colors", nbt::ByteArray(DitheredTile(tileIndex)));
  m.set("decorations", nbt::List{});
  m.set("dimension", uint8_t{0});
  m.set("fullyExplored", uint8_t{1});
  m.set("height", int16_t{128});
  m.set("mapId", id);
  m.set("mapLocked", uint8_t{1});
  m.set("parentMapId", int64_t{-1});
  m.set("scale", uint8_t{0});
  m.set("unlimitedTracking", uint8_t{0});
  m.set("width", int16_t{128});
  m.set("xCenter", int32_t{-1024 + 128 * (tileIndex % 8)});
  m.set("zCenter", int32_t{2048 + 128 * (tileIndex / 8)});
  auto [bytes, err] = nbt::MarshalEncoding(m);
  if (err) return {};
  return bytes;
}

}  // namespace bench

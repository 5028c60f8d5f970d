// bench/picture.h — deterministic map-art for benchmarks: tiles of a dithered RGBA picture.
//
// The store's real payload is map records whose bulk is a 128 × 128 RGBA colour array, and
// what compresses (or not) in a table block is mostly that array. Random bytes would make
// every compressor look useless and flat colour would make it look magic; this header
// draws what map-art actually looks like: a smooth picture (colour gradients with discs and
// bands over them) quantised to a small palette of map colours with Floyd–Steinberg error
// diffusion, alpha always 255.
//
// The picture is kPictureTiles tiles wide and unbounded downward; tile i sits at column
// i % kPictureTiles, row i / kPictureTiles, so neighbouring tiles continue each other and
// no two tiles are alike. The same index gives the same bytes on every call and every run
// (no random generator, no clock).
//
// Example:
//   std::vector<uint8_t> tile = bench::DitheredTile(3);   // 65,536 bytes, RGBA rows
//   uint8_t alpha = tile[4 * (10 * bench::kTileSide + 20) + 3];   // pixel (20, 10): 255
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// Pixels on a side of a tile, and the bytes of one tile (4 per pixel: R, G, B, A).
inline constexpr int kTileSide = 128;
inline constexpr size_t kTileBytes = size_t(kTileSide) * kTileSide * 4;
// Tiles across the whole picture.
inline constexpr int kPictureTiles = 8;

namespace picture_detail {

struct Rgb {
  float r, g, b;
};

// 16 base colours in the spirit of a map palette (grass, sand, water, stone, wood, ...),
// each in three shades as maps draw them: 180/255, 220/255 and full brightness.
inline const std::array<Rgb, 48>& palette() {
  static const std::array<Rgb, 48> p = [] {
    const uint8_t base[16][3] = {
        {127, 178, 56},  {247, 233, 163}, {199, 199, 199}, {255, 0, 0},     {160, 160, 255}, {167, 167, 167},
        {0, 124, 0},     {255, 255, 255}, {164, 168, 184}, {151, 109, 77},  {112, 112, 112}, {64, 64, 255},
        {143, 119, 72},  {216, 127, 51},  {178, 76, 216},  {229, 229, 51},
    };
    const float shade[3] = {180.0f / 255, 220.0f / 255, 1.0f};
    std::array<Rgb, 48> out{};
    for (int i = 0; i < 16; i++)
      for (int s = 0; s < 3; s++)
        out[size_t(i * 3 + s)] = {base[i][0] * shade[s], base[i][1] * shade[s], base[i][2] * shade[s]};
    return out;
  }();
  return p;
}

inline uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The unquantised picture at picture coordinates (x, y).
inline Rgb source(int x, int y) {
  float fx = float(x), fy = float(y);
  Rgb c{128 + 100 * std::sin(fx / 170 + fy / 310), 128 + 90 * std::sin(fy / 140 - fx / 400 + 1),
        128 + 110 * std::cos((fx + fy) / 260)};
  // One disc per 192-pixel cell, placed and coloured by a hash of the cell; the discs of the
  // neighbouring cells are looked at too, since a disc may reach over its cell's edge.
  constexpr int kCell = 192;
  int cx0 = x / kCell, cy0 = y / kCell;
  for (int cy = cy0 - 1; cy <= cy0 + 1; cy++) {
    for (int cx = cx0 - 1; cx <= cx0 + 1; cx++) {
      if (cx < 0 || cy < 0) continue;
      uint64_t h = mix(uint64_t(cy) << 32 | uint32_t(cx));
      float px = float(cx * kCell + int(h % kCell)), py = float(cy * kCell + int((h >> 8) % kCell));
      float radius = 30 + float((h >> 16) % 70);
      float dx = fx - px, dy = fy - py;
      float d = std::sqrt(dx * dx + dy * dy);
      if (d < radius) {
        // A shaded sphere-like disc: darker towards its rim.
        float k = 0.55f + 0.45f * (1 - d / radius);
        c = {float((h >> 24) & 0xff) * k, float((h >> 32) & 0xff) * k, float((h >> 40) & 0xff) * k};
      }
    }
  }
  // Diagonal bands, a quarter of the picture's area.
  if (((x + 2 * y) / 90) % 4 == 0) c = {c.r * 0.6f + 40, c.g * 0.6f + 60, c.b * 0.6f + 20};
  return c;
}

}  // namespace picture_detail

// The 65,536 RGBA bytes (row by row, 4 bytes per pixel, alpha 255) of tile `tileIndex` (>= 0)
// of the picture. Each tile is dithered on its own, as a map-art tool dithers each map.
inline std::vector<uint8_t> DitheredTile(int tileIndex) {
  using picture_detail::Rgb;
  const auto& pal = picture_detail::palette();
  const int ox = (tileIndex % kPictureTiles) * kTileSide, oy = (tileIndex / kPictureTiles) * kTileSide;
  constexpr int kW = kTileSide + 2;  // one spare column on each side for the diffused error
  std::vector<Rgb> cur(kW), next(kW);
  for (int x = 0; x < kTileSide; x++) cur[size_t(x + 1)] = picture_detail::source(ox + x, oy);
  std::vector<uint8_t> out(kTileBytes);
  for (int y = 0; y < kTileSide; y++) {
    for (int x = 0; x < kTileSide; x++)
      next[size_t(x + 1)] = y + 1 < kTileSide ? picture_detail::source(ox + x, oy + y + 1) : Rgb{};
    for (int x = 0; x < kTileSide; x++) {
      Rgb want = cur[size_t(x + 1)];
      want = {std::clamp(want.r, 0.0f, 255.0f), std::clamp(want.g, 0.0f, 255.0f), std::clamp(want.b, 0.0f, 255.0f)};
      size_t best = 0;
      float bestD = 1e30f;
      for (size_t i = 0; i < pal.size(); i++) {
        float dr = want.r - pal[i].r, dg = want.g - pal[i].g, db = want.b - pal[i].b;
        float d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (d < bestD) bestD = d, best = i;
      }
      const Rgb& p = pal[best];
      uint8_t* px = &out[(size_t(y) * kTileSide + size_t(x)) * 4];
      px[0] = uint8_t(std::lround(p.r));
      px[1] = uint8_t(std::lround(p.g));
      px[2] = uint8_t(std::lround(p.b));
      px[3] = 255;
      Rgb e{want.r - p.r, want.g - p.g, want.b - p.b};
      auto spread = [&e](Rgb& t, float w) { t.r += e.r * w, t.g += e.g * w, t.b += e.b * w; };
      spread(cur[size_t(x + 2)], 7.0f / 16);
      spread(next[size_t(x)], 3.0f / 16);
      spread(next[size_t(x + 1)], 5.0f / 16);
      spread(next[size_t(x + 2)], 1.0f / 16);
    }
    std::swap(cur, next);
  }
  return out;
}

}  // namespace bench

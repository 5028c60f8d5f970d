// tools/sample_world.cc — the sample world (default settings, a player with a few items, a
// template map record) and the sample picture cut into tiles with its manifest.
#include "tools/sample_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "world/world.h"

namespace tools {
namespace {

constexpr int kTileSide = 128;
constexpr int kWidth = kSampleColumns * kTileSide;
constexpr int kHeight = kSampleRows * kTileSide;

// An inventory entry: an item stack, or an empty slot when name is "".
nbt::Compound stack(int slot, std::string_view name, uint8_t count) {
  nbt::Compound c;
  c.set("Count", count);
  c.set("Damage", int16_t{0});
  c.set("Name", std::string(name));
  c.set("Slot", uint8_t(slot));
  c.set("WasPickedUp", uint8_t{0});
  return c;
}

nbt::List emptySlots(int n) {
  nbt::List l;
  for (int i = 0; i < n; i++) l.items.push_back(stack(i, "", 0));
  return l;
}

// The local player: 36 inventory slots, four of them holding items (a sword, torches,
// bread and item frames to hang the maps in), and empty armour, off-hand and ender chest.
nbt::Compound player() {
  nbt::List inv = emptySlots(36);
  const std::pair<std::string_view, uint8_t> items[] = {
      {"minecraft:diamond_sword", 1}, {"minecraft:torch", 64}, {"minecraft:bread", 16}, {"minecraft:frame", 32}};
  static_assert(std::size(items) == std::size(kSampleOccupiedSlots));
  for (size_t i = 0; i < std::size(items); i++) {
    int slot = kSampleOccupiedSlots[i];
    inv.items[size_t(slot)] = stack(slot, items[i].first, items[i].second);
  }
  nbt::List rotation;
  rotation.items = {0.0f, 0.0f};
  nbt::Compound p;
  p.set("Armor", emptySlots(4));
  p.set("DimensionId", int32_t{0});
  p.set("EnderChestInventory", emptySlots(27));
  p.set("Inventory", std::move(inv));
  p.set("Offhand", emptySlots(1));
  p.set("Rotation", std::move(rotation));
  return p;
}

// A blank map record with the fields, order and kinds the game writes.
nbt::Compound templateMap() {
  nbt::Compound m;
  m.set("colors", nbt::ByteArray(std::vector<uint8_t>(size_t(kTileSide) * kTileSide * 4, 0)));
  m.set("decorations", nbt::List{});
  m.set("dimension", uint8_t{0});
  m.set("fullyExplored", uint8_t{0});
  m.set("height", int16_t{kTileSide});
  m.set("mapId", int64_t{-1});
  m.set("mapLocked", uint8_t{0});
  m.set("parentMapId", int64_t{-1});
  m.set("scale", uint8_t{0});
  m.set("unlimitedTracking", uint8_t{0});
  m.set("width", int16_t{kTileSide});
  m.set("xCenter", int32_t{0});
  m.set("zCenter", int32_t{0});
  return m;
}

// A 5 × 7 bitmap font, for the letters of the project's name.
struct glyph {
  char c;
  std::array<const char*, 7> rows;
};
constexpr glyph kFont[] = {
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'I', {"11111", "00100", "00100", "00100", "00100", "00100", "11111"}},
    {'L', {"10000", "10000", "10000", "10000", "10000", "10000", "11111"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'M', {"10001", "11011", "10101", "10101", "10001", "10001", "10001"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
};
constexpr std::string_view kText = "TILESTAMP";
constexpr int kScale = 13;
constexpr int kTextCols = int(kText.size()) * 6 - 1;
constexpr int kTextX = (kWidth - kTextCols * kScale) / 2;
constexpr int kTextY = (kHeight - 7 * kScale) / 2;

// Whether font cell (col, row) of the text is ink.
bool ink(int col, int row) {
  if (col < 0 || row < 0 || col >= kTextCols || row >= 7) return false;
  int letter = col / 6, x = col % 6;
  if (x == 5) return false;
  for (const glyph& g : kFont)
    if (g.c == kText[size_t(letter)]) return g.rows[size_t(row)][x] == '1';
  return false;
}

// The coverage of pixel (x, y) by the text drawn from (textX, textY) with cells of scale
// pixels: 2 for ink, 1 for its dark outline, 0 off.
int textAt(int x, int y, int textX = kTextX, int textY = kTextY, int scale = kScale) {
  auto cell = [scale](int v, int origin) { return v >= origin ? (v - origin) / scale : -1; };
  if (ink(cell(x, textX), cell(y, textY))) return 2;
  constexpr int kOutline = 3;
  for (int dy = -kOutline; dy <= kOutline; dy++)
    for (int dx = -kOutline; dx <= kOutline; dx++)
      if (ink(cell(x + dx, textX), cell(y + dy, textY))) return 1;
  return 0;
}

// The gradient of a width × height picture at (x, y): hue across, brightness down.
std::array<uint8_t, 3> gradient(int x, int y, int width, int height) {
  double h = 6.0 * x / width, v = 0.95 - 0.5 * y / height, s = 0.75;
  double f = h - std::floor(h);
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r, g, b;
  switch (int(h) % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return {uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255)};
}

// The tiles' picture's colour at (x, y): the gradient with the text on top.
std::array<uint8_t, 3> pixel(int x, int y) {
  switch (textAt(x, y)) {
    case 2: return {250, 250, 245};
    case 1: return {20, 20, 30};
    default: return gradient(x, y, kWidth, kHeight);
  }
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The sample picture's size: not a whole number of maps, and a little wider than 6 x 4
// maps' proportions, so that fitting it shows both the resampling and the transparent
// bands of --fit.
constexpr int kPictureWidth = 1000;
constexpr int kPictureHeight = 640;

}  // namespace

Image SamplePicture() {
  constexpr int W = kPictureWidth, H = kPictureHeight;
  constexpr int kPicScale = 16;
  constexpr int textX = (W - kTextCols * kPicScale) / 2, textY = (H - 7 * kPicScale) / 2;
  Image img = BlankImage(W, H);
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      std::array<uint8_t, 3> c = gradient(x, y, W, H);
      uint8_t a = 255;
      // Rounded corners, transparent outside: the picture's alpha travels into the maps.
      constexpr int kR = 60;
      int cx = std::clamp(x, kR, W - 1 - kR), cy = std::clamp(y, kR, H - 1 - kR);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > kR * kR) a = 0;
      // Shapes: a sun, a ring, a square and a triangle over the gradient.
      auto inDisc = [&](int px, int py, int r) { return (x - px) * (x - px) + (y - py) * (y - py) <= r * r; };
      if (inDisc(170, 150, 90)) c = {255, 214, 64};
      if (inDisc(830, 505, 95) && !inDisc(830, 505, 60)) c = {40, 60, 160};
      if (x >= 720 && x < 880 && y >= 70 && y < 230) c = {200, 40, 60};
      if (y >= 400 && y < 580 && std::abs(x - 190) * 2 <= (y - 400)) c = {30, 130, 70};
      switch (textAt(x, y, textX, textY, kPicScale)) {
        case 2: c = {250, 250, 245}; break;
        case 1: c = {20, 20, 30}; break;
        default: break;
      }
      uint8_t* p = img.at(x, y);
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = a;
    }
  }
  return img;
}

platform::Error MakeSampleWorld(const std::string& dir) {
  if (auto [info, err] = platform::Stat(join(dir, "level.dat")); !err) {
    return platform::Errorf("sample world: %s already holds a world", dir);
  }
  if (auto err = platform::MkdirAll(dir, 0755)) return err;
  auto [w, err] = world::Config{}.Open(dir, "");
  if (err) return err;
  w->ldat.LevelName = std::string(kSampleWorldName);
  auto [playerBytes, perr] = nbt::MarshalEncoding(player(), nbt::littleEndian);
  auto [mapBytes, merr] = SampleTemplateRecord();
  platform::Error werr = perr ? perr : merr;
  if (!werr) {
    if (auto e = w->LevelDB->Put("~local_player", playerBytes)) werr = platform::Errorf("put ~local_player: %w", e);
  }
  if (!werr) {
    if (auto e = w->LevelDB->Put(kSampleTemplateKey, mapBytes)) werr = platform::Errorf("put %s: %w", kSampleTemplateKey, e);
  }
  platform::Error cerr = w->CloseWorld();
  return werr ? werr : cerr;
}

platform::Result<std::string> SampleTemplateRecord() {
  return nbt::MarshalEncoding(templateMap(), nbt::littleEndian);
}

std::string SampleTile(int col, int row) {
  std::string t(size_t(kTileSide) * kTileSide * 4, '\0');
  for (int y = 0; y < kTileSide; y++) {
    for (int x = 0; x < kTileSide; x++) {
      auto [r, g, b] = pixel(col * kTileSide + x, row * kTileSide + y);
      size_t p = size_t(y * kTileSide + x) * 4;
      t[p] = char(r);
      t[p + 1] = char(g);
      t[p + 2] = char(b);
      t[p + 3] = char(0xFF);  // painted
    }
  }
  return t;
}

platform::Result<std::string> MakeSampleTiles(const std::string& dir) {
  if (auto err = platform::MkdirAll(dir, 0755)) return {"", err};
  std::string manifest = "[\n";
  int i = 0;
  for (int row = 0; row < kSampleRows; row++) {
    for (int col = 0; col < kSampleColumns; col++, i++) {
      std::string name = platform::Sprintf("r%dc%d", row + 1, col + 1);
      std::string path = join(dir, name + ".raw");
      if (auto err = platform::WriteFile(path, SampleTile(col, row), 0644)) return {"", err};
      // JSON strings by the JSON library: any path (with its bytes, ill-formed ones as
      // U+FFFD) comes out as a valid string.
      auto quoted = [](const std::string& v) {
        return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      };
      manifest += platform::Sprintf("  {\"mapId\": %d, \"raw\": %s, \"slot\": %d, \"nameIndex\": %d, \"name\": %s}%s\n",
                                    kSampleFirstMapId + i, quoted(path), i, i, quoted("tilestamp " + name),
                                    i + 1 < kSampleColumns * kSampleRows ? "," : "");
    }
  }
  manifest += "]\n";
  std::string path = join(dir, "manifest.json");
  if (auto err = platform::WriteFile(path, manifest, 0644)) return {"", err};
  return {path, {}};
}

}  // namespace tools

// tools/inspect.cc — tilestamp-inspect's commands (see inspect.h).
#include "tools/inspect.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "tilestamp/manifest.h"
#include "tilestamp/run.h"
#include "tools/image.h"
#include "tools/snbt.h"
#include "tools/tiles.h"
#include "tools/verify.h"
#include "tools/world_reader.h"
#include "world/leveldat/leveldat.h"

namespace tools {

namespace {

// Runs one inspection command over a world. Inspect checks the command word, gives verify the
// folder path, and for the other commands opens the world read-only, calls one function from here
// and closes the world again. Those functions write their listing to out as they go and return an
// error, which Inspect turns into a line on errOut and status 1, so output written before a
// failure stays. Both exports decode records through mapPicture, and the commands that go through
// all maps share forEachMap.
bool parseInt(std::string_view s, int64_t* v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  // from_chars stops at the first character that does not fit, so "12x" parses as 12 and only the
  // end check rejects it. A minus sign is accepted, which map ids such as -1 need; a number too
  // large for int64_t fails through ec.
  return ec == std::errc() && end == s.data() + s.size();
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// {1, 20, 0} gives "1.20.0"; an empty list gives "-".
std::string dotted(const std::vector<int32_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) {
    if (i) s += '.';
    s += std::to_string(v[i]);
  }
  return s.empty() ? "-" : s;
}

// Runs fn over every live map record of the store, in key order.
platform::Error forEachMap(leveldb::DB& db, const std::function<void(int64_t id, std::string_view value)>& fn) {
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = db.NewIterator(nullptr, &ro);
  // Keys are sorted, so those with the prefix lie together and the first key without it ends the
  // walk. The order is that of text, not of numbers: map_10 comes before map_9.
  for (bool ok = it->Seek("map_"); ok && it->Key().starts_with("map_"); ok = it->Next()) {
    int64_t id;
    // Keys that ParseMapKey refuses are passed over without a word. The value is only a view, and
    // the callbacks here finish with it before the iterator moves on.
    if (ParseMapKey(it->Key(), &id)) fn(id, it->Value());
  }
  // The loop ends in the same way after the last map and on a failed read; only Error tells the
  // two apart.
  platform::Error err = it->Error();
  it->Release();
  return err ? platform::Errorf("read map records: %w", err) : platform::Error();
}

// A record's value, or an error naming the key when it is absent.
platform::Result<std::string> getRecord(leveldb::DB& db, std::string_view key) {
  std::string v;
  platform::Error err = db.Get(key, nullptr, &v);
  // Tested before the general error, so that an absent key is reported as such and not as a failed
  // read.
  if (err.Is(leveldb::errors::ErrNotFound)) return {"", platform::Errorf("no record %q in this world", key)};
  if (err) return {"", platform::Errorf("read %q: %w", key, err)};
  return {std::move(v), {}};
}

// A map record's colours as a 128 × 128 picture; an error when the record has none of
// the right size.
platform::Result<Image> mapPicture(std::string_view value) {
  nbt::Compound m;
  if (auto err = nbt::UnmarshalEncoding(value, m)) return {{}, platform::Errorf("decode: %w", err)};
  const nbt::ByteArray* colors = m.get<nbt::ByteArray>("colors");
  if (!colors) return {{}, platform::NewError("no colors")};
  // At four bytes a pixel, 128 × 128 makes 65536 bytes. exportMaps copies whole pixel rows out of
  // this image without checking sizes again, so a record of another length must stop here.
  if (colors->data.size() != kTileBytes) {
    return {{}, platform::Errorf("colors holds %d bytes, not %d", colors->data.size(), kTileBytes)};
  }
  Image img;
  img.width = img.height = kMapSide;
  img.rgba.assign(colors->data.begin(), colors->data.end());
  return {std::move(img), {}};
}

// ---- summary ----

platform::Error summary(ReadOnlyWorld& w, std::ostream& out) {
  out << "world        " << w.dir << "\n";
  auto [ld, lerr] = world::leveldat::ReadFile(w.dir + "/level.dat");
  world::leveldat::Data d;
  // Decoded only after a successful read; lerr then holds whichever step failed. Either failure
  // becomes a line of the listing, and the summary goes on to the store.
  if (!lerr) lerr = ld.Unmarshal(d);
  if (lerr) {
    out << "level.dat    unreadable: " << lerr.message() << "\n";
  } else {
    auto [txt, terr] = platform::ReadFile(w.dir + "/levelname.txt");
    // The comparison with levelname.txt is exact, so even a trailing newline makes the two differ.
    // When that file can't be read, nothing is said about it.
    out << "level name   " << platform::Quote(d.LevelName)
        << (terr ? "" : txt == d.LevelName ? " (levelname.txt the same)" : " (levelname.txt " + platform::Quote(txt) + ")")
        << "\n"
        << "game version last opened with " << dotted(d.LastOpenedWithVersion) << ", minimum client "
        << dotted(d.MinimumCompatibleClientVersion) << ", base game " << platform::Quote(d.BaseGameVersion)
        << ", inventory " << platform::Quote(d.InventoryVersion) << "\n"
        << "formats      level.dat header " << ld.Ver() << ", storage " << d.StorageVersion << ", network "
        << d.NetworkVersion << ", world " << d.WorldVersion << "\n";
  }
  // Damage is printed through the callback while the layout is being read, so these lines come
  // ahead of the store's own line.
  auto [layout, merr] = ReadStoreLayout(*w.stor, [&out](const std::string& t) { out << "damage       " << t << "\n"; });
  if (!merr && !layout.cutShort.empty()) {
    out << "cut short    " << layout.manifest << ": " << layout.cutShort << " (a write a crash cut short; dropped on opening)\n";
  }
  if (merr) {
    out << "store        " << merr.message() << "\n";
  } else {
    out << "store        " << layout.manifest << ", " << layout.tables.size()
        << (layout.tables.size() == 1 ? " table" : " tables") << ", next journal "
        << platform::Sprintf("%06d.log", layout.journalNum) << "\n";
    // Goes through all tables once per level, since each table carries its level; a level without
    // tables still gets its line, with zeros.
    for (int level = 0; level < layout.levels(); level++) {
      int n = 0;
      int64_t bytes = 0;
      for (const TableInfo& t : layout.tables) {
        if (t.level == level) n++, bytes += t.size;
      }
      out << platform::Sprintf("  level %d    %d table%s, %d bytes\n", level, n, n == 1 ? "" : "s", bytes);
    }
  }
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = w.db->NewIterator(nullptr, &ro);
  int64_t live = 0, maps = 0;
  bool player = false;
  // One pass over the whole store gathers all three results, so finding the player does not end
  // the loop.
  for (bool ok = it->First(); ok; ok = it->Next()) {
    live++;
    int64_t id;
    if (ParseMapKey(it->Key(), &id)) maps++;
    if (it->Key() == "~local_player") player = true;
  }
  platform::Error ierr = it->Error();
  it->Release();
  // A failed scan returns before the totals are printed, as counts from part of the store would
  // mislead.
  if (ierr) return platform::Errorf("read the store: %w", ierr);
  out << "live keys    " << live << "\n"
      << "map records  " << maps << "\n"
      << "local player " << (player ? "yes" : "no (the game makes one when the world is played in single player)")
      << "\n";
  return {};
}

// ---- maps ----

platform::Error maps(ReadOnlyWorld& w, std::ostream& out) {
  int n = 0;
  platform::Error err = forEachMap(*w.db, [&](int64_t id, std::string_view value) {
    // Counted before decoding, so the total at the end includes records listed as undecodable.
    n++;
    std::string key = platform::Sprintf("map_%d", id);
    nbt::Compound m;
    if (auto derr = nbt::UnmarshalEncoding(value, m)) {
      out << key << "  undecodable: " << derr.message() << "\n";
      return;
    }
    // Gives a field as text whatever its integer width: "-" when the record lacks it, "?" when it
    // holds something other than an integer.
    auto num = [&m](std::string_view name) -> std::string {
      const nbt::Value* v = m.find(name);
      if (!v) return "-";
      return v->visit([](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        // A byte is held unsigned here, so it prints as 0 to 255 and never as a negative number.
        if constexpr (std::is_same_v<T, uint8_t>) return std::to_string(int(x));
        else if constexpr (std::is_integral_v<T>) return std::to_string(x);
        else return "?";
      });
    };
    std::string colours = "none";
    if (const nbt::ByteArray* c = m.get<nbt::ByteArray>("colors")) {
      if (c->data.size() != kTileBytes) {
        colours = platform::Sprintf("%d bytes (not %d)", c->data.size(), kTileBytes);
      } else {
        bool painted = false;
        // Looks only at the alpha bytes, at offsets 3, 7, 11 and so on, and stops at the first
        // that is not zero. A map whose pixels are all fully transparent counts as blank even if
        // its red, green or blue bytes are set.
        for (size_t i = 3; i < c->data.size() && !painted; i += 4) painted = c->data[i] != 0;
        colours = painted ? "painted" : "blank";
      }
    }
    std::string locked = num("mapLocked");
    out << key << "  id " << num("mapId") << "  scale " << num("scale") << "  locked "
        << (locked == "-" ? "-" : locked == "0" ? "no" : "yes") << "  centre (" << num("xCenter") << ", "
        << num("zCenter") << ")  colours " << colours << "\n";
  });
  if (err) return err;
  out << n << " map record" << (n == 1 ? "" : "s") << "\n";
  return {};
}

// ---- inventory ----

std::string str(const nbt::Compound& c, std::string_view name) {
  const nbt::String* s = c.get<nbt::String>(name);
  return s ? std::string(*s) : "";
}

const nbt::Compound* sub(const nbt::Compound& c, std::string_view name) { return c.get<nbt::Compound>(name); }

// One item: its name, count and, for a filled map or a box, what it carries.
void item(const nbt::Compound& it, const std::string& lead, std::ostream& out, int depth) {
  std::string name = str(it, "Name");
  const uint8_t* count = it.get<uint8_t>("Count");
  out << lead << name << (count ? platform::Sprintf(" x%d", int(*count)) : std::string());
  const nbt::Compound* tag = sub(it, "tag");
  const nbt::Compound* display = tag ? sub(*tag, "display") : nullptr;
  std::string title = display ? str(*display, "Name") : "";
  if (tag) {
    if (const int64_t* id = tag->get<int64_t>("map_uuid")) out << "  map " << *id;
  }
  if (!title.empty()) out << "  " << platform::Quote(title);
  out << "\n";
  const nbt::List* items = tag ? tag->get<nbt::List>("Items") : nullptr;
  // Bounds the recursion for boxes within boxes. inventory starts at depth 0, so an item at depth
  // 4 still gets its line but its contents are not opened.
  if (items && depth < 4) {
    for (const nbt::Value& v : items->items) {
      const nbt::Compound* c = v.getIf<nbt::Compound>();
      if (!c || str(*c, "Name").empty()) continue;
      const uint8_t* slot = c->get<uint8_t>("Slot");
      // Contents are indented four columns past the parent's lead. "slot  0  " is 9 characters, so
      // its contents start with 13 spaces and then a four-character slot column, which is left
      // blank when Slot is missing to keep the names aligned.
      item(*c, std::string(lead.size() + 4, ' ') + (slot ? platform::Sprintf("%2d  ", int(*slot)) : "    "), out,
           depth + 1);
    }
  }
}

platform::Error inventory(ReadOnlyWorld& w, std::ostream& out) {
  std::string value;
  platform::Error err = w.db->Get("~local_player", nullptr, &value);
  // An empty value counts as no player too. This test comes first because ErrNotFound is itself an
  // error and would otherwise be reported as a failed read.
  if (err.Is(leveldb::errors::ErrNotFound) || (!err && value.empty())) return tilestamp::ErrNoLocalPlayer;
  if (err) return platform::Errorf("read \"~local_player\": %w", err);
  nbt::Compound p;
  if (auto derr = nbt::UnmarshalEncoding(value, p)) return platform::Errorf("decode ~local_player: %w", derr);
  const nbt::List* inv = p.get<nbt::List>("Inventory");
  // A player without an inventory list is a valid answer, not a failure, so the command still
  // succeeds.
  if (!inv) {
    out << "no inventory\n";
    return {};
  }
  int used = 0, free = 0;
  for (size_t i = 0; i < inv->items.size(); i++) {
    const nbt::Compound* c = inv->items[i].getIf<nbt::Compound>();
    if (!c || str(*c, "Name").empty()) {
      // Free slots are counted by position in the list, and only among the first 36 entries, while
      // used counts the whole list.
      if (i < 36) free++;
      continue;
    }
    used++;
    const uint8_t* slot = c->get<uint8_t>("Slot");
    // The entry's own Slot number is preferred; its position in the list stands in when there is
    // none.
    item(*c, platform::Sprintf("slot %2d  ", slot ? int(*slot) : int(i)), out, 0);
  }
  out << used << " slot" << (used == 1 ? "" : "s") << " used, " << free << " of the first 36 free\n";
  return {};
}

// ---- get ----

void hexDump(std::string_view v, std::ostream& out) {
  // An empty value prints no rows, only the closing "0 bytes".
  for (size_t off = 0; off < v.size(); off += 16) {
    std::string line = platform::Sprintf("%08x ", off), text;
    for (size_t i = 0; i < 16; i++) {
      if (off + i < v.size()) {
        // Where char is signed, a byte such as 0xff would become -1 and print as ffffffff; the
        // cast keeps it to two digits.
        unsigned char c = static_cast<unsigned char>(v[off + i]);
        line += platform::Sprintf(" %02x", int(c));
        text += c >= 0x20 && c < 0x7f ? char(c) : '.';
      } else {
        // Pads a short last row so that its text column lines up. With 20 bytes, the second row
        // shows 4 of them and then 12 gaps of three spaces.
        line += "   ";
      }
    }
    out << line << "  |" << text << "|\n";
  }
  out << v.size() << " bytes\n";
}

platform::Error get(ReadOnlyWorld& w, const std::vector<std::string>& rest, std::ostream& out) {
  // Wrong options are found here, after the world was opened, and returned as an ordinary error,
  // so they give status 1 and not the 2 of Inspect's own usage checks.
  if (rest.empty() || rest.size() > 2 || (rest.size() == 2 && rest[1] != "--nbt" && rest[1] != "--hex")) {
    return platform::NewError("usage: tilestamp-inspect <world> get <key> [--nbt|--hex]");
  }
  std::string mode = rest.size() == 2 ? rest[1] : "";
  auto [value, err] = getRecord(*w.db, rest[0]);
  if (err) return err;
  // Without an option, NBT is tried first and a failed decode falls through to the hex dump. --nbt
  // turns that failure into an error, and --hex skips the attempt.
  if (mode != "--hex") {
    nbt::Compound c;
    platform::Error derr = nbt::UnmarshalEncoding(value, c);
    if (!derr) {
      out << Snbt(c) << "\n";
      return {};
    }
    if (mode == "--nbt") return platform::Errorf("%q is no NBT record: %w", rest[0], derr);
  }
  hexDump(value, out);
  return {};
}

// ---- export-map, export-maps ----

platform::Error exportMap(ReadOnlyWorld& w, const std::vector<std::string>& rest, std::ostream& out) {
  int64_t id;
  if (rest.size() != 2) return platform::NewError("usage: tilestamp-inspect <world> export-map <id> <file.png>");
  if (!parseInt(rest[0], &id)) return platform::Errorf("export-map: %s is no map id (a whole number)", rest[0]);
  // The key is built from the parsed number and not from the argument's text, so "007" reads
  // map_7.
  std::string key = platform::Sprintf("map_%d", id);
  auto [value, err] = getRecord(*w.db, key);
  if (err) return err;
  auto [img, perr] = mapPicture(value);
  if (perr) return platform::Errorf("%s: %w", key, perr);
  if (auto werr = WritePng(rest[1], img)) return werr;
  out << key << " -> " << rest[1] << "\n";
  return {};
}

// Where each map of a picture goes: (column, row) → map id.
struct layoutGrid {
  int cols = 0, rows = 0;
  // Each cell must lie within cols × rows, because exportMaps copies into its canvas without a
  // bounds check. The ids need not exist in the store.
  std::vector<std::pair<std::pair<int, int>, int64_t>> cells;
};

// "(c,r)" at the end of name.
bool cellOfName(std::string_view name, int* c, int* r) {
  if (!name.ends_with(')')) return false;
  size_t open = name.rfind('(');
  if (open == std::string_view::npos) return false;
  // For "pic (1,2)" the bracket is at 4 and the length is 9, so this takes 3 characters from 5:
  // "1,2".
  std::string_view inner = name.substr(open + 1, name.size() - open - 2);
  size_t comma = inner.find(',');
  int64_t a, b;
  // The range is checked on the 64-bit values, before they are narrowed to int. Since parseInt
  // takes no spaces, "(1, 2)" is refused, and "(1,2,3)" fails on its second part, "2,3". The
  // outputs are set only on success.
  if (comma == std::string_view::npos || !parseInt(inner.substr(0, comma), &a) || !parseInt(inner.substr(comma + 1), &b) ||
      a < 0 || b < 0 || a >= kMaxGridSide || b >= kMaxGridSide) {
    return false;
  }
  *c = int(a);
  *r = int(b);
  return true;
}

platform::Result<layoutGrid> gridOf(const std::optional<std::pair<int, int>>& grid, std::optional<int64_t> firstId,
                                    const std::string& manifest) {
  layoutGrid g;
  // Without a manifest, the grid and the first id are both required. With one, the ids come from
  // its rows and firstId plays no part.
  if (manifest.empty()) {
    if (!grid || !firstId) return {{}, platform::NewError("export-maps: --grid needs --first-id (or use --manifest)")};
    g.cols = grid->first;
    g.rows = grid->second;
    // Fills row by row: for a 3x2 grid from 500, i = 4 lands at column 1, row 1 with id 504.
    for (int i = 0; i < g.cols * g.rows; i++) g.cells.push_back({{i % g.cols, i / g.cols}, *firstId + i});
    return {std::move(g), {}};
  }
  auto [text, rerr] = platform::ReadFile(manifest);
  if (rerr) return {{}, platform::Errorf("manifest: %w", rerr)};
  auto [rows, perr] = tilestamp::parseManifest(text);
  if (perr) return {{}, platform::Errorf("manifest %s: %w", manifest, perr)};
  if (rows.empty()) return {{}, platform::Errorf("manifest %s: no rows", manifest)};
  if (rows.size() > size_t(kMaxGridMaps)) {
    return {{}, platform::Errorf("manifest %s: %d rows, more than %d", manifest, rows.size(), kMaxGridMaps)};
  }
  // Positions from names are all or nothing: one row without a position ends the loop, and the
  // whole manifest is laid out in reading order instead.
  bool named = true;
  for (const auto& e : rows) {
    int c, r;
    if (!cellOfName(e.Name, &c, &r)) {
      named = false;
      break;
    }
    g.cells.push_back({{c, r}, e.MapID});
    // The size follows from the furthest position seen, so a lone (2,1) makes a 3 x 2 grid. --grid
    // is not consulted when the names carry positions.
    g.cols = std::max(g.cols, c + 1);
    g.rows = std::max(g.rows, r + 1);
  }
  if (!named) {
    if (!grid) {
      return {{}, platform::Errorf(
          "manifest %s: its names carry no (c,r) positions; give --grid <cols>x<rows> to lay its rows out", manifest)};
    }
    // Drops the cells placed before the row without a position turned up; kept, they would appear
    // twice.
    g.cells.clear();
    g.cols = grid->first;
    // Only the column count of --grid is used; the number of rows is rounded up from the manifest.
    // With 3 columns, 7 entries need (7 + 2) / 3 = 3 rows. cols must be at least 1, as it divides
    // here.
    g.rows = int((rows.size() + size_t(g.cols) - 1) / size_t(g.cols));
    for (size_t i = 0; i < rows.size(); i++) g.cells.push_back({{int(i) % g.cols, int(i) / g.cols}, rows[i].MapID});
  }
  return {std::move(g), {}};
}

platform::Error exportMaps(ReadOnlyWorld& w, const std::vector<std::string>& rest, std::ostream& out) {
  if (rest.empty()) return platform::NewError(std::string(kInspectUsage));
  std::string dir = rest[0], manifest;
  std::optional<std::pair<int, int>> grid;
  std::optional<int64_t> firstId;
  for (size_t i = 1; i < rest.size(); i++) {
    const std::string& a = rest[i];
    // Options come in pairs, so the value is required before the name is looked at: an unknown
    // option at the very end is reported as needing a value.
    if (i + 1 >= rest.size()) return platform::Errorf("%s needs a value", a);
    const std::string& v = rest[++i];
    if (a == "--grid") {
      int c, r;
      if (auto err = ParseGrid(v, &c, &r)) return err;
      grid = {c, r};
    } else if (a == "--first-id") {
      int64_t id;
      if (!parseInt(v, &id)) return platform::Errorf("--first-id %s: not a whole number", v);
      firstId = id;
    } else if (a == "--manifest") {
      manifest = v;
    } else {
      return platform::Errorf("unknown option %s\n%s", a, kInspectUsage);
    }
  }
  std::optional<layoutGrid> picture;
  // Any of the three options asks for the assembled picture. The layout is settled before the
  // output folder is touched, so a bad grid or manifest leaves nothing behind.
  if (grid || firstId || !manifest.empty()) {
    auto [g, gerr] = gridOf(grid, firstId, manifest);
    if (gerr) return gerr;
    picture = std::move(g);
  }

  // A failed Stat is no obstacle, as the folder may not exist yet; MkdirAll then creates it or
  // reports why it can't.
  if (auto [info, serr] = platform::Stat(dir); !serr && !info.isDir) {
    return platform::Errorf("output folder %s is a file", dir);
  }
  if (auto err = platform::MkdirAll(dir, 0755)) return platform::Errorf("output folder %s: %w", dir, err);
  std::map<int64_t, Image> pictures;
  int written = 0, skipped = 0;
  platform::Error werr;
  platform::Error err = forEachMap(*w.db, [&](int64_t id, std::string_view value) {
    auto [img, perr] = mapPicture(value);
    if (perr) {
      out << platform::Sprintf("map_%d skipped: %s\n", id, perr.message());
      skipped++;
      return;
    }
    std::string path = join(dir, platform::Sprintf("map_%d.png", id));
    if (auto e = WritePng(path, img)) {
      // The callback can't end the walk, so the first write error is kept for afterwards and the
      // remaining maps are still tried.
      if (!werr) werr = e;
      return;
    }
    written++;
    // Must follow WritePng, since the move empties img. The images stay in memory only when a
    // picture is to be assembled, at 65536 bytes of pixels for each map written.
    if (picture) pictures.emplace(id, std::move(img));
  });
  if (err) return err;
  if (werr) return werr;
  out << platform::Sprintf("%d map%s written to %s (map_<id>.png)%s\n", written, written == 1 ? "" : "s", dir,
                           skipped ? platform::Sprintf(", %d skipped", skipped) : std::string());
  if (!picture) return {};

  Image canvas = BlankImage(picture->cols * kMapSide, picture->rows * kMapSide);
  int missing = 0;
  for (const auto& [cell, id] : picture->cells) {
    auto it = pictures.find(id);
    // Also true for a map that exists but was skipped for its colours. The picture is still
    // written, and the count of missing maps makes the command fail at the end.
    if (it == pictures.end()) {
      out << platform::Sprintf("map_%d (%d,%d) missing: its square stays transparent\n", id, cell.first, cell.second);
      missing++;
      continue;
    }
    for (int y = 0; y < kMapSide; y++) {
      // Copies one pixel row of 128 × 4 = 512 bytes. The map at cell (1,1) starts at canvas pixel
      // (128,128).
      std::copy_n(it->second.at(0, y), size_t(kMapSide) * 4, canvas.at(cell.first * kMapSide, cell.second * kMapSide + y));
    }
  }
  std::string path = join(dir, "picture.png");
  if (auto e = WritePng(path, canvas)) return e;
  out << platform::Sprintf("picture of %d x %d maps -> %s\n", picture->cols, picture->rows, path);
  if (missing) return platform::Errorf("%d map%s of the picture missing", missing, missing == 1 ? "" : "s");
  return {};
}

}  // namespace

int Inspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& errOut) {
  static const std::vector<std::string> kCommands = {"summary",    "maps",        "inventory", "get",
                                                     "export-map", "export-maps", "verify"};
  // The size test comes first, as it is what allows args[1] to be read.
  if (args.size() < 2 || std::find(kCommands.begin(), kCommands.end(), args[1]) == kCommands.end()) {
    errOut << kInspectUsage << "\n";
    return 2;
  }
  const std::string& dir = args[0];
  const std::string& cmd = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (cmd != "get" && cmd != "export-map" && cmd != "export-maps" && !rest.empty()) {
    errOut << kInspectUsage << "\n";
    return 2;
  }
  // Handled before the world is opened below, because VerifyWorld takes the folder and not an
  // opened world. Its error and any problems it counts both give status 1.
  if (cmd == "verify") {
    auto [problems, err] = VerifyWorld(dir, out);
    if (err) {
      errOut << "tilestamp-inspect: " << err.message() << "\n";
      return 1;
    }
    return problems == 0 ? 0 : 1;
  }
  auto [w, err] = OpenWorldReadOnly(dir);
  if (err) {
    errOut << "tilestamp-inspect: " << err.message() << "\n";
    return 1;
  }
  platform::Error cmdErr;
  if (cmd == "summary") cmdErr = summary(*w, out);
  else if (cmd == "maps") cmdErr = maps(*w, out);
  else if (cmd == "inventory") cmdErr = inventory(*w, out);
  else if (cmd == "get") cmdErr = get(*w, rest, out);
  else if (cmd == "export-map") cmdErr = exportMap(*w, rest, out);
  else cmdErr = exportMaps(*w, rest, out);
  int status = 0;
  if (cmdErr) {
    // Pushes the listing out first, so that the error line follows it when both streams go to the
    // same terminal.
    out.flush();
    errOut << "tilestamp-inspect: " << cmdErr.message() << "\n";
    status = 1;
  }
  // The world is closed whether or not the command succeeded, and a failed close alone is enough
  // for status 1.
  if (auto cerr = w->Close()) {
    errOut << "tilestamp-inspect: close the world: " << cerr.message() << "\n";
    status = 1;
  }
  return status;
}

}  // namespace tools

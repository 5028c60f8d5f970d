// tools/tiles.cc — tilestamp-tiles: a picture to map tiles and a manifest (see tiles.h).
#include "tools/tiles.h"

#include <charconv>
#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/format.h"
#include "tools/world_reader.h"

namespace tools {

namespace {

// The whole text has to be one base-10 number: from_chars stops at the first character it cannot
// use, so "12a" leaves end short of the text's end and is refused. It takes a leading '-' but no
// '+' or leading space, and a number beyond 64 bits fails through ec.
bool parseInt(std::string_view s, int64_t* v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

// Works on the text of the path: "." and ".." are folded without resolving symlinks, and nothing
// has to exist there yet. If the current folder cannot be determined, p comes back as given.
std::string absolutePath(const std::string& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A JSON string for any bytes (ill-formed UTF-8 as U+FFFD), so the manifest stays valid.
std::string jsonString(const std::string& v) {
  // The replace handler matters because dump's default one throws on ill-formed UTF-8. An indent
  // of -1 keeps the string on its manifest row.
  return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A word for the shell: quoted when it holds anything but plain path characters (a
// <placeholder> stays as it is, for the reader to fill in).
std::string shellWord(const std::string& s) {
  // An empty word counts as not plain, so it becomes '' and still reaches the command as an
  // argument.
  bool plain = !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:,=@%") == std::string::npos;
  bool placeholder = s.size() > 2 && s.front() == '<' && s.back() == '>';
  if (plain || placeholder) return s;
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so each one in s closes the quoting, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// cols and rows are written only on success; after an error they keep their old values.
platform::Error ParseGrid(std::string_view text, int* cols, int* rows) {
  size_t x = text.find('x');
  int64_t c = 0, r = 0;
  // The split is at the first 'x', so "6x4x2" leaves "4x2" for the rows, which parseInt refuses.
  if (x == std::string_view::npos || !parseInt(text.substr(0, x), &c) || !parseInt(text.substr(x + 1), &r) || c < 0 ||
      r < 0) {
    return platform::Errorf("--grid %s: not <cols>x<rows> with two whole numbers, as in 6x4", text);
  }
  if (c == 0 || r == 0) return platform::Errorf("--grid %s: a grid needs at least one column and one row", text);
  // Checking the sides before the product keeps c * r at 64 * 64 = 4096 or less, so it cannot
  // overflow however large the typed numbers are.
  if (c > kMaxGridSide || r > kMaxGridSide) {
    return platform::Errorf("--grid %s: at most %d maps on a side (%d pixels), to keep the picture in memory", text,
                            kMaxGridSide, kMaxGridSide * kMapSide);
  }
  // Both sides can be within their limit and the grid still too large: 31x31 is 961 maps and
  // passes, 32x31 is 992 and exceeds 972.
  if (c * r > kMaxGridMaps) {
    return platform::Errorf(
        "--grid %s: %d maps is more than %d, what one player can carry (36 slots of shulker boxes of 27)", text, c * r,
        kMaxGridMaps);
  }
  *cols = int(c);
  *rows = int(r);
  return {};
}

// Options and the two paths may come in any order, and a repeated option replaces the earlier one.
platform::Result<TilesOptions> ParseTilesArgs(const std::vector<std::string>& args) {
  TilesOptions o;
  std::vector<std::string> positional;
  bool grid = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // Moves the loop's own i onto the value, so the value is never examined as an option: "--name
    // --fit" sets the name to "--fit".
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--fit") {
      o.fit = FitMode::Fit;
    } else if (a == "--fill") {
      o.fit = FitMode::Fill;
    } else if (a == "--stretch") {
      o.fit = FitMode::Stretch;
    } else if (a == "--grid" || a == "--world" || a == "--name" || a == "--first-id") {
      if (!value(&v)) return {{}, platform::Errorf("%s needs a value\n%s", a, kTilesUsage)};
      if (a == "--grid") {
        if (auto err = ParseGrid(v, &o.cols, &o.rows)) return {{}, err};
        grid = true;
      } else if (a == "--world") {
        o.world = v;
      } else if (a == "--name") {
        o.name = v;
      } else {
        int64_t id;
        if (!parseInt(v, &id)) return {{}, platform::Errorf("--first-id %s: not a whole number", v)};
        o.firstId = id;
      }
    } else if (a.starts_with("--")) {
      return {{}, platform::Errorf("unknown option %s\n%s", a, kTilesUsage)};
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2 || !grid) return {{}, platform::NewError(std::string(kTilesUsage))};
  // firstId is optional so that an explicit "--first-id 1" can be told from the default and
  // refused beside a world.
  if (!o.world.empty() && o.firstId) {
    return {{}, platform::NewError("--world and --first-id exclude each other: with a world, free ids are picked")};
  }
  o.image = positional[0];
  o.outDir = positional[1];
  return {std::move(o), {}};
}

std::vector<int64_t> PickFreeMapIds(const std::set<int64_t>& used, int count) {
  std::vector<int64_t> ids;
  // With used {-3, -1, 5} and a count of 3 this gives -2, -4, -5; identifiers of 0 and above in
  // used have no effect.
  for (int64_t id = -1; int(ids.size()) < count; id--) {
    if (!used.contains(id)) ids.push_back(id);
  }
  return ids;
}

platform::Result<std::vector<int64_t>> SequentialMapIds(int64_t first, int count) {
  // The count is subtracted from the maximum because first + count - 1 could itself overflow. For
  // three maps the largest first accepted is the maximum minus 2.
  if (count > 0 && first > std::numeric_limits<int64_t>::max() - (count - 1)) {
    return {{}, platform::Errorf("--first-id %d: %d maps from there run past the largest map id", first, count)};
  }
  std::vector<int64_t> ids;
  for (int i = 0; i < count; i++) ids.push_back(first + i);
  return {std::move(ids), {}};
}

platform::Error MakeTiles(const TilesOptions& opts, std::ostream& out, const Progress& progress) {
  // Relies on a grid that ParseGrid accepted: the product then fits an int and is at least 1,
  // which ids.front() and ids.back() need at the end.
  const int count = opts.cols * opts.rows;
  const std::string outDir = absolutePath(opts.outDir);
  if (auto [info, err] = platform::Stat(outDir); !err && !info.isDir) {
    return platform::Errorf("output folder %s is a file", outDir);
  }

  // The identifiers first: a world that cannot be opened stops the run before any work.
  std::vector<int64_t> ids;
  std::string templateKey = "<templateKey>";
  if (!opts.world.empty()) {
    auto [w, err] = OpenWorldReadOnly(opts.world);
    if (err) return err;
    auto [used, merr] = MapIds(*w->db);
    // The store is closed before either error is looked at, so a failed MapIds does not leave it
    // open; its error is then reported ahead of the close error.
    platform::Error cerr = w->Close();
    if (merr) return platform::Errorf("world %s: %w", opts.world, merr);
    if (cerr) return platform::Errorf("world %s: close: %w", opts.world, cerr);
    ids = PickFreeMapIds(used, count);
    // An existing map record can serve as the template of the new ones.
    if (!used.empty()) templateKey = platform::Sprintf("map_%d", *used.begin());
  } else {
    auto [seq, err] = SequentialMapIds(opts.firstId.value_or(1), count);
    if (err) return err;
    ids = std::move(seq);
  }

  // The picture is loaded before the output folder is made, so an unreadable one leaves no new
  // folder behind.
  auto [img, lerr] = LoadImage(opts.image);
  if (lerr) return lerr;
  const int width = opts.cols * kMapSide, height = opts.rows * kMapSide;
  Image canvas = FitImage(img, width, height, opts.fit);

  if (auto err = platform::MkdirAll(outDir, 0755)) return platform::Errorf("output folder %s: %w", outDir, err);
  std::string name = opts.name;
  if (name.empty()) name = std::filesystem::path(opts.image).stem().string();

  std::string manifest = "[\n";
  // i equals r * cols + c and ties a tile to its identifier, slot and name index. In a 3x2 grid,
  // column 1 of row 1 has i = 4 and takes ids[4].
  for (int r = 0, i = 0; r < opts.rows; r++) {
    for (int c = 0; c < opts.cols; c++, i++) {
      std::string path = join(outDir, platform::Sprintf("tile_%d_%d.raw", c, r));
      if (auto err = platform::WriteFile(path, CutTile(canvas, c, r), 0644)) {
        return platform::Errorf("write %s: %w", path, err);
      }
      manifest += platform::Sprintf("  {\"mapId\": %d, \"raw\": %s, \"slot\": %d, \"nameIndex\": %d, \"name\": %s}%s\n",
                                    ids[size_t(i)], jsonString(path), i, i,
                                    jsonString(platform::Sprintf("%s (%d,%d)", name, c, r)), i + 1 < count ? "," : "");
      if (progress) progress(i + 1, count);
    }
  }
  manifest += "]\n";
  std::string manifestPath = join(outDir, "manifest.json");
  // Written after the loop, so every tile this manifest names is already on disk.
  if (auto err = platform::WriteFile(manifestPath, manifest, 0644)) {
    return platform::Errorf("write %s: %w", manifestPath, err);
  }
  std::string previewPath = join(outDir, "preview.png");
  if (auto err = WritePng(previewPath, canvas)) return err;

  out << platform::Sprintf("image    %s: %d x %d pixels, --%s onto %d x %d pixels\n", opts.image, img.width, img.height,
                           FitModeName(opts.fit), width, height)
      << platform::Sprintf("tiles    %d maps, %d across and %d down, in %s (tile_<col>_<row>.raw, from 0 at the top left)\n",
                           count, opts.cols, opts.rows, outDir)
      << platform::Sprintf("map ids  %d to %d%s\n", ids.front(), ids.back(),
                           opts.world.empty() ? "" : " (none of them in use in the world)")
      << "manifest " << manifestPath << "\n"
      << "preview  " << previewPath << "\n"
      << "next     tilestamp " << shellWord(opts.world.empty() ? "<world>" : absolutePath(opts.world)) << " "
      << shellWord(templateKey) << " " << shellWord(manifestPath) << " --box\n";
  return {};
}

}  // namespace tools

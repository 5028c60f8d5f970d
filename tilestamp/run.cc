// tilestamp/run.cc — the tool's run flow: arguments, manifest, world, template, player
// record, rows, placement, and the messages of each step.
#include "tilestamp/run.h"

#include <cassert>
#include <utility>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "tilestamp/inventory.h"
#include "tilestamp/manifest.h"
#include "tilestamp/template.h"

namespace tilestamp {
namespace {

constexpr std::string_view kPlayerKey = "~local_player";

// Prints "<label> <error text>", or "<label> <nil>" for a missing error. Returns "", the
// result of a run step that ends the run, so that such a step can `return say(...)`.
std::string say(std::ostream& out, std::string_view label, const platform::Error& err) {
  out << label << ' ' << (err ? err.message() : std::string("<nil>")) << '\n';
  return "";
}

// Reads a tile file, which must hold exactly kTileSize bytes. At most one byte more than
// that is read, so a huge file or an endless device cannot exhaust memory.
platform::Result<std::string> readTile(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {"", platform::NewError("path holds a NUL byte")};
  auto [f, err] = platform::OpenForRead(path);
  if (err) return {"", err};
  std::string tile(kTileSize + 1, '\0');
  auto [n, rerr] = platform::ReadFull(f, reinterpret_cast<uint8_t*>(tile.data()), tile.size());
  if (rerr && !rerr.Is(platform::ErrUnexpectedEOF) && !rerr.Is(platform::ErrEOF)) return {"", rerr};
  if (n != kTileSize) return {"", platform::Errorf("tile is not %d bytes long", kTileSize)};
  tile.resize(n);
  return {std::move(tile), {}};
}

// The steps that run while the world is open; `w` is closed by the caller afterwards.
// Returns the "done" line when every step succeeded, for the caller to print once the
// world is closed; "" when the run ended early (its line already printed).
std::string runOpen(World& w, const std::string& tpl, const std::vector<entry>& ents, bool boxMode, bool recOnly,
             std::ostream& out) {
  std::string raw;
  if (tpl.size() > 5 && tpl.starts_with("file:")) {
    std::string path = tpl.substr(5);
    auto [bytes, err] = platform::ReadFile(path);
    if (err) return say(out, "template file:", err);
    raw = std::move(bytes);
    out << platform::Sprintf("template file %s len=%d\n", path, raw.size());
  } else {
    auto [bytes, err] = w.Get(tpl);
    if (err || bytes.empty()) return say(out, "template missing:", err);
    raw = std::move(bytes);
  }

  auto [t, lerr] = locateTemplate(std::move(raw));
  if (lerr) {
    out << lerr.message() << '\n';  // "template fields missing" or "template truncated: ..."
    return "";
  }
  out << platform::Sprintf("template %s len=%d colors=%d\n", tpl, t.raw.size(), t.colors);

  auto [playerRaw, gerr] = w.Get(kPlayerKey);
  if (gerr) {
    out << "player read failed\n";
    return "";
  }
  // The player tree lives in an arena: decoded, edited and encoded once, then released whole.
  if (playerRaw.empty()) return say(out, "decode player:", ErrNoLocalPlayer);
  nbt::Arena arena;
  nbt::Compound& p = arena.root();
  if (auto derr = nbt::UnmarshalEncoding(playerRaw, p, nbt::littleEndian)) return say(out, "decode player:", derr);
  nbt::List inv(arena.allocator());
  if (const auto* l = p.get<nbt::List>("Inventory")) inv = *l;

  std::vector<nbt::Compound> maps;
  size_t ok = 0;
  for (const entry& e : ents) {
    auto [tile, terr] = readTile(e.Raw);
    if (terr) {
      out << "bad tile: " << e.Raw << '\n';
      continue;
    }
    std::string key = mapKey(e.MapID);
    if (auto perr = w.Put(key, patchRecord(t, tile, e.MapID))) {
      say(out, "put:", perr);
      continue;
    }
    maps.push_back(mapItem(e, maps.size()));
    out << "  " << key << '\n';
    ok++;
  }

  if (!recOnly) {
    if (boxMode) placeBoxes(maps, inv, out);
    else placeLoose(maps, inv, out);
  }
  p.set("Inventory", std::move(inv));

  auto [encoded, eerr] = nbt::MarshalEncoding(p, nbt::littleEndian);
  if (eerr) return say(out, "encode player:", eerr);
  if (auto perr = w.Put(kPlayerKey, encoded)) return say(out, "put player:", perr);
  return platform::Sprintf("done %d/%d\n", ok, ents.size());
}

}  // namespace

const platform::Error ErrNoLocalPlayer = platform::NewError(
    "the world has no local player (no ~local_player record, as in a world a server ran): open it once in single "
    "player in the game, then run again");

int Run(const std::vector<std::string>& args, const WorldOpener& open, std::ostream& out) {
  if (args.size() < 3) {
    out << kUsage << '\n';
    return 0;
  }
  const bool boxMode = args.size() > 3 && args[3] == "--box";
  const bool recOnly = args.size() > 3 && args[3] == "--rec";

  auto [text, rerr] = platform::ReadFile(args[2]);
  if (rerr) {
    say(out, "manifest:", rerr);
    return 0;
  }
  auto [ents, perr] = parseManifest(text);
  if (perr) {
    say(out, "parse:", perr);
    return 0;
  }

  auto [w, oerr] = open(args[0]);
  if (oerr) {
    say(out, "open:", oerr);
    return 0;
  }
  assert(w != nullptr);
  // Every way out of runOpen leads here, so the world is closed exactly once. "done" is
  // printed only after the close, which syncs the store's journal: once it shows, every
  // record the run printed survives a power cut too. A failed close means the final
  // writes (settings, journal) may be missing: it is said instead of "done".
  std::string done = runOpen(*w, args[1], ents, boxMode, recOnly, out);
  if (auto cerr = w->CloseWorld()) {
    say(out, "close world:", cerr);
  } else {
    out << done;
  }
  return 0;
}

}  // namespace tilestamp

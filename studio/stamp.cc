// studio/stamp.cc — preview, stamp and restore (see stamp.h).
#include "studio/stamp.h"

#include <charconv>
#include <cstring>
#include <sstream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "studio/paths.h"
#include "studio/worlds.h"
#include "tilestamp/bedrock.h"
#include "tilestamp/run.h"
#include "tools/sample_world.h"
#include "tools/tiles.h"
#include "tools/verify.h"
#include "tools/world_reader.h"

namespace studio {

namespace {

// An output stream that hands each complete line (without its "\n") to a function, as it
// is written: the run's lines reach the job while the run goes on.
class LineBuf : public std::streambuf {
 public:
  explicit LineBuf(std::function<void(std::string)> fn) : fn_(std::move(fn)) {}
  // Hands over a last line that had no newline. The function given must therefore still be valid
  // here; RunStamp declares what its lambdas refer to before the buffer.
  ~LineBuf() override {
    if (!line_.empty()) fn_(std::move(line_));
  }

 protected:
  // No buffer is ever set, so each character written to the stream arrives here. "a\nb" passes on
  // "a" at once and keeps "b" until a newline or the destructor.
  int_type overflow(int_type c) override {
    // An eof call carries no character; not_eof reports success, where returning eof would put the
    // stream in a failed state.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      // The line is emptied as it is handed over, so the next one starts clean.
      fn_(std::exchange(line_, std::string()));
    } else {
      line_ += char(c);
    }
    return c;
  }

 private:
  std::function<void(std::string)> fn_;
  std::string line_;
};

// The line the run prints for a stored map record: two spaces and "map_<id>".
bool storedMapLine(std::string_view line, int64_t* id) {
  // Dropping the two spaces leaves "map_12" of "  map_12" for ParseMapKey. The id is of use only
  // when this returns true.
  return line.starts_with("  map_") && tools::ParseMapKey(line.substr(2), id);
}

// What a line of the run means for someone who never saw the tool, when it is a failure.
std::string plainWords(std::string_view line) {
  struct Rule {
    std::string_view prefix;
    std::string_view words;
  };
  // These prefixes must match what tilestamp::Run prints: a line reworded there would no longer be
  // recognised, and the run would not be marked as troubled by it. None is the start of another,
  // so their order does not matter.
  static constexpr Rule kRules[] = {
      {"open: ", "The world could not be opened. If the game has it open, close the game first."},
      {"template missing", "The map record used as a pattern could not be read from the world."},
      {"template fields missing", "The map record used as a pattern is not one this tool can copy."},
      {"player read failed", "The player's record could not be read from the world."},
      {"decode player:", "The world's player record is missing or damaged: open the world in the game once, then try again."},
      {"bad tile:", "A piece of the picture could not be prepared; that map was skipped."},
      {"put: ", "A map could not be written into the world; that map was skipped."},
      {"inventory full", "The player's inventory is full: some maps were made but not given to the player. Free some slots in the game and stamp again."},
      {"encode player:", "The player's record could not be written; the maps are in the world but not in the inventory."},
      {"put player:", "The player's record could not be written; the maps are in the world but not in the inventory."},
      {"close world:", "The world could not be closed cleanly."},
  };
  for (const Rule& r : kRules) {
    if (line.starts_with(r.prefix)) return std::string(r.words);
  }
  // Empty means an ordinary line; RunStamp takes any other answer as a failure.
  return "";
}

// The template for the new records: the first map record of the world that holds 128 ×
// 128 colours ("map_<id>"), else the sample world's record written into workDir
// ("file:<path>").
platform::Result<std::string> pickTemplate(tools::ReadOnlyWorld& w, const std::set<int64_t>& used,
                                           const std::string& workDir) {
  // The set is in ascending order, so the lowest id with a usable record wins. Records that can't
  // be read or parsed are passed over, not reported, since the sample can stand in.
  for (int64_t id : used) {
    std::string key = platform::Sprintf("map_%d", id), value;
    if (w.db->Get(key, nullptr, &value)) continue;
    nbt::Compound rec;
    if (nbt::UnmarshalEncoding(value, rec)) continue;
    const nbt::ByteArray* c = rec.get<nbt::ByteArray>("colors");
    // mapId is tested for being there, not for its value, so a map with id 0 qualifies.
    if (c && c->data.size() == tools::kTileBytes && rec.get<int64_t>("mapId")) return {key, {}};
  }
  auto [rec, err] = tools::SampleTemplateRecord();
  if (err) return {"", err};
  std::string path = JoinPath(workDir, "template.nbt");
  if (auto werr = platform::WriteFile(path, rec, 0644)) return {"", werr};
  // The "file:" prefix sets a path apart from a record key, for the run and for the log line in
  // RunStamp.
  return {"file:" + path, {}};
}

std::string backupAdvice(const Job& job) {
  // Asks the job itself, so the advice fits whatever point the stamp had reached: until SetBackup
  // is called there is no backup to offer.
  auto s = job.Snapshot();
  if (!s.backup) return "No backup was taken before this stamp.";
  return platform::Sprintf("The world as it was before is in backup %s: restore it from the world's page to undo.", *s.backup);
}

}  // namespace

// On an unknown text the mode returned is only a filler; check the error first.
platform::Result<tools::FitMode> ParseFit(std::string_view text) {
  if (text == "fit") return {tools::FitMode::Fit, {}};
  if (text == "fill") return {tools::FitMode::Fill, {}};
  if (text == "stretch") return {tools::FitMode::Stretch, {}};
  return {tools::FitMode::Fit, platform::Errorf("fit %s: not fit, fill or stretch", text)};
}

platform::Result<tools::Image> Canvas(std::string_view picture, int cols, int rows, tools::FitMode fit) {
  // A grid of 3 by 2 gives a canvas of 384 × 256 pixels, which CutTile later splits into six maps.
  return tools::DecodeFitted(picture, cols * tools::kMapSide, rows * tools::kMapSide, fit);
}

// The steps depend on their order: backup, free ids, tiles and manifest, the run, then the checks.
// Every path ends in one Finish. The grid must have at least one cell, because the first and last
// id are read without a test.
void RunStamp(Job& job, const StampOptions& o) {
  const int count = o.cols * o.rows;
  job.SetTotal(count);
  auto fail = [&](const std::string& why) {
    job.AddLine(why);
    job.AddLine(backupAdvice(job));
    job.Finish(false);
  };

  // Comes before the world is touched, so a failed backup can truthfully say that nothing was
  // changed.
  if (o.backup) {
    job.AddLine("backup: writing the world to a .mcworld file first");
    auto [b, err] = WriteBackup(o.worldDir, o.backupFolder);
    if (err) return fail(err.message() + " (nothing was changed in the world)");
    // Set at once, so any failure from here on can name the backup in its advice.
    job.SetBackup(b.id);
    job.AddLine(platform::Sprintf("backup %s: %d bytes in %s", b.id, b.bytes, b.path));
  }

  // Free ids and the template, from the world as it is now.
  std::vector<int64_t> ids;
  std::string templateArg;
  {
    auto [w, err] = tools::OpenWorldReadOnly(o.worldDir);
    if (err) return fail(err.message());
    auto [used, merr] = tools::MapIds(*w->db);
    if (merr) return fail(merr.message());
    ids = tools::PickFreeMapIds(used, count);
    auto [tpl, terr] = pickTemplate(*w, used, o.workDir);
    if (terr) return fail(platform::Sprintf("template: %s", terr.message()));
    templateArg = tpl;
    // The world must be closed again before the run opens it for writing.
    if (auto cerr = w->Close()) return fail(platform::Sprintf("close: %s", cerr.message()));
  }
  job.AddLine(platform::Sprintf("map ids %d to %d, template %s", ids.front(), ids.back(),
                                templateArg.starts_with("file:") ? "built in (this world has no map of its own)" : templateArg));

  // The tiles and the manifest the run reads.
  nlohmann::json manifest = nlohmann::json::array();
  // i counts row by row, as r * cols + c: with 3 columns, the tile at column 1, row 1 is number 4.
  // It ties together the id, the slot and the name, and the read-back below depends on the same
  // order.
  for (int r = 0, i = 0; r < o.rows; r++) {
    for (int c = 0; c < o.cols; c++, i++) {
      std::string path = JoinPath(o.workDir, platform::Sprintf("tile_%d_%d.raw", c, r));
      if (auto err = platform::WriteFile(path, tools::CutTile(o.canvas, c, r), 0644)) return fail(err.message());
      manifest.push_back({{"mapId", ids[size_t(i)]},
                          {"raw", path},
                          {"slot", i},
                          {"nameIndex", i},
                          {"name", platform::Sprintf("%s (%d,%d)", o.name, c, r)}});
    }
  }
  std::string manifestPath = JoinPath(o.workDir, "manifest.json");
  // The name comes from a form and may hold invalid UTF-8, which "replace" keeps from throwing
  // here.
  if (auto err = platform::WriteFile(manifestPath, manifest.dump(1, ' ', false, nlohmann::json::error_handler_t::replace), 0644)) {
    return fail(err.message());
  }

  // The run, its lines passed on as they come.
  bool complete = false, trouble = false;
  {
    LineBuf buf([&](std::string line) {
      int64_t id;
      if (storedMapLine(line, &id)) job.MapDone(id);
      // For six maps only "done 6/6" counts; "done 5/6", or no such line at all, leaves the stamp
      // incomplete.
      if (line == platform::Sprintf("done %d/%d", count, count)) complete = true;
      // Worked out before the line is moved into the job, which leaves it without its text.
      std::string plain = plainWords(line);
      job.AddLine(std::move(line));
      if (!plain.empty()) {
        trouble = true;
        job.AddLine(plain);
      }
    });
    std::ostream out(&buf);
    std::vector<std::string> args = {o.worldDir, templateArg, manifestPath};
    if (o.box) args.push_back("--box");
    // Success is judged by the lines printed, through complete and trouble, and not by a result of
    // the call.
    tilestamp::Run(args, tilestamp::OpenBedrockWorld, out);
    out.flush();
  }

  // The world checked and its new maps read back.
  std::vector<std::string> problems;
  {
    LineBuf buf([&](std::string line) {
      // Only lines starting with "bad " count as problems; the others are just shown.
      if (line.starts_with("bad ")) problems.push_back(line);
      job.AddLine(std::move(line));
    });
    std::ostream out(&buf);
    auto [n, err] = tools::VerifyWorld(o.worldDir, out);
    out.flush();
    if (err) problems.push_back("verify: " + err.message());
  }
  auto snap = job.Snapshot();
  int same = 0;
  {
    auto [w, err] = tools::OpenWorldReadOnly(o.worldDir);
    if (err) {
      problems.push_back("read back: " + err.message());
    } else {
      // A map that is missing or can't be parsed is skipped and so not counted, which shows up as
      // a shortfall against count afterwards.
      for (size_t i = 0; i < ids.size(); i++) {
        std::string value;
        if (w->db->Get(platform::Sprintf("map_%d", ids[i]), nullptr, &value)) continue;
        nbt::Compound rec;
        if (nbt::UnmarshalEncoding(value, rec)) continue;
        const nbt::ByteArray* c = rec.get<nbt::ByteArray>("colors");
        // Undoes the numbering used for the tiles: with 3 columns, i = 4 gives column 4 % 3 = 1
        // and row 4 / 3 = 1.
        std::string tile = tools::CutTile(o.canvas, int(i) % o.cols, int(i) / o.cols);
        // The sizes are compared first, so memcmp can't read past a shorter record.
        if (c && c->data.size() == tile.size() && std::memcmp(tile.data(), c->data.data(), tile.size()) == 0) same++;
      }
      w->Close().Ignore();  // read-only: nothing to lose
    }
  }
  job.AddLine(platform::Sprintf("read back: %d of %d maps hold their part of the picture", same, count));
  if (same != count) problems.push_back("read back");

  // All three are needed: an "inventory full" line, for instance, sets trouble and fails the job
  // even if every map was stored and read back.
  if (complete && !trouble && problems.empty()) {
    job.AddLine(platform::Sprintf("Done: %d maps %s.", count, o.box ? "in shulker boxes in the player's inventory" : "in the player's inventory"));
    job.Finish(true);
    return;
  }
  if (!problems.empty()) job.AddLine("The world check found problems (the lines above say which).");
  job.AddLine(backupAdvice(job));
  // Finish comes after the last line is added, because an event stream closes with the first
  // snapshot that is no longer running.
  job.Finish(false);
}

void RunRestore(Job& job, const std::string& worldDir, const std::string& backupFolder, const BackupInfo& from) {
  job.AddLine("backup: writing the world as it is now, so this restore can be undone too");
  // Unlike a stamp, a restore has no way to skip this backup, as it replaces the world as it
  // stands.
  auto [b, err] = WriteBackup(worldDir, backupFolder);
  if (err) {
    job.AddLine(err.message() + " (nothing was changed in the world)");
    job.Finish(false);
    return;
  }
  job.SetBackup(b.id);
  job.AddLine(platform::Sprintf("backup %s: %d bytes in %s", b.id, b.bytes, b.path));
  job.AddLine(platform::Sprintf("restore: putting the world back as backup %s holds it", from.id));
  // The world may have been touched by the time this fails, so the message names the backup just
  // taken and does not claim that nothing changed.
  if (auto rerr = RestoreBackup(worldDir, from.path)) {
    job.AddLine(rerr.message());
    job.AddLine(platform::Sprintf("The world as it was before this restore is in backup %s.", b.id));
    job.Finish(false);
    return;
  }
  std::ostringstream vout;
  auto [problems, verr] = tools::VerifyWorld(worldDir, vout);
  std::istringstream lines(vout.str());
  for (std::string line; std::getline(lines, line);) job.AddLine(line);
  // Problems found in the restored world fail the job too, even though the restore itself went
  // through; the lines added above show them.
  if (verr || problems) {
    if (verr) job.AddLine("verify: " + verr.message());
    job.Finish(false);
    return;
  }
  job.AddLine(platform::Sprintf("Done: the world is back as it was at %s.", from.created));
  job.Finish(true);
}

}  // namespace studio

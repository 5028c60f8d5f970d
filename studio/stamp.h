// studio/stamp.h — the studio's work on pictures and worlds: the preview of a picture on a
// grid of maps, and the two jobs that write to a world, stamping a picture and restoring a
// backup.
//
// The preview is the canvas the maps will hold, pixel for pixel: `Canvas` is what both the
// preview and the stamp use (tools/image.h's decoder and fit), so the preview's tiles are
// the maps' colours. A stamp is the tilestamp run itself (tilestamp/run.h over
// tilestamp/bedrock.h's world), fed with tiles cut from the canvas and map ids free in the
// world; every line the run prints goes to the job, followed by the world's verify and
// the maps read back.
//
// Example:
//   auto [canvas, err] = studio::Canvas(pictureBytes, 3, 2, tools::FitMode::Fit);
//   if (err) return badRequest(err);            // the decoder's message
//   studio::StampOptions o{worldDir, std::move(canvas), 3, 2, "castle", true, true, backups, work};
//   studio::RunStamp(*job, o);                  // on the job's own thread
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "studio/backup.h"
#include "studio/jobs.h"
#include "tools/image.h"

namespace studio {

// "fit", "fill" or "stretch". Fails with "fit <text>: not fit, fill or stretch".
platform::Result<tools::FitMode> ParseFit(std::string_view text);

// The picture (PNG, JPEG, GIF, BMP or TGA bytes) fitted onto cols × 128 by rows × 128
// pixels. Fails with the decoder's message.
platform::Result<tools::Image> Canvas(std::string_view picture, int cols, int rows, tools::FitMode fit);

struct StampOptions {
  std::string worldDir;
  tools::Image canvas;       // cols × 128 by rows × 128
  int cols = 0, rows = 0;
  std::string name;          // the maps are named "<name> (c,r)"
  bool box = true;           // in shulker boxes, else loose
  bool backup = true;        // a backup first
  std::string backupFolder;  // the world's backups
  std::string workDir;       // a folder of the job's own for tiles and manifest (removed after)
};

// Runs a stamp as job (on the caller's thread) and finishes it: Done when every map was
// stored and placed and verify found no problem, Failed otherwise (the lines say why and
// how to restore the backup).
void RunStamp(Job& job, const StampOptions& o);

// Restores the backup into the world as job, after backing up the world as it is now (the
// job's backup), and finishes it.
void RunRestore(Job& job, const std::string& worldDir, const std::string& backupFolder, const BackupInfo& from);

}  // namespace studio

// studio/backup.h — backups of a world as .mcworld files, and putting a world back as a
// backup holds it.
//
// A .mcworld file is a zip archive of the world folder's content (level.dat,
// levelname.txt, world_icon.jpeg, db/...), which the game imports as a world. The
// studio keeps the backups of world <id> in <backups>/<id>/<backup id>.mcworld; a backup
// id is the UTC time it was taken, "20261218-001541-123" (milliseconds last, a "-2" and
// so on added when two fall in one millisecond), so ids are stable across restarts and
// sort by age.
//
// Both operations expect the world closed (nobody holding its store): `WriteBackup`
// holds a shared lock on the store's LOCK file while it reads, so the game cannot open
// the world half-way through; `RestoreBackup` unpacks beside the world and then swaps
// the folders, so a failure on the way leaves the world as it was.
//
// Example:
//   auto [b, err] = studio::WriteBackup(worldDir, studio::BackupFolderOf(root, worldId));
//   ...
//   if (auto err = studio::RestoreBackup(worldDir, b.path)) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace studio {

struct BackupInfo {
  std::string id;
  std::string created;  // ISO-8601 UTC, "2026-12-18T00:15:41.123Z"
  int64_t bytes = 0;    // the .mcworld file's size
  std::string path;     // the .mcworld file
};

// <backupsRoot>/<worldId>: where the backups of one world go.
std::string BackupFolderOf(const std::string& backupsRoot, const std::string& worldId);

// The backups in folder, newest first. Files that are not named like a backup (a backup
// being written, anything else) are left out; a missing folder has none.
std::vector<BackupInfo> ListBackups(const std::string& folder);

// Writes the world folder worldDir as a new .mcworld file in folder (made when missing).
// The file appears under its final name only once it is complete. Table files, already
// compressed, and every file over 64 KiB are stored as they are; the rest is deflated. Fails with "backup: ..."
// (the world's lock held by another program, a file that cannot be read or written).
platform::Result<BackupInfo> WriteBackup(const std::string& worldDir, const std::string& folder);

// Replaces the world folder worldDir by the content of the .mcworld file at zipPath: the
// archive is unpacked into a folder beside the world, then the two folders are swapped and
// the old one removed. An entry with an unsafe name (absolute, "..", a drive or a
// backslash) or an archive without level.dat and db fails the restore before the world is
// touched. Fails with "restore: ...".
[[nodiscard]] platform::Error RestoreBackup(const std::string& worldDir, const std::string& zipPath);

}  // namespace studio

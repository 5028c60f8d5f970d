// studio/archive.h — a zip archive of files written at about the speed of a copy.
//
// `WriteArchive` writes the listed folders and files into a new zip file with libzip.
// Files marked `compress` (the small ones) are deflated by libzip. Every other file goes in
// as it is: read in chunks of 256 KiB, with its CRC-32 taken of each chunk on the way, and
// framed as deflate "stored" blocks (5 bytes of framing per 64 KiB, which every zip reader
// inflates at the speed of a copy), so libzip takes the CRC as given instead of passing
// over the bytes again. The archive's own bytes are gathered into writes of 1 MiB that a
// thread of its own makes while the next ones are read, so reading and writing overlap.
// Memory stays bounded: one read chunk and 4 write batches.
//
// Example:
//   std::vector<studio::ArchiveEntry> entries = {{"db/", ""}, {"db/000005.ldb", path}};
//   if (auto err = studio::WriteArchive("/backups/w.mcworld.partial", entries)) ...
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace studio {

struct ArchiveEntry {
  std::string name;       // inside the archive, "/" between names; a folder's ends in "/"
  std::string path;       // the file to read (unused for a folder)
  bool compress = false;  // read whole and deflated by libzip (for small files); otherwise stored as it is
};

// Writes entries, in their order, into a new archive at zipPath (replacing any file
// there). On failure the error names the file or the archive, and no file is left at
// zipPath.
[[nodiscard]] platform::Error WriteArchive(const std::string& zipPath, const std::vector<ArchiveEntry>& entries);

}  // namespace studio

// tools/verify.h — a world checked file by file: what `tilestamp-inspect <world> verify`
// does, and the store layout (tables per level) that `summary` shows.
//
// `ReadStoreLayout` replays the manifest that CURRENT names, as the store would on
// opening, into the tables of each level. `VerifyWorld` reads everything a world is made
// of without trusting any of it:
//   - level.dat: its header, its length and its NBT payload, decoded into the settings;
//   - the manifest: every record's chunks and fields, and the comparer it names;
//   - every table the manifest lists: present, of the recorded size, every block's
//     checksum, every key well formed and in strictly increasing order, the first and
//     last keys equal to the range the manifest records;
//   - every journal the store would replay: every chunk and every write batch in it;
//     damage at the very end of the newest journal or of the manifest, with no intact
//     chunk after it, is what a write cut short by a crash leaves (the store drops it):
//     it gets a "note" saying so, not a "bad" line;
//   - the records: the store opened read-only, every key walked, every `map_` record and
//     `~local_player` decoded as NBT (a map record must hold its 65,536 colour bytes).
// It prints one line per check, "ok    <what>" or "bad   <what>: <problem>" (one line per
// problem found, so a damaged table with three bad blocks gives the first and stops,
// while a journal with three damaged chunks gives three), files that are there but play
// no part as "note  <what>", and a last line "verify: all is well" or "verify: <n>
// problem(s)".
//
// Example:
//   auto [problems, err] = tools::VerifyWorld("/worlds/castle", std::cout);
//   if (err) ...                     // the world could not be opened at all (held, no db)
//   return problems == 0 ? 0 : 1;
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "leveldb/key.h"
#include "leveldb/storage/storage.h"
#include "platform/error.h"

namespace tools {

// One table of the store as the manifest records it.
struct TableInfo {
  int level = 0;
  int64_t num = 0;
  int64_t size = 0;
  leveldb::internalKey imin, imax;
};

// The store's state after the manifest's replay.
struct StoreLayout {
  std::string manifest;   // its file name
  int records = 0;        // intact records replayed
  std::string comparer;   // "" when no record names one
  int64_t journalNum = 0;
  int64_t nextFileNum = 0;
  uint64_t seqNum = 0;
  std::vector<TableInfo> tables;  // by level, then file number
  // The damage at the manifest's very end with nothing intact after it, which a write cut
  // short by a crash leaves (the store drops it on opening); "" when there is none.
  std::string cutShort;

  // The number of levels that hold tables, counting the empty ones below the deepest.
  int levels() const;
};

// Replays the manifest named by CURRENT. Each piece of damage met on the way (a damaged
// chunk, a record that does not decode) goes to problem as one text and is skipped, except
// damage at the very end with nothing intact after it, which goes to cutShort. Fails
// when CURRENT or the manifest cannot be read at all.
platform::Result<StoreLayout> ReadStoreLayout(leveldb::storage::Storage& stor,
                                              const std::function<void(const std::string&)>& problem);

// Checks the world folder dir (see above), writing the lines to out. Returns the number of
// problems found; fails without checking anything when the world cannot be opened (no
// such folder, no db folder, the store locked by another program).
platform::Result<int> VerifyWorld(const std::string& dir, std::ostream& out);

}  // namespace tools

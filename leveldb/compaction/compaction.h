// leveldb/compaction/compaction.h — table compaction: which tables of a level are merged into the
// next level, and the builder that writes the merged stream out as new tables.
//
// This file defines:
//   - `compaction`: one planned merge of tables from a source level into the level below,
//     with the grandparent tables (two levels below the source) that decide where output
//     tables are cut, and the cursors that tell whether a key may still exist deeper;
//   - `pickCompaction` / `newCompaction`: the choice of a compaction on the current
//     version — by score (the level furthest over its limit, walking its key space from
//     the level's compaction pointer) or by seeks (a table missed by too many lookups) —
//     and its widening to every table that must go along;
//   - `tableCompactionBuilder`: the transaction that merges the inputs, drops entries no
//     reader can see any more, and writes the output tables; a failed attempt resumes
//     after the last output table it finished;
//   - `cStatStaging`: the time and byte counts of one compaction, for the store's log.
//
// The engine runs these on its table-compaction task (dbImpl::tableAutoCompaction and
// dbImpl::tableCompaction in db_table_compaction.cc).
//
// Example (what dbImpl::tableAutoCompaction does):
//   std::unique_ptr<compaction> c = pickCompaction(s);    // null: nothing to do
//   if (c) db->tableCompaction(c.get(), /*noTrivial=*/false);
//
// Invariants kept by the choice of inputs:
//   - at level 0 every table chained to the inputs through overlapping ranges goes along,
//     and at a sorted level every neighbour that shares a boundary user key with an input
//     goes along; so no user key is left behind, split, in the level the inputs leave;
//   - the next-level inputs are every table of that level that meets the inputs' user-key
//     range, likewise widened at shared boundary user keys, so that the outputs replace one
//     contiguous run of that level and no table outside the run holds any of their keys;
//   - output tables are cut only between two user keys, never inside the entries of one.
//
// Ownership: a compaction holds one reference on the version it was planned on until
// `release` (or its destruction), so its input files stay on disk even after a commit made
// a newer version current. A compaction and its builder belong to the one task that runs
// them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/iterator/iterator.h"
#include "leveldb/key.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"
#include "platform/error.h"

namespace leveldb {

class dbImpl;
class session;
class version;
struct sessionRecord;

// Time spent and bytes read and written by one side of a compaction.
struct cStatStaging {
  std::chrono::steady_clock::time_point start;
  std::chrono::nanoseconds duration{0};
  bool on = false;
  int64_t read = 0;
  int64_t write = 0;

  // Notes the start time unless the timer already runs.
  void startTimer();
  // Adds the time since the start to duration if the timer runs, and stops it.
  void stopTimer();
};

// One planned compaction of tables from sourceLevel into sourceLevel + 1.
class compaction {
 public:
  // The compaction of t0 (tables of sourceLevel in v) before widening; takes over the
  // caller's reference on v. Use newCompaction, which also widens and saves.
  compaction(session* s, versionRef v, int sourceLevel, tFiles t0);
  compaction(const compaction&) = delete;
  compaction& operator=(const compaction&) = delete;
  // Releases v if release was not called.
  ~compaction();

  session* s;
  versionRef v;
  int sourceLevel;
  // The inputs: [0] from the source level, [1] from the next level.
  std::array<tFiles, 2> levels;
  // Bytes of grandparent tables one output table may overlap.
  int64_t maxGPOverlaps;
  // The grandparent tables (level sourceLevel + 2) that meet the compaction's range.
  tFiles gp;
  size_t gpi = 0;                 // next grandparent table not yet passed
  bool seenKey = false;           // shouldStopBefore has seen an entry
  int64_t gpOverlappedBytes = 0;  // grandparent bytes passed since the output began
  // Smallest and largest internal key of the source-level inputs.
  internalKey imin, imax;
  // One cursor per level of v, for baseLevelForKey.
  std::vector<size_t> tPtrs;
  bool released = false;

  // Copies of the cursors taken by save and put back by restore.
  size_t snapGPI = 0;
  bool snapSeenKey = false;
  int64_t snapGPOverlappedBytes = 0;
  std::vector<size_t> snapTPtrs;

  // Widens the inputs: the source inputs to every table they must take along, the
  // next-level inputs to the tables that meet their range, then — when that stays within
  // the level's expansion limit and pulls in no further next-level table — the source
  // inputs to everything within the range of both (logged as "table@compaction
  // expanding …"); and finds the grandparent tables.
  void expand();
  // True when the compaction can move its single source table down unchanged: no
  // next-level input, and at most maxGPOverlaps bytes of grandparent tables below it.
  bool trivial() const;
  // True when an output table should end before ikey because the current one already
  // overlaps more than maxGPOverlaps bytes of grandparent tables. Keys must be passed in
  // increasing order.
  bool shouldStopBefore(std::string_view ikey);
  // True when no level below the next level can hold ukey (so a deletion of it has
  // nothing left to hide). User keys must be passed in increasing order.
  bool baseLevelForKey(std::string_view ukey);
  // The merged stream of every input entry in internal-key order, read without filling
  // the block cache and with the compaction's own strictness (StrictBitCompaction).
  std::unique_ptr<iterator::Iterator> newIterator();
  // Saves the cursors of shouldStopBefore and baseLevelForKey; restore puts them back.
  void save();
  void restore();
  // Releases the version (once; later calls do nothing).
  void release();
};

// The compaction the current version asks for, or null: the level with the best score
// when that score is at least 1 — its first table whose largest key lies after the level's
// compaction pointer, or its first table — else the version's seek candidate. The caller
// must not run it concurrently with a commit (it reads the compaction pointers).
std::unique_ptr<compaction> pickCompaction(session* s);

// A compaction of t0 (tables of sourceLevel in v), widened and saved; takes over the
// caller's reference on v.
std::unique_ptr<compaction> newCompaction(session* s, versionRef v, int sourceLevel, tFiles t0);

// Writes the outputs of one compaction: the transaction (run / revert) that the engine
// runs as "table@build". Each finished output table is added to rec at the next level.
// After a failed attempt the next run resumes after the last finished table: the inputs
// are read again from the start, entries already handled are passed over, and only the
// unfinished table is written again.
//
// Dropped entries: an entry whose user key has a newer entry at or below minSeq (every
// reader sees that newer one), and a deletion at or below minSeq whose user key no deeper
// level can hold. In non-strict mode an entry whose key does not parse is kept, counted in
// kerrCnt, and never followed by a cut.
class tableCompactionBuilder {
 public:
  tableCompactionBuilder(dbImpl* db, compaction* c, sessionRecord* rec, cStatStaging* stat1, uint64_t minSeq, bool strict,
                         int64_t tableSize);
  tableCompactionBuilder(const tableCompactionBuilder&) = delete;
  tableCompactionBuilder& operator=(const tableCompactionBuilder&) = delete;

  // One attempt; cnt counts the input entries read. The first error of the inputs or of
  // an output fails the attempt (the unfinished table is removed, finished ones stay in
  // rec). Raises the engine's exit signal when the store closes before a new output table
  // is started, and pauses there when the memory-table flush asks for it.
  [[nodiscard]] platform::Error run(int64_t& cnt);
  // Removes the files of every table added to rec ("table@build revert @%d" each); the
  // first removal error.
  [[nodiscard]] platform::Error revert();
  // Appends one entry to the open output table, starting one when none is open.
  [[nodiscard]] platform::Error appendKV(std::string_view key, std::string_view value);
  // Appends the current entry of it (whose key is key) the same way; an entry large enough
  // to fill a block alone, alone in its input block, is copied as the stored block.
  [[nodiscard]] platform::Error appendEntry(iterator::Iterator& it, std::string_view key);
  // True when the open output table has reached tableSize bytes.
  bool needFlush() const;
  // Finishes the open output table and adds it to rec ("table@build created …").
  [[nodiscard]] platform::Error flush();
  // Drops the open output table, if any: its file is removed.
  void cleanup();

  dbImpl* db;
  session* s;
  compaction* c;
  sessionRecord* rec;
  cStatStaging* stat1;
  uint64_t minSeq;
  bool strict;
  int64_t tableSize;
  std::unique_ptr<tWriter> tw;

  // The merge state after the last finished output table.
  bool snapHasLastUkey = false;
  std::string snapLastUkey;
  uint64_t snapLastSeq = maxSequence;
  int64_t snapIter = 0;
  int64_t snapKerrCnt = 0;
  int64_t snapDropCnt = 0;

  int64_t kerrCnt = 0;
  int64_t dropCnt = 0;

 private:
  // Starts the next output table (see run for the pause and the exit signal).
  [[nodiscard]] platform::Error openTable();
  platform::Bytes stored_;  // the last block copied whole, reused
  void saveState(int64_t iter);

  bool hasLastUkey_ = false;
  std::string lastUkey_;
  uint64_t lastSeq_ = maxSequence;
};

}  // namespace leveldb

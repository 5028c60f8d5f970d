// leveldb/session/session_record.h — sessionRecord, one edit of the store's bookkeeping as the
// manifest stores it, with its byte encoding and its decoder.
//
// A record says what changed: the comparer's name, the live journal's number, the next
// free file number, the last sequence number safely in a table, compaction pointers, and
// the tables deleted from and added to each level. Each journal record of a manifest holds
// one encoded sessionRecord: a sequence of fields, each a uvarint tag followed by its
// payload (uvarints, and byte strings as a uvarint length and the bytes):
//
//   tag 1 comparer            bytes name
//   tag 2 journal number      uvarint
//   tag 3 next file number    uvarint
//   tag 4 sequence number     uvarint
//   tag 5 compaction pointer  uvarint level, bytes internal key
//   tag 6 deleted table       uvarint level, uvarint file number
//   tag 7 added table         uvarint level, uvarint file number, uvarint size,
//                             bytes smallest internal key, bytes largest internal key
//   tag 9 previous journal    uvarint (read, never written)
//
// Example — writing an edit as the next record of a manifest:
//   sessionRecord rec;
//   rec.setJournalNum(12);
//   rec.addTable(0, 15, 4096, imin, imax);
//   auto [w, err] = manifest.Next();          // journal::Writer of the manifest
//   if (!err) err = rec.encode(w);            // the journal's RecordWriter is a platform::Writer
//
// Example — replaying a manifest record (its bytes, read whole from the journal):
//   platform::Error err = rec.decode(bytes);  // merged into rec only when the whole record is valid
//   if (err) { ... errors::IsCorrupted(err), err.As<ErrManifestCorrupted>()->Field ... }
//
// Errors: every fault found by decode is an ErrManifestCorrupted that names the field,
// wrapped in the store's errors::ErrCorrupted with a zero file (the caller sets the file
// with errors::SetFd). Encoding values the decoder would refuse (negative numbers, levels
// out of range, sequence numbers above maxSequence, internal keys shorter than their
// trailer) is a broken invariant of the store's own code and stops the process.
//
// A sessionRecord is a plain value; it is not safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "leveldb/key.h"
#include "platform/error.h"
#include "platform/io.h"

namespace leveldb {

// Field tags. Bit n of hasRec (value 1 << n) is set when the field with tag n is present;
// for the three lists it means at least one entry. Tag 8 is not used.
inline constexpr int recComparer = 1;
inline constexpr int recJournalNum = 2;
inline constexpr int recNextFileNum = 3;
inline constexpr int recSeqNum = 4;
inline constexpr int recCompPtr = 5;
inline constexpr int recDelTable = 6;
inline constexpr int recAddTable = 7;
inline constexpr int recPrevJournalNum = 9;

// The highest level a record may name. Levels index per-level lists that grow to fit them,
// so a damaged manifest must not be able to ask for an absurd number of levels; the store
// itself uses far fewer.
inline constexpr int recMaxLevel = 127;

// A manifest record that does not decode. Text:
// "leveldb: manifest corrupted (field '<Field>'): <Reason>". Field is one of "field-header",
// "comparer", "journal-num", "next-file-num", "seq-num", "comp-ptr.level", "comp-ptr.ikey",
// "del-table.level", "del-table.num", "add-table.level", "add-table.num", "add-table.size",
// "add-table.imin", "add-table.imax", "prev-journal-num" — or, for checks made after a whole
// manifest was read, "journal-file-num". Always travels inside errors::ErrCorrupted.
struct ErrManifestCorrupted : platform::ErrorBase {
  ErrManifestCorrupted(std::string field, std::string reason) : Field(std::move(field)), Reason(std::move(reason)) {}
  std::string message() const override;
  std::string Field;
  std::string Reason;
};

// errors::ErrCorrupted (zero file) around ErrManifestCorrupted{field, reason}.
platform::Error newErrManifestCorrupted(std::string field, std::string reason);

// A compaction pointer: where the next compaction of the level starts.
struct cpRecord {
  int level = 0;
  internalKey ikey;
  bool operator==(const cpRecord&) const = default;
};

// A table added to a level: file number, size in bytes, smallest and largest internal key.
struct atRecord {
  int level = 0;
  int64_t num = 0;
  int64_t size = 0;
  internalKey imin;
  internalKey imax;
  bool operator==(const atRecord&) const = default;
};

// A table removed from a level.
struct dtRecord {
  int level = 0;
  int64_t num = 0;
  bool operator==(const dtRecord&) const = default;
};

// One edit of the store's bookkeeping. A scalar field counts only when its bit is set in
// hasRec; the setters and adders keep the bits right.
struct sessionRecord {
  uint32_t hasRec = 0;
  std::string comparer;
  int64_t journalNum = 0;
  int64_t prevJournalNum = 0;  // only ever read from a manifest
  int64_t nextFileNum = 0;
  uint64_t seqNum = 0;
  std::vector<cpRecord> compPtrs;
  std::vector<atRecord> addedTables;
  std::vector<dtRecord> deletedTables;

  // Store the value and set its bit.
  void setComparer(std::string_view name);
  void setJournalNum(int64_t num);
  void setPrevJournalNum(int64_t num);
  void setNextFileNum(int64_t num);
  void setSeqNum(uint64_t num);

  // Append to a list and set its bit.
  void addCompPtr(int level, internalKey ikey);
  void addTable(int level, int64_t num, int64_t size, internalKey imin, internalKey imax);
  void delTable(int level, int64_t num);

  // Empty a list and clear its bit.
  void resetCompPtrs();
  void resetAddedTables();
  void resetDeletedTables();

  // True when the field with tag `bit` is present.
  bool has(int bit) const { return (hasRec & (uint32_t{1} << bit)) != 0; }

  // Appends the record's encoding to *dst: tags 1 to 4 for the fields present, then one
  // tag-5 field per compaction pointer, one tag-6 field per deleted table and one tag-7
  // field per added table, each list in its own order. The previous journal number is
  // never written. Stops the process on a value the decoder would refuse: "invalid negative
  // value" (journal number, next file number, table number or size), "invalid level",
  // "invalid sequence number", "invalid internal key".
  void encode(std::string* dst) const;

  // Writes the record's encoding to w in one write; returns w's error. Same stops as above.
  [[nodiscard]] platform::Error encode(platform::Writer& w) const;

  // Decodes the bytes of one manifest record and merges it into this record: present
  // scalars overwrite (the last value wins across records), list entries are appended to
  // the entries already held. Unknown tags are passed over (the next varint is read as the
  // next tag); an empty record is valid and changes nothing. On any error nothing at all is
  // merged, not even the fields read before the fault. Memory use is bounded by the size
  // of data: lengths are checked against the bytes left before anything is copied.
  //
  // Errors (ErrManifestCorrupted inside errors::ErrCorrupted), with the field's name:
  //   "short read" — data ends inside a field (a cut varint, a missing part, a byte
  //     string longer than what is left);
  //   "binary: varint overflows a 64-bit integer" — a varint of more than 64 bits;
  //   "invalid negative value" — a number that is negative as a signed 64-bit value;
  //   "invalid level" — a level above recMaxLevel;
  //   "invalid sequence number" — a sequence number above maxSequence;
  //   "invalid internal key" — a key shorter than its 8-byte trailer.
  [[nodiscard]] platform::Error decode(std::string_view data);

  bool operator==(const sessionRecord&) const = default;
};

}  // namespace leveldb

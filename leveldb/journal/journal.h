// leveldb/journal/journal.h — the record files of the store: write-ahead journals and
// manifests.
//
// A journal is a sequence of records of any length, cut into chunks that never cross a
// 32768-byte block boundary. Each chunk is a 7-byte header (masked CRC-32C of the type byte
// and payload, u32 little-endian; payload length, u16 little-endian; chunk type) followed
// by its payload. The Reader finds damage, reports every piece of it to a Dropper, and —
// unless strict — skips it and resumes at the next intact record.
//
// Writing:
//   journal::Writer w(&file);                 // file: any platform::Writer
//   auto [rec, err] = w.Next();
//   rec.Write(data, n);                       // any number of writes per record
//   err = w.Flush();                          // passes every closed record to the file
//
// Reading:
//   journal::Reader r(&file, &dropper, /*strict=*/false, /*checksum=*/true);
//   for (;;) {
//     auto [rec, err] = r.Next();
//     if (err.Is(platform::ErrEOF)) break;    // end of the journal
//     if (err) return err;                    // strict damage or a read error
//     ... rec.Read(buf, n) until platform::ErrEOF (ErrUnexpectedEOF: the record is damaged)
//   }
//
// Neither Reader nor Writer is safe for concurrent use. They do not own their source or
// destination, which must outlive them (or be replaced with Reset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/io.h"

namespace leveldb::journal {

inline constexpr size_t blockSize = 32 * 1024;
inline constexpr size_t headerSize = 7;

// Chunk types.
inline constexpr uint8_t ChunkFull = 1;
inline constexpr uint8_t ChunkFirst = 2;
inline constexpr uint8_t ChunkMiddle = 3;
inline constexpr uint8_t ChunkLast = 4;

// Damage found by the Reader: how many bytes were dropped and why. Text:
// "leveldb/journal: block/chunk corrupted: <reason> (<size> bytes)".
struct ErrCorrupted : platform::ErrorBase {
  ErrCorrupted(int64_t size, std::string reason) : Size(size), Reason(std::move(reason)) {}
  std::string message() const override;
  int64_t Size;
  std::string Reason;
};

// "leveldb/journal: stale reader": a record reader used after its Reader moved on.
extern const platform::Error ErrStaleReader;
// "leveldb/journal: stale writer": a record writer used after its Writer moved on.
extern const platform::Error ErrStaleWriter;
// "leveldb/journal: closed Writer": every operation of a Writer after Close.
extern const platform::Error ErrClosedWriter;

// Receives every piece of damage the Reader finds; err always holds a journal ErrCorrupted.
class Dropper {
 public:
  virtual ~Dropper() = default;
  virtual void Drop(const platform::Error& err) = 0;
};

class Reader;
class Writer;

// RecordReader — reads the bytes of one record. Valid until the next Next or Reset of its
// Reader; afterwards every call fails with ErrStaleReader. Returns platform::ErrEOF after
// the record's last byte, and platform::ErrUnexpectedEOF (non-strict) or the corruption
// error (strict) when the rest of the record is damaged; errors are kept and repeated.
class RecordReader final : public platform::Reader {
 public:
  RecordReader() = default;
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override;
  platform::Result<uint8_t> ReadByte();

 private:
  friend class journal::Reader;
  RecordReader(journal::Reader* r, uint64_t seq) : r(r), seq(seq) {}
  // Makes sure the current chunk has unread payload; an error otherwise.
  platform::Error fill();
  journal::Reader* r = nullptr;
  uint64_t seq = 0;
  platform::Error err;
};

// Reader — reads the records of a journal. A record interrupted by the start of another (a
// ChunkFull or ChunkFirst chunk where its next piece should be) is damage, reported as
// "partial record without end" with the size of the interrupted record's chunks: that
// record fails, and the next Next reads the new record from the chunk that starts it.
class Reader {
 public:
  // NewReader: positioned before the first record. dropper may be null. strict: damage
  // other than an orphan chunk ends the journal with a store corruption error. checksum:
  // verify chunk checksums.
  Reader(platform::Reader* source, Dropper* dropper, bool strict, bool checksum);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Advances to the next intact record. Returns platform::ErrEOF at the end of the
  // journal, the store ErrCorrupted (zero file, journal ErrCorrupted inside) in strict mode
  // after damage — both kept and returned by every later call — or a read error of the
  // source (not kept: a later call tries again).
  platform::Result<RecordReader> Next();

  // Reuses the reader for another source: older record readers become stale, the buffer
  // is emptied and the kept error cleared.
  void Reset(platform::Reader* source, Dropper* dropper, bool strict, bool checksum);

 private:
  friend class RecordReader;
  // Reads the next chunk, at a record start (first) or inside a record.
  platform::Error nextChunk(bool first);
  // Reports damage; returns the error that ends the journal or the internal skip marker.
  platform::Error corrupt(int64_t size, std::string reason, bool skip);

  platform::Reader* r;
  Dropper* dropper;
  bool strict;
  bool checksum;
  uint64_t seq = 0;
  std::unique_ptr<uint8_t[]> buf;
  size_t i = 0, j = 0, n = 0;  // unread payload is buf[i, j); n bytes valid
  bool last = true;              // the current chunk ends its record
  size_t recordBytes = 0;        // bytes of the current record's chunks, headers included
  platform::Error err;
};

// RecordWriter — writes the bytes of one record. Valid until the next Next, Flush, Close or
// Reset of its Writer; afterwards every call fails with ErrStaleWriter.
class RecordWriter final : public platform::Writer {
 public:
  RecordWriter() = default;
  // Appends n bytes to the record; returns n, or the Writer's kept error.
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override;
  platform::Result<size_t> Write(std::string_view s) {
    return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

 private:
  friend class journal::Writer;
  RecordWriter(journal::Writer* w, uint64_t seq) : w(w), seq(seq) {}
  journal::Writer* w = nullptr;
  uint64_t seq = 0;
};

// Writer — writes records to a journal. Bytes reach the destination when a block fills and
// at Flush, Close and Reset; Next alone does not pass the closed record on. The first
// destination error is kept and returned by every later operation (until Reset).
class Writer {
 public:
  // NewWriter. When the destination also implements platform::Flusher, Flush calls it.
  explicit Writer(platform::Writer* dest);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Closes the open record, if any, and opens a new one.
  platform::Result<RecordWriter> Next();
  // Closes the open record, passes every buffered byte on, then flushes the destination
  // when it is a Flusher. Does not sync to stable storage.
  [[nodiscard]] platform::Error Flush();
  // Closes the open record and passes buffered bytes on; the destination is not closed.
  // Afterwards every operation fails with ErrClosedWriter.
  [[nodiscard]] platform::Error Close();
  // Finishes the current destination as Flush would (without its flusher) and starts
  // afresh on dest. Returns the error of that finish; clears the kept error.
  [[nodiscard]] platform::Error Reset(platform::Writer* dest);

 private:
  friend class RecordWriter;
  void fillHeader(bool last);
  void writeBlock();
  void writePending();

  platform::Writer* w;
  platform::Flusher* f;
  uint64_t seq = 0;
  std::unique_ptr<uint8_t[]> buf;
  size_t i = 0, j = 0;   // current chunk: header at i, data up to j
  size_t written = 0;     // buf[0, written) has been passed to the destination
  bool first = false;     // the current chunk is the first of its record
  bool pending = false;   // a record is open
  platform::Error err;
};

// NewReader: a Reader positioned before the first record (see Reader's constructor).
std::unique_ptr<Reader> NewReader(platform::Reader* source, Dropper* dropper, bool strict, bool checksum);

// NewWriter: a Writer on dest (see Writer's constructor).
std::unique_ptr<Writer> NewWriter(platform::Writer* dest);

}  // namespace leveldb::journal

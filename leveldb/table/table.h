// leveldb/table/table.h — the sorted-table file format: block handles, trailers, footer,
// compression types and the errors of the table package.
//
// A table file is a run of blocks, each followed by a 5-byte trailer (compression type and
// masked CRC-32C of the stored bytes plus the type), then a 48-byte footer holding the
// handles of the metaindex and index blocks and the magic number:
//
//   data block 0 | trailer | … | data block n−1 | trailer |
//   [filter block | trailer] | metaindex block | trailer | index block | trailer | footer
//
// A block (before compression) is a series of prefix-compressed entries followed by an
// array of u32 restart offsets and their u32 count; see block.h for the entry encoding.
//
// Example:
//   uint8_t buf[kMaxBlockHandleLen];
//   size_t n = encodeBlockHandle(buf, {300, 1});          // ac 02 01
//   blockHandle bh;
//   decodeBlockHandle({reinterpret_cast<char*>(buf), n}, &bh);   // 3, bh == {300, 1}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/error.h"

namespace leveldb::util {
class BufferPool;
}

namespace leveldb::table {

inline constexpr size_t blockTrailerLen = 5;
inline constexpr size_t footerLen = 48;
inline constexpr uint64_t magic = 0xdb4775248b80fb57ull;
inline constexpr size_t kMaxBlockHandleLen = 20;

// The type byte of a block trailer. Types 2 and 3 are not readable.
inline constexpr uint8_t blockTypeNoCompression = 0;
inline constexpr uint8_t blockTypeSnappyCompression = 1;
inline constexpr uint8_t blockTypeFlateCompression = 4;

// Filters cover 2^11 = 2 KiB of file offsets each.
inline constexpr int filterBaseLg = 11;

// The largest uncompressed block a reader accepts. Blocks written by the game hold a few
// hundred KB (a few MB when one value is large); a block claiming more than this is damage,
// and refusing it keeps a hostile file from driving an allocation of that size.
inline constexpr size_t kMaxBlockLen = size_t{256} << 20;

// Where a block lies in the file: its offset and its stored length without the trailer.
struct blockHandle {
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const blockHandle&, const blockHandle&) = default;
};

// Decodes a handle at the start of src. Returns the bytes consumed, or 0 (and leaves *bh
// alone) when either varint is truncated, longer than 10 bytes or overflows 64 bits.
size_t decodeBlockHandle(std::string_view src, blockHandle* bh);

// Encodes bh at dst (room for kMaxBlockHandleLen bytes); returns the bytes written.
size_t encodeBlockHandle(uint8_t* dst, blockHandle bh);

// The masked CRC-32C of a stored block followed by its type byte, as in the trailer.
uint32_t blockChecksum(const uint8_t* stored, size_t n, uint8_t type);

// "leveldb: not found" (the store's ErrNotFound).
extern const platform::Error& ErrNotFound;
// "leveldb/table: reader released"
extern const platform::Error ErrReaderReleased;
// "leveldb/table: iterator released"
extern const platform::Error ErrIterReleased;

// Damage found in a table. Text: "leveldb/table: corruption on <kind> (pos=<pos>): <reason>".
// Kind is "table", "table-footer", "meta-block", "index-block", "filter-block" or
// "data-block". The reader always wraps it in the store's errors::ErrCorrupted naming the
// file.
struct ErrCorrupted : platform::ErrorBase {
  ErrCorrupted(int64_t pos, int64_t size, std::string kind, std::string reason)
      : Pos(pos), Size(size), Kind(std::move(kind)), Reason(std::move(reason)) {}
  std::string message() const override;
  int64_t Pos;
  int64_t Size;
  std::string Kind;
  std::string Reason;
};

// Turns the first n stored bytes of raw (a block read from the file, trailer already
// checked) into the uncompressed block *out, by the trailer's type byte: 0 keeps raw itself
// (cut to n bytes), 1 decodes Snappy, 4 inflates raw DEFLATE. Buffers come from and go back
// to pool (which may be null). Output is bounded by kMaxBlockLen and by what n stored bytes
// can expand to, so a block that claims or inflates to more is refused without allocating
// it. On failure the answer's text is the reason for the corruption (the decoder's message,
// or "unknown compression type %#x"), and raw has gone back to the pool.
platform::Error decodeStoredBlock(uint8_t type, platform::Bytes raw, size_t n, util::BufferPool* pool,
                                  platform::Bytes* out);

}  // namespace leveldb::table

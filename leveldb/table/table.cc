// leveldb/table/table.cc — block handles, trailer checksums, the table errors, and the
// decoding of stored (possibly compressed) blocks.
#include "leveldb/table/table.h"

#include <cstring>

#include "leveldb/errors/errors.h"
#include "leveldb/util/buffer_pool.h"
#include "leveldb/util/crc.h"
#include "platform/compress.h"
#include "platform/format.h"
#include "platform/object_pool.h"
#include "platform/varint.h"

namespace leveldb::table {

const platform::Error& ErrNotFound = errors::ErrNotFound;
const platform::Error ErrReaderReleased = platform::NewError("leveldb/table: reader released");
const platform::Error ErrIterReleased = platform::NewError("leveldb/table: iterator released");

std::string ErrCorrupted::message() const {
  return platform::Sprintf("leveldb/table: corruption on %s (pos=%d): %s", Kind, Pos, Reason);
}

size_t decodeBlockHandle(std::string_view src, blockHandle* bh) {
  size_t pos = 0;
  uint64_t offset, length;
  if (!platform::GetUvarint(src, &pos, &offset)) return 0;
  if (!platform::GetUvarint(src, &pos, &length)) return 0;
  *bh = {offset, length};
  return pos;
}

size_t encodeBlockHandle(uint8_t* dst, blockHandle bh) {
  size_t n = platform::PutUvarint(dst, bh.offset);
  return n + platform::PutUvarint(dst + n, bh.length);
}

uint32_t blockChecksum(const uint8_t* stored, size_t n, uint8_t type) {
  return util::NewCRC(stored, n).Update(&type, 1).Value();
}

namespace {

// Snappy copies expand at most 64 bytes out of 3 stored ones (a literal never expands), so
// a block of n stored bytes cannot honestly decode to more than this.
size_t snappyLimit(size_t n) { return n / 3 * 64 + 64; }

// Raw DEFLATE expands at most about 1032 to 1 (a run of maximum-length matches).
size_t flateLimit(size_t n) { return n * 1032 + 1024; }

const platform::Error errSnappyTooLarge = platform::NewError("snappy: decoded block is too large");

// A decompressor and the scratch buffer it inflates into, one per block being inflated at
// a time, so lookups and compactions on different threads inflate side by side.
struct inflating {
  platform::Inflater inflater;
  platform::Bytes scratch;
};
platform::ObjectPool<inflating>& inflaters() {
  static platform::ObjectPool<inflating> p([] { return std::make_unique<inflating>(); });
  return p;
}

}  // namespace

platform::Error decodeStoredBlock(uint8_t type, platform::Bytes raw, size_t n, util::BufferPool* pool,
                                  platform::Bytes* out) {
  switch (type) {
    case blockTypeNoCompression:
      raw.resize(n);
      *out = std::move(raw);
      return {};
    case blockTypeSnappyCompression: {
      auto [dlen, err] = platform::SnappyDecodedLen(raw.data(), n);
      if (!err && (dlen > kMaxBlockLen || dlen > snappyLimit(n))) err = errSnappyTooLarge;
      if (err) {
        util::PoolPut(pool, std::move(raw));
        return err;
      }
      platform::Bytes dec = util::PoolGet(pool, dlen);
      err = platform::SnappyDecode(raw.data(), n, dec.data(), dlen);
      util::PoolPut(pool, std::move(raw));
      if (err) {
        util::PoolPut(pool, std::move(dec));
        return err;
      }
      *out = std::move(dec);
      return {};
    }
    case blockTypeFlateCompression: {
      size_t limit = std::min(kMaxBlockLen, flateLimit(n));
      platform::Error err;
      {
        // Inflate into a pooled scratch buffer (reused, so its size follows the largest
        // block seen), then keep an exact-size copy: a cached block is charged by its
        // buffer's capacity, and a buffer sized by the inflater's guess would count
        // several times the block.
        auto in = inflaters().Take();
        platform::Bytes& scratch = in->scratch;
        err = in->inflater.Inflate(raw.data(), n, limit, &scratch);
        if (!err) {
          out->resize(scratch.size());  // new bytes are left uninitialised
          std::memcpy(out->data(), scratch.data(), scratch.size());
        }
        scratch.clear();
        if (scratch.capacity() > (size_t{4} << 20)) platform::Bytes().swap(scratch);  // a rare giant
      }
      util::PoolPut(pool, std::move(raw));
      return err;
    }
    default:
      util::PoolPut(pool, std::move(raw));
      return platform::Errorf("unknown compression type %#x", unsigned{type});
  }
}

}  // namespace leveldb::table

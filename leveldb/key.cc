// leveldb/key.cc — internal keys: building, parsing and printing them.
#include "leveldb/key.h"

#include <cstring>

#include "leveldb/errors/errors.h"
#include "platform/format.h"
#include "platform/panic.h"

namespace leveldb {

namespace {

void checkSeqType(uint64_t seq, keyType kt) {
  // A larger number would lose its top bits when keyPackSeqType shifts it left by 8: 2^56 would
  // pack as sequence 0 and sort as the oldest entry of its user key.
  if (seq > maxSequence) platform::Panic("leveldb: invalid sequence number");
  if (kt > keyTypeValue) platform::Panic("leveldb: invalid type");
}

void mustBeLongEnough(std::string_view ik) {
  // With fewer than 8 bytes, size() - 8 in ikeyUkey would wrap around and ikeyNum would read from
  // before the buffer.
  if (ik.size() < 8) {
    platform::Panic(platform::Sprintf("leveldb: internal key %q, len=%d: invalid length", ik, ik.size()));
  }
}

}  // namespace

std::string keyTypeString(keyType kt) {
  switch (kt) {
    case keyTypeDelete: return "d";
    case keyTypeValue: return "v";
  }
  return platform::Sprintf("<invalid:%#x>", static_cast<unsigned>(kt));
}

std::string ErrInternalKeyCorrupted::message() const {
  return platform::Sprintf("leveldb: internal key %q corrupted: %s", Ikey, Reason);
}

platform::Error newErrInternalKeyCorrupted(std::string_view ikey, std::string reason) {
  return errors::NewErrCorrupted({}, platform::MakeError<ErrInternalKeyCorrupted>(std::string(ikey), std::move(reason)));
}

std::string_view ikeyUkeyChecked(std::string_view ik) {
  mustBeLongEnough(ik);
  return ikeyUkey(ik);
}

std::string_view internalKey::ukey() const { return ikeyUkeyChecked(b_); }

uint64_t internalKey::num() const {
  mustBeLongEnough(b_);
  return ikeyNum(b_);
}

std::string internalKey::String() const {
  if (!present_) return "<nil>";
  auto p = parseInternalKey(b_);
  if (p.err) return platform::Sprintf("<invalid:%#x>", b_);
  std::string u(p.ukey);
  // The short form is itself 3 + 2 + 3 = 8 bytes, so cutting a key of 8 bytes or less would save
  // nothing.
  if (u.size() > 8) u = u.substr(0, 3) + ".." + u.substr(u.size() - 3);
  return platform::Sprintf("%s,%s%d", u, keyTypeString(p.kt), p.seq);
}

void appendInternalKey(std::string* dst, std::string_view ukey, uint64_t seq, keyType kt) {
  checkSeqType(seq, kt);
  size_t n = dst->size();
  // ukey must not point into *dst: growing the string may move its buffer before the copy below
  // reads ukey.
  dst->resize(n + ukey.size() + 8);
  if (!ukey.empty()) std::memcpy(dst->data() + n, ukey.data(), ukey.size());
  // For ("k", 9, keyTypeValue) the trailer is 9 << 8 | 1 = 0x901, stored after the "k" as 01 09
  // and six zero bytes.
  platform::PutLE64(dst->data() + n + ukey.size(), keyPackSeqType(seq, kt));
}

internalKey makeInternalKey(internalKey dst, std::string_view ukey, uint64_t seq, keyType kt) {
  dst.b_.clear();  // keeps the capacity
  appendInternalKey(&dst.b_, ukey, seq, kt);
  dst.present_ = true;
  return dst;
}

parsedInternalKey parseInternalKey(std::string_view ik) {
  parsedInternalKey p;
  if (ik.size() < 8) {
    p.err = newErrInternalKeyCorrupted(ik, "invalid length");
    return p;
  }
  uint64_t num = ikeyNum(ik);
  auto kt = static_cast<uint8_t>(num & 0xff);
  if (kt > keyTypeValue) {
    p.err = newErrInternalKeyCorrupted(ik, "invalid type");
    return p;
  }
  p.ukey = ikeyUkey(ik);
  // The unsigned shift leaves at most 56 bits, so the result can't exceed maxSequence and needs no
  // check.
  p.seq = num >> 8;
  p.kt = static_cast<keyType>(kt);
  return p;
}

}  // namespace leveldb

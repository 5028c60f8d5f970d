// leveldb/key.h — internal keys: how the store addresses every entry it keeps.
//
// An internal key is the caller's user key followed by an 8-byte little-endian trailer
// holding (sequence number << 8 | key type). Sequence numbers run up to maxSequence
// (2^56 - 1); the key type says whether the entry sets (keyTypeValue) or deletes
// (keyTypeDelete) the user key. The store orders internal keys by user key ascending,
// then trailer descending (iComparer, leveldb/comparer.h): newer entries first.
//
// Example:
//   internalKey ik = makeInternalKey({}, "apple", 5, keyTypeDelete);
//   ik.String();                         // "apple,d5"
//   auto p = parseInternalKey(ik.bytes());
//   // p.ukey == "apple", p.seq == 5, p.kt == keyTypeDelete, !p.err
//
//   // Reusing one buffer for many keys:
//   internalKey buf;
//   for (...) buf = makeInternalKey(std::move(buf), ukey, seq, keyTypeValue);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/endian.h"
#include "platform/error.h"

namespace leveldb {

// Whether an entry sets or deletes its user key; stored in the trailer's low byte.
enum keyType : uint8_t {
  keyTypeDelete = 0,
  keyTypeValue = 1,
};

// The type of lookup probes: for one sequence number keyTypeValue sorts before
// keyTypeDelete, so a probe finds both kinds of entry at that number.
inline constexpr keyType keyTypeSeek = keyTypeValue;

// "d" for delete, "v" for value, "<invalid:%#x>" for anything else.
std::string keyTypeString(keyType kt);

// The largest sequence number: 2^56 - 1.
inline constexpr uint64_t maxSequence = (uint64_t{1} << 56) - 1;

// The largest trailer (maxSequence, keyTypeValue), which is the smallest trailer in the
// store's order; appended to shortened keys by iComparer.
inline constexpr uint64_t keyMaxNum = (maxSequence << 8) | keyTypeValue;
// keyMaxNum as 8 little-endian bytes: 01 FF FF FF FF FF FF FF.
inline constexpr std::string_view keyMaxNumBytes{"\x01\xff\xff\xff\xff\xff\xff\xff", 8};

// A malformed internal key. Text: "leveldb: internal key %q corrupted: %s". Always
// returned inside the store's errors::ErrCorrupted (with zero file).
struct ErrInternalKeyCorrupted : platform::ErrorBase {
  ErrInternalKeyCorrupted(std::string ikey, std::string reason) : Ikey(std::move(ikey)), Reason(std::move(reason)) {}
  std::string message() const override;
  std::string Ikey;  // a copy of the bad key
  std::string Reason;
};

// errors::ErrCorrupted (zero file) around ErrInternalKeyCorrupted{copy of ikey, reason}.
platform::Error newErrInternalKeyCorrupted(std::string_view ikey, std::string reason);

// The trailer of an internal key packed as a number.
inline uint64_t keyPackSeqType(uint64_t seq, keyType kt) { return (seq << 8) | kt; }

// An internal key held by value. A default-made internalKey is absent (prints "<nil>"),
// which is not the same as a present key of zero bytes.
class internalKey {
 public:
  internalKey() = default;
  // A present key holding exactly the bytes b (which need not be well formed).
  explicit internalKey(std::string_view b) : b_(b), present_(true) {}

  bool absent() const { return !present_; }
  std::string_view bytes() const { return b_; }
  size_t size() const { return b_.size(); }

  // The user key: all bytes but the last 8. The key must be at least 8 bytes long; a
  // shorter one is a broken invariant of the store's own code and stops the process.
  std::string_view ukey() const;
  // The trailer as a number; same precondition as ukey.
  uint64_t num() const;
  // Sequence number and key type from the trailer; same precondition as ukey.
  uint64_t seq() const { return num() >> 8; }
  keyType kt() const { return static_cast<keyType>(num() & 0xff); }

  // "<nil>" when absent; "<invalid:%#x>" (the bytes in hexadecimal) when the key does not
  // parse; otherwise "<user key>,<type letter><sequence>", the user key shortened to its
  // first 3 bytes, "..", and its last 3 bytes when it is longer than 8 bytes.
  std::string String() const;

  friend bool operator==(const internalKey& a, const internalKey& b) {
    return a.present_ == b.present_ && a.b_ == b.b_;
  }

 private:
  friend internalKey makeInternalKey(internalKey dst, std::string_view ukey, uint64_t seq, keyType kt);
  std::string b_;
  bool present_ = false;
};

// The internal key (ukey, seq, kt), built in dst's storage (pass a spent key with
// std::move to avoid an allocation). A sequence number above maxSequence stops the
// process with "leveldb: invalid sequence number", a key type above 1 with
// "leveldb: invalid type": both are broken invariants of the caller, never data damage.
internalKey makeInternalKey(internalKey dst, std::string_view ukey, uint64_t seq, keyType kt);

// Appends the internal key (ukey, seq, kt) to *dst; same checks as makeInternalKey.
void appendInternalKey(std::string* dst, std::string_view ukey, uint64_t seq, keyType kt);

// The parts of an internal key, or the reason it is malformed.
struct parsedInternalKey {
  std::string_view ukey;  // a view into the parsed bytes
  uint64_t seq = 0;
  keyType kt = keyTypeDelete;
  platform::Error err;
};

// Splits ik into user key, sequence number and type. Fewer than 8 bytes fails with reason
// "invalid length", a type above 1 with "invalid type" (ErrInternalKeyCorrupted inside
// ErrCorrupted, carrying a copy of ik).
parsedInternalKey parseInternalKey(std::string_view ik);

// Views of a well-formed internal key's parts, for hot paths where the caller already
// knows the key is at least 8 bytes long.
inline std::string_view ikeyUkey(std::string_view ik) { return {ik.data(), ik.size() - 8}; }
inline uint64_t ikeyNum(std::string_view ik) { return platform::LoadLE64(ik.data() + ik.size() - 8); }
// ikeyUkey for keys that come from the store's own code paths: a key shorter than 8 bytes
// is a broken invariant and stops the process.
std::string_view ikeyUkeyChecked(std::string_view ik);

}  // namespace leveldb

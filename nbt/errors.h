// nbt/errors.h — the error kinds of the NBT decoder and encoder.
//
// Every error is a typed platform error whose text begins "nbt: ". Callers find them along a
// wrap chain with `As`, and read their fields:
//
//   platform::Error err = nbt::UnmarshalEncoding(data, root, nbt::littleEndian);
//   if (auto* e = err.As<nbt::BufferOverrunError>()) log(e->Op);   // e.g. "Int32"
//
// Offsets (`Off`) are byte counts: for the decoder, every byte consumed from the start of the
// input; for the encoder, the bytes written through multi-byte writes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nbt/tag.h"
#include "platform/error.h"

namespace nbt {

// The input ended in the middle of operation Op ("ReadTag", "Int32", "ByteArray", ...).
struct BufferOverrunError : platform::ErrorBase {
  explicit BufferOverrunError(std::string op) : Op(std::move(op)) {}
  std::string message() const override;
  std::string Op;
};

// A tag that is valid NBT but not where it was found (an End tag as a value).
struct UnexpectedTagError : platform::ErrorBase {
  UnexpectedTagError(size_t off, tagType t) : Off(off), TagType(t) {}
  std::string message() const override;
  size_t Off;
  tagType TagType;
};

// A tag type byte above 12, met during Op ("Match", "Slice" or "Map"). The text prints the
// raw number.
struct UnknownTagError : platform::ErrorBase {
  UnknownTagError(size_t off, std::string op, tagType t) : Off(off), Op(std::move(op)), TagType(t) {}
  std::string message() const override;
  size_t Off;
  std::string Op;
  tagType TagType;
};

// A tag of type TagType named Field cannot be decoded into a target of type FieldType.
struct InvalidTypeError : platform::ErrorBase {
  InvalidTypeError(size_t off, std::string field, tagType t, std::string fieldType)
      : Off(off), Field(std::move(field)), TagType(t), FieldType(std::move(fieldType)) {}
  std::string message() const override;
  size_t Off;
  std::string Field;
  tagType TagType;
  std::string FieldType;
};

// The nesting limit of lists and compounds was reached.
struct MaximumDepthReachedError : platform::ErrorBase {
  std::string message() const override;
};

// The limit that MaximumDepthReachedError reports.
inline constexpr int maximumNestingDepth = 512;

// A value (named ValueName) of C++ or value-model type Type has no NBT tag.
struct IncompatibleTypeError : platform::ErrorBase {
  IncompatibleTypeError(std::string valueName, std::string type)
      : ValueName(std::move(valueName)), Type(std::move(type)) {}
  std::string message() const override;
  std::string ValueName;
  std::string Type;
};

// The sink refused a multi-byte write during Op at offset Off; Err is the sink's error and
// also the cause, so `Is` finds it.
struct FailedWriteError : platform::ErrorBase {
  FailedWriteError(size_t off, std::string op, platform::Error err)
      : Off(off), Op(std::move(op)), Err(std::move(err)) {}
  std::string message() const override;
  platform::Error cause() const override { return Err; }
  size_t Off;
  std::string Op;
  platform::Error Err;
};

// A string of N bytes cannot be written at offset Off; Err says why (always
// ErrStringTooLong) and is also the cause.
struct InvalidStringError : platform::ErrorBase {
  InvalidStringError(size_t off, platform::Error err, size_t n) : Off(off), Err(std::move(err)), N(n) {}
  std::string message() const override;
  platform::Error cause() const override { return Err; }
  size_t Off;
  platform::Error Err;
  size_t N;
};

// A signed 32-bit element count read for an array or a list is negative. Off is the offset
// just after the count, Op the operation that reads the elements ("ByteArray", "ByteSlice",
// "Int32Slice", "Int64Slice" or "Slice").
struct NegativeCountError : platform::ErrorBase {
  NegativeCountError(size_t off, std::string op, int32_t count) : Off(off), Op(std::move(op)), Count(count) {}
  std::string message() const override;
  size_t Off;
  std::string Op;
  int32_t Count;
};

// "string length exceeds maximum length": why a string longer than 32767 bytes is refused.
extern const platform::Error ErrStringTooLong;

// The longest string the encoder writes. The decoder reads any 16-bit length.
inline constexpr size_t maxStringLength = 32767;

}  // namespace nbt

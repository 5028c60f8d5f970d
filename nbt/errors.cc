// nbt/errors.cc — texts of the NBT codec's error kinds and the names of tag types.
#include "nbt/errors.h"

#include "platform/format.h"

namespace nbt {

// Formats each error's text from its stored fields whenever message() is called, so nothing is
// prepared when the error is created. TagName supplies the readable tag names used in two of the
// messages. The encoding tests compare several of these texts in full, so rewording one breaks
// them.
std::string_view TagName(tagType t) {
  switch (t) {
    case tagType::End: return "TAG_End";
    case tagType::Byte: return "TAG_Byte";
    case tagType::Short: return "TAG_Short";
    case tagType::Int: return "TAG_Int";
    case tagType::Long: return "TAG_Long";
    case tagType::Float: return "TAG_Float";
    case tagType::Double: return "TAG_Double";
    case tagType::ByteArray: return "TAG_ByteArray";
    case tagType::String: return "TAG_String";
    case tagType::List: return "TAG_List";
    case tagType::Compound: return "TAG_Compound";
    case tagType::IntArray: return "TAG_IntArray";
    case tagType::LongArray: return "TAG_LongArray";
  }
  // Covers a tag value that matches none of the cases, so callers still get printable text.
  return "TAG_Unknown";
}

// One shared error object that InvalidStringError carries as its cause, which lets callers test
// for it with Is.
const platform::Error ErrStringTooLong = platform::NewError("string length exceeds maximum length");

std::string BufferOverrunError::message() const {
  return platform::Sprintf("nbt: unexpected buffer end during op: '%v'", Op);
}

std::string UnexpectedTagError::message() const {
  return platform::Sprintf("nbt: unexpected tag %v at offset %v: tag is not valid in its context", TagName(TagType),
                           Off);
}

// Prints the tag as a number, because TagName would give the same TAG_Unknown for every
// unrecognised value.
std::string UnknownTagError::message() const {
  return platform::Sprintf("nbt: unknown tag '%v' at offset %v during op '%v'", static_cast<int>(TagType), Off, Op);
}

std::string InvalidTypeError::message() const {
  return platform::Sprintf("nbt: invalid type for tag '%v' at offset %v: cannot unmarshal %v into %v", Field, Off,
                           TagName(TagType), FieldType);
}

std::string MaximumDepthReachedError::message() const {
  return platform::Sprintf("nbt: maximum nesting depth of %v was reached", maximumNestingDepth);
}

std::string IncompatibleTypeError::message() const {
  return platform::Sprintf("nbt: value type %v (%v) cannot be translated to an NBT tag", Type, ValueName);
}

// The sink's own text comes last, as in "at offset 2: disk full".
std::string FailedWriteError::message() const {
  return platform::Sprintf("nbt: failed write during op '%v' at offset %v: %v", Op, Off, Err);
}

// Here N is the length of the refused string, not the limit it exceeded.
std::string InvalidStringError::message() const {
  return platform::Sprintf("nbt: string at offset %v is not valid: %v (len=%v)", Off, Err, N);
}

std::string NegativeCountError::message() const {
  return platform::Sprintf("nbt: negative count %v at offset %v during op '%v'", Count, Off, Op);
}

}  // namespace nbt

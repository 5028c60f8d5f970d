// nbt/decoder.h — the NBT decoder: one named root tag, a compound, into a `Compound` tree.
//
// The decoder reads exactly one root tag and stops; bytes after it are ignored. Lists whose
// element type is Byte (non-empty), Int or Long come back as ByteList, IntList, LongList;
// every other list as a generic List. A name repeated in one compound keeps its last value.
// Every malformed input fails with a typed error from nbt/errors.h and leaves the target as
// it was: no input makes the decoder crash, hang, recurse without bound or allocate more
// than the input can fill (beyond room reserved ahead, which is bounded per record).
//
// The tree is made in the target's memory resource (see nbt/value.h): decode into
// `Arena::root()` to build it with pointer bumps and release it at once.
//
// Example:
//   nbt::Compound player;
//   if (platform::Error err = nbt::UnmarshalEncoding(bytes, player, nbt::littleEndian)) {
//     return platform::Errorf("decode player: %w", err);
//   }
//   const nbt::List* inv = player.get<nbt::List>("Inventory");
#pragma once

#include <span>
#include <string_view>

#include "nbt/encoding.h"
#include "nbt/errors.h"
#include "nbt/stream.h"
#include "nbt/value.h"

namespace nbt {

// Decoder: made for one input and used for one Decode.
class Decoder {
 public:
  // Decodes the in-memory bytes `data`, which must outlive the decoder. This is the fast
  // path: no virtual call per byte.
  explicit Decoder(std::string_view data, const nbt::Encoding& enc = littleEndian) : Encoding(&enc), r(data) {}
  // Decodes from `src`, which must outlive the decoder; it is read no further than the end
  // of the root tag.
  explicit Decoder(Reader& src, const nbt::Encoding& enc = littleEndian) : Encoding(&enc), r(src) {}

  // Reads one named root tag and decodes it into `target`, replacing its contents. The root
  // must be a compound:
  //   - an End tag fails with UnexpectedTagError, or, when AllowZero is set, succeeds and
  //     leaves target unchanged;
  //   - a type above 12 fails with UnknownTagError (op "Match");
  //   - any other type fails with InvalidTypeError naming the root's name and the target's
  //     type, after its payload has been consumed (for a list, only the element type).
  // Short input fails with BufferOverrunError; a negative count with NegativeCountError;
  // nesting deeper than 512 lists and compounds with MaximumDepthReachedError (for lists
  // nested directly in lists too). On failure target is left as it was.
  [[nodiscard]] platform::Error Decode(Compound& target);

  // The byte order used for multi-byte items.
  const nbt::Encoding* Encoding;
  // When set, a root End tag decodes to nothing (target unchanged) instead of failing.
  bool AllowZero = false;

  // The input and the count of bytes consumed from it (error offsets).
  offsetReader r;
  // Lists and compounds currently open.
  int depth = 0;
};

// Decodes the one NBT value in `data` into `target`; the same result as Decode on a
// Decoder over data.
[[nodiscard]] platform::Error UnmarshalEncoding(std::string_view data, Compound& target,
                                                const Encoding& enc = littleEndian);
[[nodiscard]] inline platform::Error UnmarshalEncoding(std::span<const uint8_t> data, Compound& target,
                                                       const Encoding& enc = littleEndian) {
  return UnmarshalEncoding(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), target, enc);
}

}  // namespace nbt

// nbt/nbt.h — the little-endian NBT codec in one include: the value model (value.h), tag
// types (tag.h), errors (errors.h), sources and sinks (stream.h), `Encoding` and
// `littleEndian` (encoding.h), typed records (record.h), `Decoder` / `UnmarshalEncoding`
// (decoder.h), `Encoder` / `MarshalEncoding` (encoder.h) and `Arena` (arena.h).
//
// Example:
//   nbt::Compound player;
//   platform::Error err = nbt::UnmarshalEncoding(bytes, player, nbt::littleEndian);
//   ...edit player...
//   auto [out, err2] = nbt::MarshalEncoding(player, nbt::littleEndian);
#pragma once

#include "nbt/arena.h"
#include "nbt/decoder.h"
#include "nbt/encoder.h"
#include "nbt/encoding.h"
#include "nbt/errors.h"
#include "nbt/record.h"
#include "nbt/stream.h"
#include "nbt/tag.h"
#include "nbt/value.h"

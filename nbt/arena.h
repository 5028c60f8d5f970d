// nbt/arena.h — memory for one decoded record, released all at once.
//
// An Arena owns a root Compound made in its own memory: the root and everything put into
// it allocate from the arena by bumping a pointer, and destroying the arena hands the memory
// back without visiting the tree. This is the cheap way to decode a record, edit it and
// encode it again (the tool does so with the player record).
//
// What is put into the tree is copied into the arena (see the rules in nbt/value.h), so the
// tree never holds memory of its own that the arena would leak. Values taken out of the tree
// by moving (Value v = std::move(...)) keep using the arena and must not outlive it; copy
// them instead.
//
// Example:
//   nbt::Arena arena;
//   if (auto err = nbt::UnmarshalEncoding(bytes, arena.root())) return err;
//   nbt::List* inv = arena.root().get<nbt::List>("Inventory");
#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <span>

#include "nbt/value.h"

namespace nbt {

class Arena {
 public:
  // An arena that takes memory from the heap in blocks, the first of `firstBlock` bytes. The
  // default holds a decoded player record (about 200 KiB for 25 KB of NBT) in one block:
  // growing by doubling from a small block costs more, since blocks that large come from
  // fresh mappings each time.
  explicit Arena(size_t firstBlock = 256 * 1024) : mem_(firstBlock) { makeRoot(); }
  // An arena that uses `buffer` first (it must outlive the arena) and the heap beyond it;
  // a buffer reused from one record to the next saves touching fresh memory each time.
  explicit Arena(std::span<std::byte> buffer) : mem_(buffer.data(), buffer.size()) { makeRoot(); }

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Releases all memory; the root is not visited (its memory is the arena's).
  ~Arena() = default;

  Compound& root() { return *root_; }
  const Compound& root() const { return *root_; }

  // The allocator of the arena, for further values meant to live in it.
  Allocator allocator() { return Allocator(&mem_); }

 private:
  void makeRoot() { root_ = ::new (mem_.allocate(sizeof(Compound), alignof(Compound))) Compound(Allocator(&mem_)); }

  std::pmr::monotonic_buffer_resource mem_;
  Compound* root_ = nullptr;
};

}  // namespace nbt

// tilestamp/inventory.h — placing filled-map items into the local player's inventory,
// one per slot (loose) or 27 to a shulker box.
//
// The inventory is the generic List under the player record's "Inventory"; position i is
// slot i. Only slots 0–35 are ever used; entries from 36 on are never read or changed.
//
// Example:
//   nbt::List inv = ...;                             // the player's Inventory
//   std::vector<nbt::Compound> maps = ...;           // items built by mapItem
//   if (boxMode) tilestamp::placeBoxes(maps, inv, std::cout);
//   else tilestamp::placeLoose(maps, inv, std::cout);
#pragma once

#include <ostream>
#include <vector>

#include "nbt/value.h"

namespace tilestamp {

// Number of inventory slots considered, and of items a shulker box holds.
inline constexpr int kInventorySlots = 36;
inline constexpr size_t kBoxSize = 27;

// The first free slot among 0–35 of inv, or −1. A slot is free when its entry is not a
// Compound, has no "Name", or has the String "" as Name; a Name of any other kind or a
// non-empty String makes it occupied. Slots at or past the end of inv are filled with
// empty Compounds as the search reaches them, so inv grows by at most one entry per call
// and never past 36 entries.
int findFreeSlot(nbt::List& inv);

// Places each item, in order, into the next free slot, setting its "Slot" Byte to that
// slot and replacing the slot's whole entry. At the first item that finds no free slot,
// prints "inventory full, maps remaining skipped" and stops; items after it are not
// placed.
void placeLoose(std::vector<nbt::Compound>& maps, nbt::List& inv, std::ostream& out);

// Packs the items 27 to a shulker box (items keep their own Slot 0–26) and places each box
// into the next free slot, printing "box %d -> slot %d, maps %d" per box. When no slot is
// free for a box, prints "inventory full, boxes remaining skipped" and stops.
void placeBoxes(const std::vector<nbt::Compound>& maps, nbt::List& inv, std::ostream& out);

}  // namespace tilestamp

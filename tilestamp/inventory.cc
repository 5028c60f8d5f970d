// tilestamp/inventory.cc — inventory placement: free-slot search, loose items, shulker
// boxes with their titles and messages.
#include "tilestamp/inventory.h"

#include <algorithm>

#include "platform/format.h"

namespace tilestamp {

// Puts finished item records into inventory slots, one by one or packed into shulker boxes. Both
// placers ask the search for a slot before each write, and the search pads a short list so the
// returned index can be written directly. Nothing is reserved: unless the entry written there has
// a non-empty Name, the next search returns the same slot.
int findFreeSlot(nbt::List& inv) {
  for (int i = 0; i < kInventorySlots; i++) {
    if (size_t(i) >= inv.items.size()) inv.items.emplace_back(nbt::Compound{});
    const auto* c = inv.items[size_t(i)].getIf<nbt::Compound>();
    if (!c) return i;
    const nbt::Value* name = c->find("Name");
    if (!name) return i;
    if (const auto* s = name->getIf<nbt::String>(); s && s->empty()) return i;
  }
  return -1;
}

void placeLoose(std::vector<nbt::Compound>& maps, nbt::List& inv, std::ostream& out) {
  for (auto& item : maps) {
    int slot = findFreeSlot(inv);
    if (slot < 0) {
      // Said once, like the box mode's line: the map records are stored, only the items
      // are missing.
      out << "inventory full, maps remaining skipped\n";
      return;
    }
    // Stamped before the copy below, so the caller's own item keeps its new Slot too.
    item.set("Slot", uint8_t(slot));
    inv.items[size_t(slot)] = item;
  }
}

void placeBoxes(const std::vector<nbt::Compound>& maps, nbt::List& inv, std::ostream& out) {
  // Rounds up, so 28 items give (28 + 26) / 27 = 2 boxes. Titles use this planned total even when
  // the inventory fills early.
  const size_t total = (maps.size() + kBoxSize - 1) / kBoxSize;
  size_t boxes = 0;
  for (size_t start = 0; start < maps.size(); start += kBoxSize) {
    size_t end = std::min(start + kBoxSize, maps.size());
    size_t count = end - start;
    int slot = findFreeSlot(inv);
    if (slot < 0) {
      out << "inventory full, boxes remaining skipped\n";
      return;
    }
    boxes++;
    std::string title = total < 2 ? platform::Sprintf("Map Art x%d", count)
                                  : platform::Sprintf("Map Art %d/%d (x%d)", boxes, total, count);
    nbt::List items;
    // Copies the range with each item's Slot untouched, so callers must supply positions inside
    // the box.
    items.items.assign(maps.begin() + std::ptrdiff_t(start), maps.begin() + std::ptrdiff_t(end));
    nbt::Compound display;
    display.set("Name", std::move(title));
    nbt::Compound tag;
    tag.set("Items", std::move(items));
    tag.set("display", std::move(display));
    nbt::Compound box;
    box.set("Name", std::string("minecraft:undyed_shulker_box"));
    box.set("Count", uint8_t{1});
    box.set("Slot", uint8_t(slot));
    box.set("tag", std::move(tag));
    inv.items[size_t(slot)] = std::move(box);
    out << platform::Sprintf("box %d -> slot %d, maps %d\n", boxes, slot, count);
  }
}

}  // namespace tilestamp

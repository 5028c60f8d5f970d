/*
 * Checks the slot search and both placers against inventories built in memory. Small helpers make
 * occupied and empty slots and numbered map items, and the tables pair each starting inventory
 * with the expected result. Placement tests compare whole entries as well as the printed text, so
 * a leftover field or a swapped item fails as surely as a wrong message.
 */
#include "tilestamp/inventory.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tilestamp/template.h"

namespace tilestamp {
namespace {

// Takes any Value rather than a string, so a case can give Name a different kind, such as the byte
// 0.
nbt::Compound named(nbt::Value name) {
  nbt::Compound c;
  c.set("Count", uint8_t{1});
  c.set("Name", std::move(name));
  return c;
}
nbt::Value occupied() { return named(std::string("minecraft:stone")); }
// Count 0 only makes the entry realistic; the search decides on the empty Name alone.
nbt::Value emptySlot() {
  nbt::Compound c = named(std::string(""));
  c.set("Count", uint8_t{0});
  return c;
}

nbt::List inventory(std::initializer_list<nbt::Value> entries) {
  nbt::List l;
  l.items.assign(entries.begin(), entries.end());
  return l;
}

// Each item gets its index as MapID, which makes items distinguishable and lets comparisons catch
// a wrong order.
std::vector<nbt::Compound> items(size_t n) {
  std::vector<nbt::Compound> v;
  for (size_t i = 0; i < n; i++) v.push_back(mapItem(entry{int64_t(i), "", 0, 0, "m"}, i));
  return v;
}

// Requires a Compound with a uint8_t Slot, because both lookups are dereferenced unchecked.
uint8_t slotOf(const nbt::Value& v) { return *v.getIf<nbt::Compound>()->get<uint8_t>("Slot"); }

TEST(Inventory, FindFreeSlot) {
  nbt::List full;
  // Longer than the 36 slots searched, so the last case shows that entries past the limit neither
  // stop the search from failing nor get removed.
  for (int i = 0; i < 40; i++) full.items.push_back(occupied());
  struct Case {
    const char* name;
    nbt::List inv;
    int want;
    size_t sizeAfter;
  } cases[] = {
      {"empty inventory grows by one", {}, 0, 1},
      {"five occupied: slot 5 appended",
       inventory({occupied(), occupied(), occupied(), occupied(), occupied()}), 5, 6},
      {"empty name is free", inventory({occupied(), emptySlot(), occupied()}), 1, 3},
      {"compound without Name is free", inventory({occupied(), nbt::Compound{}}), 1, 2},
      {"Name of another kind is occupied", inventory({named(uint8_t{0}), named(std::string(""))}), 1, 2},
      {"a non-compound entry is free", inventory({occupied(), int32_t{7}}), 1, 2},
      {"all 36 occupied (and more)", full, -1, 40},
  };
  // Not const, since the search may append to the case's list; sizeAfter checks that growth.
  for (auto& c : cases) {
    EXPECT_EQ(findFreeSlot(c.inv), c.want) << c.name;
    EXPECT_EQ(c.inv.items.size(), c.sizeAfter) << c.name;
  }
  // Covers the upper edge: with 35 entries the search appends a 36th and returns 35.
  nbt::List exactly36;
  for (int i = 0; i < 35; i++) exactly36.items.push_back(occupied());
  EXPECT_EQ(findFreeSlot(exactly36), 35);
  // The search leaves the slot it returns free, so it has to be filled by hand before the next
  // call can return -1.
  exactly36.items[35] = occupied();
  EXPECT_EQ(findFreeSlot(exactly36), -1);
  EXPECT_EQ(exactly36.items.size(), 36u);  // never grows past 36
}

TEST(Inventory, LooseFillsFreeSlotsInOrderAndStops) {
  nbt::List inv;
  for (int i = 0; i < 6; i++) inv.items.push_back(occupied());
  inv.items.push_back(emptySlot());  // slot 6: none of an empty slot's entries survive
  auto maps = items(40);             // 30 free slots for 40 items
  std::ostringstream out;
  placeLoose(maps, inv, out);
  EXPECT_EQ(out.str(), "inventory full, maps remaining skipped\n");
  ASSERT_EQ(inv.items.size(), 36u);
  for (size_t s = 0; s < 6; s++) EXPECT_TRUE(inv.items[s] == occupied());
  for (size_t s = 6; s < 36; s++) {
    // Slot 6 should hold item 0 and slot 35 item 29. The expected item is built afresh because
    // placeLoose writes Slot into the vector it is given.
    nbt::Compound want = mapItem(entry{int64_t(s - 6), "", 0, 0, "m"}, s - 6);
    want.set("Slot", uint8_t(s));
    EXPECT_TRUE(inv.items[s] == nbt::Value(want)) << "slot " << s;
  }
}

// The message depends on an item failing to find a slot, not on the inventory being full: 30 items
// fill the 30 free slots silently, while a 31st triggers it.
TEST(Inventory, LooseSaysNothingWhenEveryItemFits) {
  struct Case {
    size_t items, occupiedSlots;
    std::string out;
  } cases[] = {
      {30, 6, ""},  // exactly as many items as free slots
      {31, 6, "inventory full, maps remaining skipped\n"},
      {1, 36, "inventory full, maps remaining skipped\n"},
      {0, 36, ""},  // nothing to place, nothing skipped
  };
  for (const auto& c : cases) {
    nbt::List inv;
    for (size_t i = 0; i < c.occupiedSlots; i++) inv.items.push_back(occupied());
    auto maps = items(c.items);
    std::ostringstream out;
    placeLoose(maps, inv, out);
    EXPECT_EQ(out.str(), c.out) << c.items << " items, " << c.occupiedSlots << " occupied";
  }
}

TEST(Inventory, Boxes) {
  struct Case {
    const char* name;
    size_t items;
    size_t occupiedSlots;
    std::string out;
    // Lists only boxes that get placed. With 60 items and 35 occupied slots, three boxes are
    // planned but one fits, and its title still reads 1/3.
    std::vector<std::string> titles;  // box titles, in slot order from the first free slot
  } cases[] = {
      {"one full box", 27, 0, "box 1 -> slot 0, maps 27\n", {"Map Art x27"}},
      {"one small box after five occupied", 3, 5, "box 1 -> slot 5, maps 3\n", {"Map Art x3"}},
      {"28 items make two boxes", 28, 0, "box 1 -> slot 0, maps 27\nbox 2 -> slot 1, maps 1\n",
       {"Map Art 1/2 (x27)", "Map Art 2/2 (x1)"}},
      {"room for one of three boxes", 60, 35, "box 1 -> slot 35, maps 27\ninventory full, boxes remaining skipped\n",
       {"Map Art 1/3 (x27)"}},
      {"inventory full", 5, 36, "inventory full, boxes remaining skipped\n", {}},
  };
  for (const auto& c : cases) {
    nbt::List inv;
    for (size_t i = 0; i < c.occupiedSlots; i++) inv.items.push_back(occupied());
    auto maps = items(c.items);
    std::ostringstream out;
    placeBoxes(maps, inv, out);
    EXPECT_EQ(out.str(), c.out) << c.name;
    for (size_t s = 0; s < c.occupiedSlots; s++) EXPECT_TRUE(inv.items[s] == occupied()) << c.name;
    size_t start = 0;
    for (size_t b = 0; b < c.titles.size(); b++) {
      // Occupied slots are filled from 0 without gaps, so box b must land right after them.
      size_t slot = c.occupiedSlots + b;
      // ASSERT leaves the test at once, which keeps the indexing below within the list; the later
      // ASSERTs guard pointers and the item loop in the same way.
      ASSERT_LT(slot, inv.items.size()) << c.name;
      const auto* box = inv.items[slot].getIf<nbt::Compound>();
      ASSERT_NE(box, nullptr) << c.name;
      EXPECT_EQ(*box->get<nbt::String>("Name"), "minecraft:undyed_shulker_box");
      EXPECT_EQ(*box->get<uint8_t>("Count"), 1);
      EXPECT_EQ(*box->get<uint8_t>("Slot"), slot);
      const auto* tag = box->get<nbt::Compound>("tag");
      ASSERT_NE(tag, nullptr);
      EXPECT_EQ(std::string_view(*tag->get<nbt::Compound>("display")->get<nbt::String>("Name")), c.titles[b]) << c.name;
      const auto& boxItems = tag->get<nbt::List>("Items")->items;
      // The last box may be short: for 28 items the second one runs from 27 to 28 and holds one
      // item.
      size_t end = std::min(start + 27, c.items);
      ASSERT_EQ(boxItems.size(), end - start) << c.name;
      for (size_t i = start; i < end; i++) {
        EXPECT_TRUE(boxItems[i - start] == nbt::Value(maps[i])) << c.name;  // Slot stays i % 27
        EXPECT_EQ(slotOf(boxItems[i - start]), i - start);
      }
      start = end;
    }
  }
}

// With no items neither placer reaches the slot search, so even the padding of a two-entry list
// must not happen.
TEST(Inventory, NoItemsChangeNothing) {
  nbt::List inv = inventory({occupied(), emptySlot()});
  const nbt::List before = inv;
  std::vector<nbt::Compound> none;
  std::ostringstream out;
  placeLoose(none, inv, out);
  placeBoxes(none, inv, out);
  EXPECT_TRUE(inv == before);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tilestamp

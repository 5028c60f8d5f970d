// Tests of decoding into an Arena: the same tree as a heap decode, all of it in the arena,
// and edits that leave no heap memory behind in it (the arena releases its memory without
// visiting the tree, so heap memory inside would leak).
#include "nbt/arena.h"

#include <gtest/gtest.h>

#include <memory_resource>

#include "nbt/decoder.h"
#include "nbt/encoder.h"

namespace nbt {
namespace {

// Counts the blocks it hands out and has not got back; set as the default resource while a
// test runs, so every heap allocation of the value model goes through it.
class countingResource : public std::pmr::memory_resource {
 public:
  long live = 0;

 private:
  void* do_allocate(size_t n, size_t align) override {
    live++;
    return std::pmr::new_delete_resource()->allocate(n, align);
  }
  void do_deallocate(void* p, size_t n, size_t align) override {
    live--;
    std::pmr::new_delete_resource()->deallocate(p, n, align);
  }
  bool do_is_equal(const memory_resource& o) const noexcept override { return this == &o; }
};

class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { old_ = std::pmr::set_default_resource(&heap_); }
  void TearDown() override { std::pmr::set_default_resource(old_); }
  countingResource heap_;

 private:
  std::pmr::memory_resource* old_ = nullptr;
};

Compound sample() {
  Compound item;
  item.set("Name", "minecraft:filled_map_with_a_long_name");
  item.set("Count", uint8_t{1});
  Compound tag;
  tag.set("map_uuid", int64_t{-8589934435});
  tag.set("ench", List{{Compound{}, Compound{}}});
  item.set("tag", std::move(tag));
  Compound root;
  root.set("Inventory", List{{item, item, Compound{}}});
  root.set("colors", ByteArray{{1, 2, 3}});
  root.set("Pos", List{{1.5f, 2.5f}});
  root.set("ids", IntList{{7, 8}});
  root.set("longs", LongArray{{-1}});
  root.set("identifier", "a string longer than the small-string buffer");
  return root;
}

// Every container in v, and v's own resource, is `want`.
void expectAllIn(const Value& v, std::pmr::memory_resource* want, const std::string& path) {
  EXPECT_EQ(v.get_allocator().resource(), want) << path;
  if (const auto* c = v.getIf<Compound>()) {
    EXPECT_EQ(c->get_allocator().resource(), want) << path;
    for (const auto& [name, x] : *c) {
      EXPECT_EQ(name.get_allocator().resource(), want) << path << "." << name;
      expectAllIn(x, want, path + "." + std::string(name));
    }
  } else if (const auto* l = v.getIf<List>()) {
    EXPECT_EQ(l->get_allocator().resource(), want) << path;
    for (size_t i = 0; i < l->items.size(); i++) expectAllIn(l->items[i], want, path + "[" + std::to_string(i) + "]");
  } else if (const auto* s = v.getIf<String>()) {
    EXPECT_EQ(s->get_allocator().resource(), want) << path;
  }
}

TEST_F(ArenaTest, DecodesTheHeapTreeIntoTheArena) {
  const std::string bytes = MarshalEncoding(sample()).value;
  ASSERT_FALSE(bytes.empty());
  Compound heap;
  ASSERT_FALSE(UnmarshalEncoding(bytes, heap));
  {
    Arena arena;
    ASSERT_FALSE(UnmarshalEncoding(bytes, arena.root()));
    EXPECT_EQ(arena.root(), heap);
    for (const auto& [name, v] : arena.root()) expectAllIn(v, arena.allocator().resource(), std::string(name));
    EXPECT_EQ(MarshalEncoding(arena.root()).value, bytes);
  }
  heap = Compound{};
  EXPECT_EQ(heap_.live, 0) << "heap blocks still held after the heap tree was cleared";
}

TEST_F(ArenaTest, EditsCopyHeapValuesIn) {
  // Each edit puts heap values into the arena tree in another way; afterwards, with the
  // heap originals gone, no heap block may remain: the arena's release would leak it.
  struct edit {
    const char* name;
    void (*apply)(Compound& root);
  };
  const edit edits[] = {
      {"set a new entry", [](Compound& root) { root.set("extra", sample()); }},
      {"set over an existing entry", [](Compound& root) { root.set("identifier", List{{sample()}}); }},
      {"assign a list element",
       [](Compound& root) {
         Value v = sample();
         root.get<List>("Inventory")->items[2] = v;
         root.get<List>("Inventory")->items[0] = std::move(v);
       }},
      {"assign over a number",
       [](Compound& root) {
         Value& pos = root.get<List>("Pos")->items[0];
         pos = Value(sample());
       }},
      {"push and emplace into a list",
       [](Compound& root) {
         auto& items = root.get<List>("Inventory")->items;
         items.push_back(sample());
         items.emplace_back(std::string("a heap string well past the small buffer"));
       }},
      {"move-assign a whole compound",
       [](Compound& root) { *root.get<Compound>("extra2") = sample(); }},
      {"emplace into a value", [](Compound& root) { root.find("colors")->emplace<Compound>(sample()); }},
  };
  const std::string bytes = MarshalEncoding(sample()).value;
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    Arena arena;
    ASSERT_FALSE(UnmarshalEncoding(bytes, arena.root()));
    arena.root().set("extra2", Compound{});
    const long before = heap_.live;
    e.apply(arena.root());
    EXPECT_EQ(heap_.live, before) << "heap blocks held by the arena tree";
    for (const auto& [name, v] : arena.root()) expectAllIn(v, arena.allocator().resource(), std::string(name));
  }
}

TEST_F(ArenaTest, CopiesOutLiveOnTheHeap) {
  // A copy taken out of the arena tree is the caller's own and outlives the arena.
  Value kept;
  List items;
  {
    Arena arena;
    ASSERT_FALSE(UnmarshalEncoding(MarshalEncoding(sample()).value, arena.root()));
    kept = *arena.root().find("Inventory");
    items = *arena.root().get<List>("Inventory");
  }
  const List* inv = kept.getIf<List>();
  ASSERT_NE(inv, nullptr);
  ASSERT_EQ(inv->items.size(), 3u);
  EXPECT_EQ(*inv->items[0].getIf<Compound>()->get<String>("Name"), "minecraft:filled_map_with_a_long_name");
  EXPECT_EQ(items, *inv);
  expectAllIn(kept, &heap_, "kept");
}

}  // namespace
}  // namespace nbt

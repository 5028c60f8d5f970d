// Tests of value equality: order-insensitive compounds (also past the size where the
// comparison switches from scanning to sorting) and floats compared as they are written.
// Then the memory rules: trees made in an arena, parts of them copied and moved into heap
// trees and back, the arena destroyed, and the heap trees read afterwards (under
// AddressSanitizer a value left pointing into the arena is a use after free).
#include "nbt/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory_resource>
#include <optional>
#include <stdexcept>
#include <string>

#include "nbt/decoder.h"
#include "nbt/encoder.h"
#include "nbt/testing.h"

namespace nbt {
namespace {

Compound numbered(int n, bool reversed, int changeAt = -1) {
  Compound c;
  for (int k = 0; k < n; k++) {
    int i = reversed ? n - 1 - k : k;
    c.set("e" + std::to_string(i), int32_t{i == changeAt ? -1 : i});
  }
  return c;
}

TEST(Value, Equality) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct eqCase {
    const char* name;
    Value a, b;
    bool equal;
  };
  const eqCase cases[] = {
      {"same kind and value", int32_t{1}, int32_t{1}, true},
      {"same number, other kind", int32_t{1}, int64_t{1}, false},
      {"Bool and Byte differ", true, uint8_t{1}, false},
      {"ByteArray and ByteList differ", ByteArray{{1}}, ByteList{{1}}, false},
      {"NaN equals itself", nan, nan, true},
      {"negative zero differs from zero", -0.0, 0.0, false},
      {"compound order is ignored", numbered(5, false), numbered(5, true), true},
      {"large compound order is ignored", numbered(300, false), numbered(300, true), true},
      {"large compound value differs", numbered(300, false), numbered(300, true, 150), false},
      {"compound size differs", numbered(3, false), numbered(4, false), false},
      {"list order matters", List{{int32_t{1}, int32_t{2}}}, List{{int32_t{2}, int32_t{1}}}, false},
      {"nested compound values compared", List{{numbered(20, false)}}, List{{numbered(20, true, 3)}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(Value, CompoundNamesDifferInTheTail) {
  // Same size, same leading names, one name different: not equal (both scan and sort paths).
  for (int n : {5, 300}) {
    SCOPED_TRACE(n);
    Compound a = numbered(n, false), b = numbered(n, false);
    b.erase("e" + std::to_string(n - 2));
    b.set("other", int32_t{n - 2});
    EXPECT_FALSE(a == b);
  }
}

// A resource that counts what it hands out, taking the memory from `upstream`.
class countingResource final : public std::pmr::memory_resource {
 public:
  explicit countingResource(std::pmr::memory_resource* upstream = std::pmr::new_delete_resource())
      : upstream_(upstream) {}
  size_t allocations = 0;
  size_t liveBytes = 0;

 private:
  void* do_allocate(size_t n, size_t align) override {
    allocations++;
    liveBytes += n;
    return upstream_->allocate(n, align);
  }
  void do_deallocate(void* p, size_t n, size_t align) override {
    liveBytes -= n;
    upstream_->deallocate(p, n, align);
  }
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override { return this == &o; }

  std::pmr::memory_resource* upstream_;
};

// Makes r the default resource (the "heap" of the value model) while it lives. The arenas
// of these tests take their chunks straight from new/delete, so that r counts only what
// the values themselves allocate on the heap.
class defaultResource {
 public:
  explicit defaultResource(std::pmr::memory_resource* r) : old_(std::pmr::set_default_resource(r)) {}
  ~defaultResource() { std::pmr::set_default_resource(old_); }
  defaultResource(const defaultResource&) = delete;
  defaultResource& operator=(const defaultResource&) = delete;

 private:
  std::pmr::memory_resource* old_;
};

void expectIn(const Compound& c, std::pmr::memory_resource* r, const std::string& path);

// Checks that v, and every container and element inside it, belongs to r (numbers too: the
// resource of an element decides where a container assigned to it later goes).
void expectIn(const Value& v, std::pmr::memory_resource* r, const std::string& path) {
  EXPECT_EQ(v.get_allocator().resource(), r) << path;
  v.visit([&](const auto& x) {
    using T = std::remove_cvref_t<decltype(x)>;
    if constexpr (std::is_same_v<T, Compound>) {
      expectIn(x, r, path);
    } else if constexpr (std::is_same_v<T, List>) {
      EXPECT_EQ(x.get_allocator().resource(), r) << path;
      for (size_t i = 0; i < x.items.size(); i++) expectIn(x.items[i], r, path + "/" + std::to_string(i));
    } else if constexpr (!std::is_arithmetic_v<T>) {
      EXPECT_EQ(x.get_allocator().resource(), r) << path;
    }
  });
}

void expectIn(const Compound& c, std::pmr::memory_resource* r, const std::string& path) {
  EXPECT_EQ(c.get_allocator().resource(), r) << path;
  for (const auto& [name, v] : c) {
    std::string p = path + "/" + std::string(std::string_view(name));
    EXPECT_EQ(name.get_allocator().resource(), r) << p << " (name)";
    expectIn(v, r, p);
  }
}

// The value at a path of entry names and list indexes ("Inventory/1/tag").
Value& at(Compound& root, std::string_view path) {
  Compound* c = &root;
  Value* v = nullptr;
  for (std::string_view rest = path; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (v && v->is<List>()) {
      v = &v->getIf<List>()->items.at(std::stoul(std::string(step)));
      continue;
    }
    if (v) c = v->getIf<Compound>();
    if (!c || !(v = c->find(step))) throw std::out_of_range("no value at " + std::string(path));
  }
  if (!v) throw std::out_of_range("empty path");
  return *v;
}

// The compound at path; the root for "".
Compound& compoundAt(Compound& root, std::string_view path) {
  if (path.empty()) return root;
  Compound* c = at(root, path).getIf<Compound>();
  if (!c) throw std::out_of_range("no compound at " + std::string(path));
  return *c;
}

// A heap copy of what is at path ("" for the whole tree).
Value copyAt(Compound& root, std::string_view path) { return path.empty() ? Value(root) : at(root, path); }

// A record like the ones decoded from a world, holding every kind that comes back from a
// decode. Names and strings are too long for a string's inline buffer, so each owns memory.
Compound sample() {
  auto item = [](int slot, const char* name) {
    Compound display;
    display.set("Name", "Map Art tile " + std::to_string(slot) + " of a long series");
    Compound tag;
    tag.set("map_uuid_of_the_stamped_tile", int64_t{-8589934435} + slot);
    tag.set("display_properties", std::move(display));
    tag.set("enchantment_levels_list", IntList{1, 2, 3, slot});
    Compound c;
    c.set("Name", name);
    c.set("Count", uint8_t{1});
    c.set("Slot", uint8_t(slot));
    c.set("tag", std::move(tag));
    return c;
  };
  Compound abilities;
  abilities.set("flySpeedOfThePlayer", 0.05f);
  abilities.set("permissionsLevelName", "operator with a long level name");
  abilities.set("mayfly", uint8_t{0});
  Compound root;
  root.set("Inventory", List{item(0, "minecraft:filled_map"), item(1, "minecraft:undyed_shulker_box"),
                             item(2, "minecraft:writable_book")});
  root.set("Pos", List{0.5, 64.0, -12.25});
  root.set("Tags", List{"a tag long enough to own memory", "another tag long enough to own memory"});
  root.set("Nested", List{Value(List{Value(List{"a string two lists down, owning memory"})}), Value(List{})});
  root.set("Abilities", std::move(abilities));
  root.set("ByteArr", ByteArray(std::vector<uint8_t>(100, 7)));
  root.set("IntArr", IntArray{1, -2, 3, 4, 5, 6, 7, 8, 9});
  root.set("LongArr", LongArray{-1, 2, -3, 4, -5});
  root.set("ByteListOfFlags", ByteList{1, 0, 1});
  root.set("LongListOfIds", LongList{int64_t{1} << 40, -7});
  root.set("ShortValue", int16_t{-3});
  root.set("EmptyString", "");
  root.set("EmptyCompound", Compound{});
  return root;
}

std::string encode(const Compound& c) {
  auto [bytes, err] = MarshalEncoding(c);
  if (err) throw std::runtime_error(err.message());
  return bytes;
}

// A part of an arena tree copied or moved into a heap tree, or a part of a heap tree into
// an arena tree.
enum class Side { Arena, Heap };
enum class How {
  Assign,             // to = from
  MoveAssign,         // to = std::move(from)
  Set,                // parent(to).set(name(to), from)
  SetMoved,           // parent(to).set(name(to), std::move(from))
  PushBack,           // list(to).items.push_back(from)
  EmplaceBackMoved,   // list(to).items.emplace_back(std::move(from))
  MoveCompound,       // compound(to) = std::move(compound(from)), "" being the root
};

struct transferCase {
  const char* name;
  Side from;
  const char* fromPath;
  const char* toPath;
  How how;
};

// Where the moved value ends up in the destination tree.
std::string resultPath(Compound& to, const transferCase& c) {
  if (c.how == How::PushBack || c.how == How::EmplaceBackMoved)
    return std::string(c.toPath) + "/" + std::to_string(at(to, c.toPath).getIf<List>()->items.size() - 1);
  return c.toPath;
}

void transfer(Compound& from, Compound& to, const transferCase& c) {
  std::string_view toPath = c.toPath;
  size_t slash = toPath.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? std::string_view() : toPath.substr(0, slash);
  std::string_view name = toPath.substr(slash == std::string_view::npos ? 0 : slash + 1);
  switch (c.how) {
    case How::Assign: at(to, toPath) = at(from, c.fromPath); break;
    case How::MoveAssign: at(to, toPath) = std::move(at(from, c.fromPath)); break;
    case How::Set: compoundAt(to, parent).set(name, at(from, c.fromPath)); break;
    case How::SetMoved: compoundAt(to, parent).set(name, std::move(at(from, c.fromPath))); break;
    case How::PushBack: at(to, toPath).getIf<List>()->items.push_back(at(from, c.fromPath)); break;
    case How::EmplaceBackMoved:
      at(to, toPath).getIf<List>()->items.emplace_back(std::move(at(from, c.fromPath)));
      break;
    case How::MoveCompound: compoundAt(to, toPath) = std::move(compoundAt(from, c.fromPath)); break;
  }
}

// Whatever crosses between an arena tree and a heap tree is copied into the destination's
// resource, so the heap tree stays whole after the arena is gone and the arena tree never
// holds heap memory.
TEST(ValueMemory, ValuesCrossingResourcesLandInTheDestination) {
  countingResource heap;
  defaultResource useHeap(&heap);
  const std::string bytes = encode(sample());
  Compound ref;
  ASSERT_FALSE(UnmarshalEncoding(bytes, ref));

  const transferCase cases[] = {
      // Into a heap compound with set.
      {"set copies an arena subtree", Side::Arena, "Inventory/1/tag", "Abilities/copied", How::Set},
      {"set takes a moved arena subtree as a new entry", Side::Arena, "Inventory/1", "moved", How::SetMoved},
      {"set takes a moved arena subtree over an entry", Side::Arena, "Abilities", "Abilities", How::SetMoved},
      {"set takes a moved arena string", Side::Arena, "Inventory/0/Name", "Inventory/2/Name", How::SetMoved},
      // Into elements of a heap list or compound.
      {"heap list element = arena compound", Side::Arena, "Abilities", "Inventory/0", How::Assign},
      {"heap list element = moved arena compound", Side::Arena, "Inventory/2", "Inventory/1", How::MoveAssign},
      {"heap list element = moved arena string", Side::Arena, "Tags/1", "Tags/0", How::MoveAssign},
      {"heap list element = moved arena list", Side::Arena, "Nested/0", "Nested/1", How::MoveAssign},
      {"heap list element = moved arena number", Side::Arena, "Pos/2", "Pos/0", How::MoveAssign},
      {"heap entry = moved arena list", Side::Arena, "Inventory", "Inventory", How::MoveAssign},
      {"heap entry = moved arena int array", Side::Arena, "IntArr", "IntArr", How::MoveAssign},
      {"heap entry = moved arena long list", Side::Arena, "LongListOfIds", "LongListOfIds", How::MoveAssign},
      {"push_back of an arena compound", Side::Arena, "Inventory/0", "Inventory", How::PushBack},
      {"emplace_back of a moved arena compound", Side::Arena, "Inventory/1", "Inventory", How::EmplaceBackMoved},
      // Heap values into the arena tree.
      {"arena list element = moved heap compound", Side::Heap, "Inventory/0", "Inventory/2", How::MoveAssign},
      {"arena entry = moved heap long array", Side::Heap, "LongArr", "LongArr", How::MoveAssign},
      {"arena entry = heap compound", Side::Heap, "Abilities", "Inventory/0/tag", How::Assign},
      {"arena set takes a moved heap subtree", Side::Heap, "Inventory/1", "Abilities/moved", How::SetMoved},
      {"arena emplace_back of a moved heap string", Side::Heap, "Tags/0", "Tags", How::EmplaceBackMoved},
      // Compound move-assignment between the resources.
      {"heap compound = moved arena compound", Side::Arena, "Inventory/0/tag", "Abilities", How::MoveCompound},
      {"heap root = moved arena root", Side::Arena, "", "", How::MoveCompound},
      {"arena compound = moved heap compound", Side::Heap, "Abilities", "Inventory/1/tag", How::MoveCompound},
      {"arena root = moved heap root", Side::Heap, "", "", How::MoveCompound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value want = copyAt(ref, c.fromPath);
    const size_t heapBefore = heap.liveBytes;
    {
      Compound h;
      ASSERT_FALSE(UnmarshalEncoding(bytes, h));
      {
        std::pmr::monotonic_buffer_resource arena{std::pmr::new_delete_resource()};
        Compound t{Allocator(&arena)};
        ASSERT_FALSE(UnmarshalEncoding(bytes, t));
        Compound& from = c.from == Side::Arena ? t : h;
        Compound& to = c.from == Side::Arena ? h : t;
        transfer(from, to, c);
        expectIn(t, &arena, "arena");
        expectIn(h, &heap, "heap");
        if (c.from == Side::Heap) {
          EXPECT_EQ(copyAt(t, resultPath(t, c)), want);
        }
      }
      // The arena is gone; the heap tree is read whole.
      if (c.from == Side::Arena) {
        EXPECT_EQ(copyAt(h, resultPath(h, c)), want);
      }
      auto [out, err] = MarshalEncoding(h);
      EXPECT_FALSE(err) << err.message();
    }
    EXPECT_EQ(heap.liveBytes, heapBefore) << "the heap got back all it gave";
  }
}

// A copy of an arena tree, or of any part of it, is made on the heap and outlives the arena.
TEST(ValueMemory, CopiesOfAnArenaTreeAreOnTheHeap) {
  countingResource heap;
  defaultResource useHeap(&heap);
  const std::string bytes = encode(sample());
  Compound ref;
  ASSERT_FALSE(UnmarshalEncoding(bytes, ref));

  struct copyCase {
    const char* name;
    const char* path;
    std::function<Value(Compound&)> copy;  // returns the copy moved into a Value, resource kept
  };
  const copyCase cases[] = {
      {"Compound copy constructor", "", [](Compound& t) { Compound c = t; return Value(std::move(c)); }},
      {"assignment to a heap Compound", "Abilities",
       [](Compound& t) {
         Compound c;
         c = *t.get<Compound>("Abilities");
         return Value(std::move(c));
       }},
      {"Value copy constructor", "Inventory/1", [](Compound& t) { Value v = at(t, "Inventory/1"); return v; }},
      {"List copy", "Nested", [](Compound& t) { List l = *t.get<List>("Nested"); return Value(std::move(l)); }},
      {"String copy", "Inventory/1/Name",
       [](Compound& t) { String s = *at(t, "Inventory/1/Name").getIf<String>(); return Value(std::move(s)); }},
      {"IntArray copy", "IntArr",
       [](Compound& t) { IntArray a = *t.get<IntArray>("IntArr"); return Value(std::move(a)); }},
      {"LongList copy", "LongListOfIds",
       [](Compound& t) { LongList l = *t.get<LongList>("LongListOfIds"); return Value(std::move(l)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Value> copy;
    {
      std::pmr::monotonic_buffer_resource arena{std::pmr::new_delete_resource()};
      countingResource inArena(&arena);
      Compound t{Allocator(&inArena)};
      ASSERT_FALSE(UnmarshalEncoding(bytes, t));
      const size_t arenaBefore = inArena.allocations, heapBefore = heap.allocations;
      copy.emplace(c.copy(t));
      EXPECT_EQ(inArena.allocations, arenaBefore) << "the copy took arena memory";
      EXPECT_GT(heap.allocations, heapBefore) << "the copy took no heap memory";
    }
    expectIn(*copy, &heap, "copy");
    EXPECT_EQ(*copy, copyAt(ref, c.path));
  }
}

// Decoding into a compound made with an arena gives the tree a heap decode gives, with every
// container in the arena and nothing taken from the heap; the target's old entries go.
TEST(ValueMemory, DecodeIntoAnArena) {
  countingResource heap;
  defaultResource useHeap(&heap);
  Compound deep;
  deep.set("lists_of_lists_of_compounds", List{Value(List{sample(), Compound{}}), Value(List{})});
  deep.set("empty_typed_lists", List{Value(IntList{}), Value(LongList{})});
  struct decodeCase {
    const char* name;
    std::string bytes;
  };
  const decodeCase cases[] = {
      {"every kind", encode(sample())},
      {"nested lists and empty containers", encode(deep)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Compound want;
    ASSERT_FALSE(UnmarshalEncoding(c.bytes, want));
    for (bool stream : {false, true}) {
      SCOPED_TRACE(stream ? "from a stream" : "from memory");
      std::pmr::monotonic_buffer_resource arena{std::pmr::new_delete_resource()};
      countingResource inArena(&arena);
      Compound got{Allocator(&inArena)};
      got.set("an old entry that the decode drops", "with a value long enough to own memory");
      const size_t heapBefore = heap.allocations, heapLive = heap.liveBytes;
      if (stream) {
        testing::PlainSource src(c.bytes);
        Decoder d(src);
        ASSERT_FALSE(d.Decode(got));
      } else {
        ASSERT_FALSE(UnmarshalEncoding(c.bytes, got));
      }
      // From memory nothing touches the heap; a stream decode may use a scratch name buffer
      // there, but gives it back.
      if (!stream) {
        EXPECT_EQ(heap.allocations, heapBefore) << "the decode allocated on the heap";
      }
      EXPECT_EQ(heap.liveBytes, heapLive) << "the decode left memory on the heap";
      EXPECT_EQ(got, want);
      expectIn(got, &inArena, "decoded");
    }
  }
}

}  // namespace
}  // namespace nbt

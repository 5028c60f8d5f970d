// Tests of the slabs: slot layout, reuse, growth over many chunks, and classes drawing
// from them.
#include "platform/slab.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/bytes.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace platform {
namespace {

TEST(Slab, SlotsAreAlignedApartAndReusedFirst) {
  Slab s(200);
  EXPECT_EQ(s.SlotSize(), 256u);
  // More slots than a chunk holds: every slot is aligned, and none overlaps another.
  std::vector<unsigned char*> slots;
  for (int i = 0; i < 20000; i++) {
    auto* p = static_cast<unsigned char*>(s.Allocate());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    std::memset(p, i & 0xff, 200);
    slots.push_back(p);
  }
  std::set<unsigned char*> sorted(slots.begin(), slots.end());
  ASSERT_EQ(sorted.size(), slots.size());
  unsigned char* prev = nullptr;
  for (unsigned char* p : sorted) {
    if (prev) {
      EXPECT_GE(p - prev, 256);
    }
    prev = p;
  }
  for (size_t i = 0; i < slots.size(); i++) {
    ASSERT_EQ(slots[i][0], i & 0xff);
    ASSERT_EQ(slots[i][199], i & 0xff);
  }
  // A freed slot is handed out again before any new one.
  s.Free(slots[7]);
  s.Free(slots[3]);
  EXPECT_EQ(s.Allocate(), slots[3]);
  EXPECT_EQ(s.Allocate(), slots[7]);
  for (unsigned char* p : slots) s.Free(p);
  s.Free(nullptr);
}

TEST(Slab, SlotsLargerThanARun) {
  Slab s(100 << 10);
  std::vector<char*> slots;
  for (int i = 0; i < 40; i++) {  // 4 MB: over two chunks
    auto* p = static_cast<char*>(s.Allocate());
    std::memset(p, i, 100 << 10);
    slots.push_back(p);
  }
  for (size_t i = 0; i < slots.size(); i++) {
    EXPECT_EQ(slots[i][0], char(i));
    EXPECT_EQ(slots[i][(100 << 10) - 1], char(i));
  }
  for (char* p : slots) s.Free(p);
}

TEST(Slab, BlockSizedBuffers) {
  // Every size of the range gets a buffer that holds it and that no other live buffer
  // shares; at most 1/16 is added, at the range's ends too.
  EXPECT_FALSE(IsSlabBuffer(kSlabBufferMin - 1));
  EXPECT_FALSE(IsSlabBuffer(kSlabBufferMax + 1));
  std::vector<std::pair<unsigned char*, size_t>> live;
  for (size_t n = kSlabBufferMin; n <= kSlabBufferMax; n += 97) {
    for (size_t m : {n, n + 1, size_t(4097), size_t(8192), size_t(8193), size_t(16389), kSlabBufferMax}) {
      if (!IsSlabBuffer(m)) continue;
      auto* p = static_cast<unsigned char*>(AllocateSlabBuffer(m));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
      std::memset(p, int(live.size() & 0xff), m);
      live.emplace_back(p, m);
    }
  }
  for (size_t i = 0; i < live.size(); i++) {
    auto [p, m] = live[i];
    ASSERT_EQ(p[0], i & 0xff) << m;
    ASSERT_EQ(p[m - 1], i & 0xff) << m;
  }
  for (auto [p, m] : live) FreeSlabBuffer(p, m);
}

TEST(Slab, BytesGrowThroughBlockSizes) {
  Bytes b;
  for (size_t i = 0; i < 200000; i++) b.push_back(uint8_t(i * 7));
  for (size_t i = 0; i < b.size(); i++) ASSERT_EQ(b[i], uint8_t(i * 7)) << i;
  Bytes moved = std::move(b);
  moved.resize(9000);
  moved.shrink_to_fit();
  for (size_t i = 0; i < moved.size(); i++) ASSERT_EQ(moved[i], uint8_t(i * 7)) << i;
}

#ifdef __linux__
// Whether every page of [p, p + n) is in memory (all) or none is (!all).
bool resident(const void* p, size_t n, bool all) {
  const size_t page = SlabPageSize();
  const auto from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const auto to = reinterpret_cast<uintptr_t>(p) + n;
  std::vector<unsigned char> v((to - from + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(from), to - from, v.data()) != 0) return false;
  for (unsigned char c : v) {
    if (bool(c & 1) != all) return false;
  }
  return true;
}
#endif

TEST(Slab, TrimGivesFreePagesBackAndKeepsWhatIsInUse) {
  // 12 KiB slots: a slot's pages are shared with its neighbours, so only the pages of runs
  // of free slots can go; every third slot stays in use.
  Slab s(12 << 10);
  constexpr size_t n = 300;
  std::vector<unsigned char*> slots;
  for (size_t i = 0; i < n; i++) {
    auto* p = static_cast<unsigned char*>(s.Allocate());
    std::memset(p, int(i & 0xff), s.SlotSize());
    slots.push_back(p);
  }
  for (size_t i = 0; i < n; i++) {
    if (i % 3 != 0) s.Free(slots[i]);
  }
  const size_t given = s.Trim();
  EXPECT_GT(given, 0u);
  EXPECT_EQ(given % SlabPageSize(), 0u);
  EXPECT_LE(given, (n - n / 3) * s.SlotSize());
  for (size_t i = 0; i < n; i += 3) {
    ASSERT_EQ(slots[i][0], i & 0xff) << i;
    ASSERT_EQ(slots[i][s.SlotSize() - 1], i & 0xff) << i;
#ifdef __linux__
    ASSERT_TRUE(resident(slots[i], s.SlotSize(), true)) << i;
#endif
  }
#ifdef __linux__
  // The middle of a run of two free slots (a page or more) has gone.
  for (size_t i = 1; i + 1 < n; i += 3) {
    const auto end = reinterpret_cast<uintptr_t>(slots[i + 1]) + s.SlotSize();
    if (reinterpret_cast<uintptr_t>(slots[i]) + s.SlotSize() != reinterpret_cast<uintptr_t>(slots[i + 1])) continue;
    const size_t page = SlabPageSize();
    const uintptr_t from = (reinterpret_cast<uintptr_t>(slots[i]) + page - 1) & ~(page - 1);
    EXPECT_TRUE(resident(reinterpret_cast<void*>(from), (end & ~(page - 1)) - from, false)) << i;
  }
#endif
  // Trimmed slots are handed out again before new ones, and take what is written.
  std::set<unsigned char*> freed;
  for (size_t i = 0; i < n; i++) {
    if (i % 3 != 0) freed.insert(slots[i]);
  }
  for (size_t k = 0; k < freed.size(); k++) {
    auto* p = static_cast<unsigned char*>(s.Allocate());
    ASSERT_EQ(freed.count(p), 1u);
    std::memset(p, 0x5a, s.SlotSize());
    ASSERT_EQ(p[s.SlotSize() / 2], 0x5a);
  }
  // A slab with nothing free has nothing to give.
  EXPECT_EQ(s.Trim(), 0u);
}

TEST(Slab, TrimSlabsReachesTheBufferSlabs) {
#if PLATFORM_SLABS_OFF
  GTEST_SKIP() << "slab buffers come from the ordinary heap under AddressSanitizer";
#else
  constexpr size_t size = 48 << 10;  // a class no other test here uses
  std::vector<void*> bufs;
  for (int i = 0; i < 64; i++) {
    bufs.push_back(AllocateSlabBuffer(size));
    std::memset(bufs.back(), 1, size);
  }
  for (void* b : bufs) FreeSlabBuffer(b, size);
  EXPECT_GE(TrimSlabs(), 32 * size);
  void* again = AllocateSlabBuffer(size);
  std::memset(again, 2, size);
  FreeSlabBuffer(again, size);
#endif
}

struct base {
  virtual ~base() = default;
  uint64_t a = 1;
};
struct pooled : base, SlabAllocated<pooled> {
  uint64_t b[20] = {};
};
struct bigger : pooled {
  uint64_t c[100] = {};
};

TEST(Slab, ClassesDrawFromTheirSlab) {
  auto one = std::make_unique<pooled>();
  one->b[19] = 7;
  std::unique_ptr<base> other = std::make_unique<bigger>();  // a larger class: the heap
  static_cast<bigger*>(other.get())->c[99] = 9;
  pooled* first = one.get();
  one.reset();
  auto again = std::make_unique<pooled>();
#if PLATFORM_SLABS_OFF
  (void)first;  // the ordinary heap, so that misuse is reported
#else
  EXPECT_EQ(again.get(), first);  // the slot given back is the next one handed out
  EXPECT_EQ(reinterpret_cast<uintptr_t>(again.get()) % 64, 0u);
#endif
  EXPECT_EQ(again->a, 1u);
  EXPECT_EQ(again->b[19], 0u);
  other.reset();
}

}  // namespace
}  // namespace platform

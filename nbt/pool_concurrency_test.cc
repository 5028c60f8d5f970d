// The buffer pool behind MarshalEncoding is shared by every thread that encodes: concurrent
// encodings must each get their own buffer and their own exact bytes. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "nbt/decoder.h"
#include "nbt/encoder.h"

namespace nbt {
namespace {

TEST(BufferPool, BuffersComeBackEmpty) {
  auto b = detail::takeBuffer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), 0u);
  EXPECT_GE(b->capacity(), Buffer::initialCapacity);
  ASSERT_FALSE(b->Write(reinterpret_cast<const uint8_t*>("abc"), 3));
  detail::returnBuffer(std::move(b));
  auto again = detail::takeBuffer();
  EXPECT_EQ(again->size(), 0u);
  detail::returnBuffer(std::move(again));
}

TEST(BufferPool, ConcurrentMarshalEncoding) {
  constexpr int threads = 8, rounds = 300;
  std::vector<std::thread> ts;
  std::vector<int> bad(threads, 0);
  for (int t = 0; t < threads; t++) {
    ts.emplace_back([t, &bad] {
      for (int i = 0; i < rounds; i++) {
        // Sizes vary so that buffers of different capacities circulate.
        Compound c;
        c.set("thread", int32_t{t});
        c.set("round", int32_t{i});
        c.set("pad", std::string(static_cast<size_t>((t * 37 + i) % 500), 'x'));
        auto [bytes, err] = MarshalEncoding(c);
        Compound back;
        if (err || UnmarshalEncoding(bytes, back) || !(back == c)) bad[t]++;
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < threads; t++) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace nbt

// Real data: NBT files and level.dat payloads written by the game decode (to the same tree
// on the heap and in an arena), re-encode to the same length and decode again to an equal
// tree. Reads the outside fixture folder; skips when it is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory_resource>

#include "nbt/decoder.h"
#include "nbt/encoder.h"

namespace nbt {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every NBT payload of the fixture folder: the files under nbt/, and each world's level.dat
// after its 8-byte header.
std::vector<std::pair<std::string, std::string>> samples() {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path root(TS_FIXTURES);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "nbt", ec)) {
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), readFile(e.path()));
  }
  for (const auto& e : fs::directory_iterator(root / "worlds", ec)) {
    fs::path ld = e.path() / "level.dat";
    if (!fs::is_regular_file(ld)) continue;
    std::string bytes = readFile(ld);
    if (bytes.size() < 8) continue;
    out.emplace_back(e.path().filename().string() + "/level.dat", bytes.substr(8));
  }
  return out;
}

TEST(RealData, DecodeReencodeDecode) {
  auto all = samples();
  if (all.empty()) GTEST_SKIP() << "no fixtures under " << TS_FIXTURES << " (nbt/, worlds/*/level.dat)";
  for (const auto& [name, bytes] : all) {
    SCOPED_TRACE(name);
    Compound first;
    platform::Error err = UnmarshalEncoding(bytes, first);
    ASSERT_FALSE(err) << err.message();
    EXPECT_FALSE(first.empty());
    std::pmr::monotonic_buffer_resource arena;
    Compound inArena{Allocator(&arena)};
    ASSERT_FALSE(UnmarshalEncoding(bytes, inArena));
    EXPECT_EQ(inArena, first);
    auto [out, err2] = MarshalEncoding(first);
    ASSERT_FALSE(err2) << err2.message();
    EXPECT_EQ(out.size(), bytes.size());
    Compound second;
    ASSERT_FALSE(UnmarshalEncoding(out, second));
    EXPECT_EQ(first, second);
  }
}

}  // namespace
}  // namespace nbt

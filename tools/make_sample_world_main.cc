// tools/make_sample_world_main.cc — the make_sample_world command:
// `make_sample_world <world-folder> <tiles-folder>` creates the sample world (refusing a
// folder that already holds a world) and writes the sample picture's tiles and manifest,
// then prints where they are and the tilestamp command that stamps them.
//
// Exit status: 0 on success; 1 when something cannot be made (one line on standard
// error); 2 for wrong usage.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/sample_world.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sample_world <world-folder> <tiles-folder>\n");
    return 2;
  }
  // Absolute paths, so that the manifest works from any working folder.
  std::error_code ec;
  std::string worldDir = std::filesystem::absolute(argv[1], ec).lexically_normal().string();
  std::string tilesDir = std::filesystem::absolute(argv[2], ec).lexically_normal().string();
  if (platform::Error err = tools::MakeSampleWorld(worldDir)) {
    std::fprintf(stderr, "make_sample_world: %s\n", err.message().c_str());
    return 1;
  }
  auto [manifest, err] = tools::MakeSampleTiles(tilesDir);
  if (err) {
    std::fprintf(stderr, "make_sample_world: %s\n", err.message().c_str());
    return 1;
  }
  std::cout << "world:    " << worldDir << " (\"" << tools::kSampleWorldName << "\", template map record "
            << tools::kSampleTemplateKey << ")\n"
            << "tiles:    " << tools::kSampleColumns * tools::kSampleRows << " tiles, " << tools::kSampleColumns
            << " across and " << tools::kSampleRows << " down\n"
            << "manifest: " << manifest << "\n";
  return 0;
}

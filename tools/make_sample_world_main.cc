// tools/make_sample_world_main.cc — the make_sample_world command:
//   make_sample_world <world-folder> <tiles-folder>
//   make_sample_world <world-folder> --picture <file.png>
// creates the sample world (refusing a folder that already holds a world) and then either
// writes the sample picture's tiles and manifest, or the sample picture as a PNG file for
// tilestamp-tiles; then prints where they are.
//
// Exit status: 0 on success; 1 when something cannot be made (one line on standard
// error); 2 for wrong usage.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/image.h"
#include "tools/sample_world.h"

int main(int argc, char** argv) {
  bool picture = argc == 4 && std::string(argv[2]) == "--picture";
  if (argc != 3 && !picture) {
    std::fprintf(stderr,
                 "usage: make_sample_world <world-folder> <tiles-folder>\n"
                 "       make_sample_world <world-folder> --picture <file.png>\n");
    return 2;
  }
  // Absolute paths, so that the manifest works from any working folder.
  std::error_code ec;
  std::string worldDir = std::filesystem::absolute(argv[1], ec).lexically_normal().string();
  std::string second = std::filesystem::absolute(argv[picture ? 3 : 2], ec).lexically_normal().string();
  if (platform::Error err = tools::MakeSampleWorld(worldDir)) {
    std::fprintf(stderr, "make_sample_world: %s\n", err.message().c_str());
    return 1;
  }
  std::cout << "world:    " << worldDir << " (\"" << tools::kSampleWorldName << "\", template map record "
            << tools::kSampleTemplateKey << ")\n";
  if (picture) {
    tools::Image img = tools::SamplePicture();
    if (platform::Error err = tools::WritePng(second, img)) {
      std::fprintf(stderr, "make_sample_world: %s\n", err.message().c_str());
      return 1;
    }
    std::cout << "picture:  " << second << " (" << img.width << " x " << img.height << " pixels)\n";
    return 0;
  }
  auto [manifest, err] = tools::MakeSampleTiles(second);
  if (err) {
    std::fprintf(stderr, "make_sample_world: %s\n", err.message().c_str());
    return 1;
  }
  std::cout << "tiles:    " << tools::kSampleColumns * tools::kSampleRows << " tiles, " << tools::kSampleColumns
            << " across and " << tools::kSampleRows << " down\n"
            << "manifest: " << manifest << "\n";
  return 0;
}

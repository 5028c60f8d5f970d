// tools/tiles_main.cc — the tilestamp-tiles command (see tools/tiles.h).
//
// Exit status: 0 when the tiles, manifest and preview are written; 1 with one line on
// standard error otherwise. Progress goes to standard error when it is a terminal.
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/tiles.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto [opts, err] = tools::ParseTilesArgs(args);
  bool tty = isatty(2);
  if (!err) {
    tools::Progress progress;
    if (tty) {
      progress = [](int done, int total) {
        std::fprintf(stderr, "\rwriting tiles %d/%d", done, total);
        if (done == total) std::fprintf(stderr, "\r\033[K");
      };
      std::fprintf(stderr, "reading and fitting the picture...");
    }
    err = tools::MakeTiles(opts, std::cout, progress);
  }
  if (err) {
    // On a terminal the error replaces the progress line.
    std::fprintf(stderr, "%stilestamp-tiles: %s\n", tty ? "\r\033[K" : "", err.message().c_str());
    return 1;
  }
  return 0;
}

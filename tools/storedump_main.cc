// tools/storedump_main.cc — the storedump command: `storedump <store-folder>` lists the
// store's live keys on standard output (see storedump.h for the line format).
//
// Exit status: 0 when the whole listing was written; 1 when the store cannot be opened or
// read (one line on standard error); 2 for wrong usage.
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/storedump.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: storedump <store-folder>\n");
    return 2;
  }
  std::ios::sync_with_stdio(false);
  if (platform::Error err = tools::DumpStore(argv[1], std::cout)) {
    // One line whatever the error says, so that scripts can read it as one.
    std::string text = "storedump: " + err.message();
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::cout.flush();
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  return 0;
}

// tools/inspect_main.cc — the tilestamp-inspect command (see tools/inspect.h).
#include <iostream>
#include <string>
#include <vector>

#include "tools/inspect.h"

// Passes the arguments after the program name to Inspect, and exits 1 if standard output could not
// be written.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tools::Inspect(args, std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? status : 1;
}

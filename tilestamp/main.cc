// tilestamp/main.cc — the tilestamp executable: hands the command line to the run and
// prints to standard output.
#include <iostream>
#include <string>
#include <vector>

#include "tilestamp/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = tilestamp::Run(args, tilestamp::openWorldNotBuilt, std::cout);
  std::cout.flush();
  return status;
}

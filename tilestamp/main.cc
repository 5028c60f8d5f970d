// tilestamp/main.cc — the tilestamp executable: runs the tool on a Bedrock world folder
// and prints to standard output.
#include <iostream>
#include <string>
#include <vector>

#include "tilestamp/bedrock.h"
#include "tilestamp/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = tilestamp::Run(args, tilestamp::OpenBedrockWorld, std::cout);
  std::cout.flush();
  return status;
}

// tilestamp/main.cc — the tilestamp executable: runs the tool on a Bedrock world folder
// and prints to standard output (the same bytes on every system: lines end in "\n").
#include <iostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tilestamp/bedrock.h"
#include "tilestamp/run.h"

int main(int argc, char** argv) {
  platform::RawStdout();
  std::vector<std::string> args = platform::Args(argc, argv);
  int status = tilestamp::Run(args, tilestamp::OpenBedrockWorld, std::cout);
  std::cout.flush();
  return status;
}

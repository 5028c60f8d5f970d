// tilestamp/bedrock.h — the run's world backed by a real Bedrock world folder.
//
// `OpenBedrockWorld` is the `WorldOpener` of the tilestamp program: it opens the folder
// with an empty `world::Config` (the default logger, the store's defaults with 16 KiB
// blocks) and no encryption key, and hands the run the world store's Get and Put and the
// world's CloseWorld.
//
// Example:
//   return tilestamp::Run(args, tilestamp::OpenBedrockWorld, std::cout);
#pragma once

#include <memory>
#include <string>

#include "platform/error.h"
#include "tilestamp/run.h"

namespace tilestamp {

// Opens the world folder dir. Fails with world::Config::Open's errors ("open db: leveldb:
// ..." when another program holds the world, ...), holding nothing open.
platform::Result<std::unique_ptr<World>> OpenBedrockWorld(const std::string& dir);

}  // namespace tilestamp

// tilestamp/bedrock.cc — the run's World over world::BedrockWorld.
#include "tilestamp/bedrock.h"

#include "world/world.h"

namespace tilestamp {
namespace {

// Forwards reads and writes straight to the store inside the world, but closes through the world
// itself rather than through its store.
class bedrockWorld final : public World {
 public:
  explicit bedrockWorld(std::unique_ptr<world::BedrockWorld> w) : w_(std::move(w)) {}
  platform::Result<std::string> Get(std::string_view key) override { return w_->LevelDB->Get(key); }
  platform::Error Put(std::string_view key, std::string_view value) override { return w_->LevelDB->Put(key, value); }
  platform::Error CloseWorld() override { return w_->CloseWorld(); }

 private:
  std::unique_ptr<world::BedrockWorld> w_;
};

}  // namespace

platform::Result<std::unique_ptr<World>> OpenBedrockWorld(const std::string& dir) {
  auto [w, err] = world::Config{}.Open(dir, "");
  // The caller gets a null world with the open's error unchanged, so it must check the error
  // before using the pointer.
  if (err) return {nullptr, err};
  // The unique_ptr cannot be copied, so the move hands sole ownership to the adapter.
  return {std::make_unique<bedrockWorld>(std::move(w)), {}};
}

}  // namespace tilestamp

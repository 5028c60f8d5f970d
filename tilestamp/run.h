// tilestamp/run.h — the tool's run: command line, manifest, template, one map record per
// row, the player's items, and the world closed on every way out.
//
// The run talks to the world through `World` (the store's Get and Put, and CloseWorld), and
// gets one from a `WorldOpener`, so that the whole run can be driven over an in-memory
// world. Everything it reports goes to `out`, one line per event; it never fails with an
// exit status other than 0.
//
// Example:
//   int main(int argc, char** argv) {
//     std::vector<std::string> args(argv + 1, argv + argc);
//     return tilestamp::Run(args, tilestamp::OpenBedrockWorld, std::cout);
//   }
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tilestamp {

// An open world, as the run uses it.
class World {
 public:
  virtual ~World() = default;
  // The value stored under key. A missing key reads as an empty value and no error.
  virtual platform::Result<std::string> Get(std::string_view key) = 0;
  // Stores value under key.
  [[nodiscard]] virtual platform::Error Put(std::string_view key, std::string_view value) = 0;
  // Writes the world's settings back and closes its store, also when the writes fail.
  // Returns the first error. Called exactly once.
  [[nodiscard]] virtual platform::Error CloseWorld() = 0;
};

// Opens the world folder `dir` with an empty configuration and no encryption key. Returns a
// world, or an error (whose text follows "open:" on the output) and no world.
using WorldOpener = std::function<platform::Result<std::unique_ptr<World>>(const std::string& dir)>;

// What a world without a local player record (`~local_player` absent or empty) is told,
// after "decode player:" — instead of the decoder's "unexpected buffer end", which reads
// like damage. A world a server ran keeps its players under other keys; the game writes
// the local player the first time the world is played in single player.
extern const platform::Error ErrNoLocalPlayer;

// The usage line printed for fewer than three arguments.
inline constexpr std::string_view kUsage = "usage: tilestamp <world> <templateKey> <manifest.json> [--box]";

// Runs the tool over `args` (the command-line arguments after the program name):
// <world> <templateKey> <manifest.json> [--box | --rec]. Only the fourth argument is looked
// at for a flag, matched exactly. Reads the manifest, opens the world with `open`, loads and
// checks the template, decodes the player record "~local_player" (absent or empty:
// "decode player: " + ErrNoLocalPlayer, before any record is written), writes one map record
// per usable row, places the items (loose, in shulker boxes with --box, not at all with
// --rec), stores the player record again and prints "done <stored>/<rows>". Each failure
// prints its line and ends the run (a bad tile or a refused Put skips only its row; items
// that find no free slot print "inventory full, maps remaining skipped" or "inventory
// full, boxes remaining skipped"). Once the world is open it is closed on every way out;
// "done" comes after that close (which makes the store's writes durable), and when
// CloseWorld fails, "close world: <error>" comes instead of it, or after the line that
// ended the run early.
// Returns the exit status, always 0.
int Run(const std::vector<std::string>& args, const WorldOpener& open, std::ostream& out);

}  // namespace tilestamp

// studio/server.h — tilestamp-studio's web server: the page and the JSON API through which
// the page reads worlds and starts jobs.
//
// The server listens on 127.0.0.1 only. Every /api request must carry the studio's token
// (header X-Tilestamp-Token, or for GET requests a `token` query parameter), and every
// request a Host header naming 127.0.0.1:<port> or localhost:<port>; otherwise 403. No
// CORS headers are sent, writes are POST requests only, and uploads are capped at 64 MiB
// (413). The API (documented in README.md):
//
//   GET  /api/worlds                          the worlds found
//   GET  /api/worlds/<id>                     maps, inventory, backups of one world
//   GET  /api/worlds/<id>/maps/<mapId>.png    a map's colours, 128 × 128
//   GET  /api/worlds/<id>/icon.jpeg           the world's icon
//   POST /api/preview                         the canvas the maps would hold, as PNG
//   POST /api/worlds/<id>/stamp               202 {"job"}: backup, stamp, verify
//   POST /api/worlds/<id>/restore             202 {"job"}: backup, then restore a backup
//   GET  /api/jobs/<job>                      a job's state
//   GET  /api/jobs/<job>/events               the same as server-sent events
//   POST /api/quit                            stops the studio
//
// Example:
//   studio::Studio s({.worldFolders = {"/home/me/worlds"}, .backups = "/home/me/backups"});
//   if (auto err = s.Start()) ...;
//   std::cout << s.Url() << "\n";
//   s.quit().Wait();     // POST /api/quit (or close it on Ctrl+C)
//   s.Stop();            // stops serving, waits for running jobs
//
// Threads: requests are served on a pool of threads; each job runs on a thread of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/chan.h"
#include "platform/error.h"

namespace studio {

// The largest request body read.
inline constexpr size_t kMaxUpload = size_t(64) << 20;

struct StudioOptions {
  std::vector<std::string> worldFolders;  // searched for worlds
  std::string backups;                    // the backups root
  int port = 0;                           // 0: a free port
  std::string token;                      // "" : a fresh random one
  std::string workDir;                    // "" : a folder under the system's temporary folder
};

class Studio {
 public:
  explicit Studio(StudioOptions o);
  ~Studio();  // Stop()
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  // Binds 127.0.0.1 on the port and starts serving. Fails with "studio: ..." when the port
  // cannot be bound or no token can be made.
  [[nodiscard]] platform::Error Start();
  int port() const { return port_; }
  const std::string& token() const { return opts_.token; }
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string Url() const;
  // Closed when the page asks the studio to quit.
  platform::Signal& quit() { return quit_; }
  // Stops serving (ending open event streams) and waits for every running job to finish.
  void Stop();

 private:
  struct Impl;
  StudioOptions opts_;
  int port_ = 0;
  platform::Signal quit_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace studio

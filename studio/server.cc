// studio/server.cc — the studio's routes, its checks on every request, and its jobs' threads
// (see server.h).
#include "studio/server.h"

#include <httplib.h>

#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/random.h"
#include "studio/assets.h"
#include "studio/backup.h"
#include "studio/jobs.h"
#include "studio/paths.h"
#include "studio/stamp.h"
#include "studio/worlds.h"
#include "tools/image.h"
#include "tools/tiles.h"

namespace studio {

namespace {

using json = nlohmann::json;

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, which matters because
// world names, folders and job lines all pass through here. The -1 keeps the text on one line, and
// the event stream relies on that: its "data:" field ends at a newline.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void sendJson(httplib::Response& res, int status, const json& j) {
  res.status = status;
  res.set_content(dump(j), "application/json");
}

// The body set here is also what makes the server's error handler leave the answer alone, so a
// route's own message reaches the page.
void sendError(httplib::Response& res, int status, const std::string& message) {
  sendJson(res, status, json{{"error", message}});
}

// The whole text must be one decimal number: "12x" stops at the x and fails, as does a number too
// large for 64 bits. "12x" still writes 12 to *v, so use *v only after true.
bool parseId(std::string_view s, int64_t* v) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
  return ec == std::errc() && end == s.data() + s.size();
}

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
  // The loop below indexes both texts with one counter, so it needs equal lengths.
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  // Each pair of bytes adds its differing bits to d and nothing leaves the loop early. 'a' against
  // 'c' gives 0x61 ^ 0x63 = 2, and d can't return to 0 after that.
  for (size_t i = 0; i < a.size(); i++) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

const char* stateName(JobState s) {
  switch (s) {
    case JobState::Running: return "running";
    case JobState::Done: return "done";
    case JobState::Failed: return "failed";
  }
  // Reached only by a value outside the enum; a state added to JobState needs its own case, or the
  // page would show it as failed.
  return "failed";
}

json jobJson(const JobSnapshot& s) {
  json maps = json::array();
  // Map ids go out as strings because they are 64-bit, and a JavaScript number is exact only up to
  // 2^53.
  for (int64_t id : s.maps) maps.push_back(std::to_string(id));
  return json{{"id", s.id},       {"world", s.world}, {"state", stateName(s.state)},
              {"lines", s.lines}, {"done", s.done},   {"total", s.total},
              {"maps", maps},     {"backup", s.backup ? json(*s.backup) : json(nullptr)}};
}

json itemJson(const InventoryItem& it) {
  json j{{"slot", it.slot}, {"name", it.name}, {"title", it.title},
         {"mapId", it.mapId ? json(std::to_string(*it.mapId)) : json(nullptr)}};
  // An empty shulker box still gets an "items" array, so the page can tell it from an item that
  // holds nothing by nature.
  if (!it.items.empty() || it.name.ends_with("shulker_box")) {
    json items = json::array();
    // Boxes inside boxes are followed to whatever depth the inventory has.
    for (const InventoryItem& sub : it.items) items.push_back(itemJson(sub));
    j["items"] = items;
  }
  return j;
}

json backupsJson(const std::vector<BackupInfo>& bs) {
  json out = json::array();
  // The backup's path is left out; the page names a backup by id alone, and restore looks that id
  // up again.
  for (const BackupInfo& b : bs) out.push_back({{"id", b.id}, {"created", b.created}, {"bytes", b.bytes}});
  return out;
}

// The fallback stands in only for an absent field. A field sent empty comes back as "", so callers
// that want a default for that case handle it themselves, as stamp does with the name.
std::string formValue(const httplib::Request& req, const std::string& name, const std::string& fallback) {
  return req.has_file(name) ? req.get_file_value(name).content : fallback;
}

// "true" or "false"; anything else fails.
bool parseBool(const std::string& s, bool* v) {
  // The comma expression stores the value and then returns true; on any other text *v keeps what
  // it had.
  if (s == "true") return *v = true, true;
  if (s == "false") return *v = false, true;
  return false;
}

constexpr const char* kCloseTheGame = "this world is open in the game: close the game first";
constexpr const char* kNoPlayer = "this world has no local player: open it in the game once, then try again";

}  // namespace

// Holds all that needs httplib or threads, so server.h stays free of both. It refers back to its
// Studio for options, port and the quit signal; Studio can't be copied, so that reference stays
// good.
struct Studio::Impl {
  Studio& studio;
  httplib::Server svr;
  std::thread serving;
  Jobs jobs;
  std::mutex mu;  // guards worlds and threads
  std::map<std::string, WorldInfo> worlds;  // by id: those found so far
  std::vector<std::thread> threads;         // the jobs' threads
  // Closed by Stop to end open event streams; quit_ in Studio is the other direction, a request
  // from the page to whoever runs the studio.
  platform::Signal stopping;
  // Lets Stop be called twice, by the owner and again by the destructor.
  bool stopped = false;

  explicit Impl(Studio& s) : studio(s) {}

  std::vector<WorldInfo> scan() {
    // The search runs before the lock is taken, so a slow disk does not hold up requests that only
    // need the map. Entries are added or refreshed here but not removed, which is why world()
    // checks that a remembered one still exists.
    std::vector<WorldInfo> found = FindWorlds(studio.opts_.worldFolders);
    std::lock_guard<std::mutex> l(mu);
    for (const WorldInfo& w : found) worlds[w.id] = w;
    return found;
  }

  // The id from the address is only compared with ids of worlds found by scanning; it is not
  // turned into a path. The result is a copy, usable after the lock is gone.
  std::optional<WorldInfo> world(const std::string& id) {
    {
      // This lock must end with its block: scan() takes the same mutex, which is not recursive, so
      // holding it there would deadlock.
      std::lock_guard<std::mutex> l(mu);
      if (auto it = worlds.find(id); it != worlds.end()) {
        // A remembered world whose db can't be found any more falls through to a new scan, as does
        // an id not seen yet.
        if (auto [info, err] = platform::Stat(JoinPath(it->second.dir, "db")); !err) return it->second;
      }
    }
    for (const WorldInfo& w : scan()) {
      if (w.id == id) return w;
    }
    return std::nullopt;
  }

  std::string backupFolder(const std::string& worldId) { return BackupFolderOf(studio.opts_.backups, worldId); }

  // Work runs after the request has been answered, so it must own everything it uses. It must also
  // call Finish on every path, or the job would be shown as running for good.
  void startJob(const std::shared_ptr<Job>& job, std::function<void(Job&)> work) {
    std::lock_guard<std::mutex> l(mu);
    // The thread uses this Impl and its jobs, so it must end before Impl does; Stop joins every
    // thread kept in the list.
    threads.emplace_back([this, job, work = std::move(work)] {
      work(*job);
      jobs.Release(job);
    });
  }

  // ---- the checks every request passes first ----

  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    std::string port = std::to_string(studio.port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      sendError(res, 403, "this address is served only as 127.0.0.1:" + port + " or localhost:" + port);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The page and its assets load on the Host check alone; the token guards the paths that read
    // or change worlds.
    if (req.path.starts_with("/api/") || req.path == "/api") {
      std::string token = req.get_header_value("X-Tilestamp-Token");
      // Images and EventSource in a browser can't send a header of their own, so GET may carry the
      // token in the query. A POST must use the header, which a plain HTML form can't set.
      if (token.empty() && req.method == "GET") token = req.get_param_value("token");
      // Start makes a token before serving begins if none was given, so a request without one
      // can't match.
      if (!sameSecret(token, studio.opts_.token)) {
        sendError(res, 403, "a valid token is needed: open the address the studio printed");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // The token travels in the page's address: no page here may pass it on.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    // Worlds and jobs change between requests, so the browser must ask again each time.
    res.set_header("Cache-Control", "no-store");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // ---- routes ----

  void routes() {
    // This runs before any route is matched, so a route added below is covered without doing
    // anything itself.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // httplib calls this for every error status, including those set by sendError; a body
      // already there is kept.
      if (!res.body.empty()) return;
      if (res.status == 413) {
        // kMaxUpload is 64 << 20, so the shift gives 64 in the message.
        sendError(res, 413, platform::Sprintf("uploads are limited to %d MiB", int(kMaxUpload >> 20)));
      } else if (res.status == 404) {
        sendError(res, 404, "not found");
      } else {
        sendError(res, res.status, platform::Sprintf("request refused (%d)", res.status));
      }
    });

    svr.Get("/", [](const httplib::Request&, httplib::Response& res) { serveAsset("index.html", res); });
    // Routes are tried in the order they are added, and "api/worlds" fits the character class;
    // without the lookahead this one would swallow the GET routes of the API below.
    svr.Get(R"(/((?!api/)[A-Za-z0-9_./-]+))", [](const httplib::Request& req, httplib::Response& res) {
      serveAsset(req.matches[1].str(), res);
    });

    svr.Get("/api/worlds", [this](const httplib::Request&, httplib::Response& res) { listWorlds(res); });
    // [^/]+ takes exactly one segment and the whole path must match, so the longer map and icon
    // addresses go to their own routes.
    svr.Get(R"(/api/worlds/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      worldPage(req.matches[1].str(), res);
    });
    svr.Get(R"(/api/worlds/([^/]+)/maps/([^/]+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
      mapPng(req.matches[1].str(), req.matches[2].str(), res);
    });
    svr.Get(R"(/api/worlds/([^/]+)/icon\.jpeg)", [this](const httplib::Request& req, httplib::Response& res) {
      icon(req.matches[1].str(), res);
    });
    svr.Post("/api/preview", [](const httplib::Request& req, httplib::Response& res) { preview(req, res); });
    svr.Post(R"(/api/worlds/([^/]+)/stamp)", [this](const httplib::Request& req, httplib::Response& res) {
      stamp(req.matches[1].str(), req, res);
    });
    svr.Post(R"(/api/worlds/([^/]+)/restore)", [this](const httplib::Request& req, httplib::Response& res) {
      restore(req.matches[1].str(), req, res);
    });
    svr.Get(R"(/api/jobs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto job = jobs.Find(req.matches[1].str());
      if (!job) return sendError(res, 404, "no such job");
      sendJson(res, 200, jobJson(job->Snapshot()));
    });
    svr.Get(R"(/api/jobs/([^/]+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
      events(req.matches[1].str(), res);
    });
    svr.Post("/api/quit", [this](const httplib::Request&, httplib::Response& res) {
      sendJson(res, 200, json{{"quitting", true}});
      // Only the signal is closed here. Calling Stop from a handler would hang: it joins the
      // serving thread, which in turn waits for this handler to return.
      studio.quit_.Close();
    });
  }

  static void serveAsset(const std::string& path, httplib::Response& res) {
    const Asset* a = FindAsset(path);
    if (!a) return sendError(res, 404, "not found");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                   "connect-src 'self'; frame-ancestors 'none'");
    res.set_content(std::string(a->data), std::string(a->type).c_str());
  }

  // Scans on every call, so a world created since the last one shows up.
  void listWorlds(httplib::Response& res) {
    json out = json::array();
    for (const WorldInfo& w : scan()) {
      auto running = jobs.RunningOn(w.id);
      // While a job of ours writes to it, the store's lock is ours: the world is busy, not in use.
      bool inUse = !running && WorldInUse(w.dir);
      // Stays null, meaning unknown, when the world is in use, a job is writing to it or the count
      // fails; 0 means a world counted and found without maps.
      json maps = nullptr;
      if (!inUse && !running) {
        if (auto [n, err] = CountMaps(w.dir); !err) maps = n;
      }
      out.push_back({{"id", w.id},
                     {"name", w.name},
                     {"folder", w.dir},
                     {"lastPlayed", w.lastPlayed},
                     {"maps", maps},
                     {"inUse", inUse},
                     {"icon", w.hasIcon},
                     {"job", running ? json(running->id()) : json(nullptr)}});
    }
    sendJson(res, 200, out);
  }

  // A known world is answered with 200 even when its contents can't be read: the fields start out
  // empty and "error" says why, so the page can still show the name and the backups.
  void worldPage(const std::string& id, httplib::Response& res) {
    auto w = world(id);
    if (!w) return sendError(res, 404, "no such world");
    auto running = jobs.RunningOn(w->id);
    bool inUse = !running && WorldInUse(w->dir);
    json out{{"id", w->id},         {"name", w->name},   {"folder", w->dir},
             {"lastPlayed", w->lastPlayed}, {"inUse", inUse}, {"icon", w->hasIcon},
             {"job", running ? json(running->id()) : json(nullptr)},
             {"maps", json::array()}, {"inventory", json::array()}, {"hasPlayer", false}};
    // Listed before the checks on use, so the backups are there even while the game or a job holds
    // the world.
    out["backups"] = backupsJson(ListBackups(backupFolder(w->id)));
    if (inUse) {
      out["error"] = kCloseTheGame;
    } else if (running) {
      out["error"] = "a job is writing to this world; its maps show once it is over";
    } else {
      auto [d, err] = ReadWorldDetails(w->dir);
      if (err) {
        out["error"] = err.message();
      } else {
        json maps = json::array();
        for (const MapInfo& m : d.maps) maps.push_back({{"id", std::to_string(m.id)}, {"painted", m.painted}});
        json inv = json::array();
        for (const InventoryItem& it : d.inventory) inv.push_back(itemJson(it));
        out["maps"] = maps;
        out["inventory"] = inv;
        out["hasPlayer"] = d.hasPlayer;
      }
    }
    sendJson(res, 200, out);
  }

  void mapPng(const std::string& worldId, const std::string& mapId, httplib::Response& res) {
    auto w = world(worldId);
    // Has no value until parseId succeeds below; nothing may read it before that.
    int64_t id;
    if (!w) return sendError(res, 404, "no such world");
    if (!parseId(mapId, &id)) return sendError(res, 404, "no such map");
    if (jobs.RunningOn(w->id)) return sendError(res, 409, "a job is writing to this world: its maps show once it is over");
    if (WorldInUse(w->dir)) return sendError(res, 409, kCloseTheGame);
    // A missing map is a 404 and any other failure to read a 500, so the page can tell an absent
    // map from a damaged world.
    auto [colors, err] = ReadMapColors(w->dir, id);
    if (err.Is(ErrNoSuchMap)) return sendError(res, 404, "no such map");
    if (err) return sendError(res, 500, err.message());
    tools::Image img;
    img.width = img.height = tools::kMapSide;
    // The bytes are copied as they are, so they must fill exactly kMapSide × kMapSide pixels in
    // the layout EncodePng takes.
    img.rgba.assign(colors.begin(), colors.end());
    auto [png, perr] = tools::EncodePng(img);
    if (perr) return sendError(res, 500, perr.message());
    res.set_content(png, "image/png");
  }

  void icon(const std::string& worldId, httplib::Response& res) {
    auto w = world(worldId);
    if (!w) return sendError(res, 404, "no such world");
    auto [data, err] = platform::ReadFile(JoinPath(w->dir, "world_icon.jpeg"));
    // A file over 8 MiB is treated like a missing one.
    if (err || data.size() > (size_t(8) << 20)) return sendError(res, 404, "this world has no icon");
    res.set_content(data, "image/jpeg");
  }

  // The picture, grid and fit of a form; on failure the 400 answer is already set.
  struct PictureForm {
    tools::Image canvas;
    int cols = 0, rows = 0;
  };
  static std::optional<PictureForm> pictureForm(const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data()) {
      sendError(res, 400, "send a multipart form with picture, grid and fit");
      return std::nullopt;
    }
    if (!req.has_file("picture") || req.get_file_value("picture").content.empty()) {
      sendError(res, 400, "no picture in the form");
      return std::nullopt;
    }
    PictureForm f;
    // A missing grid reaches ParseGrid as "" and is left to it to judge; grid has no default of
    // its own.
    if (auto err = tools::ParseGrid(formValue(req, "grid", ""), &f.cols, &f.rows)) {
      sendError(res, 400, err.message());
      return std::nullopt;
    }
    // Leaving fit out means "fit", but sending it empty is refused by ParseFit.
    auto [fit, ferr] = ParseFit(formValue(req, "fit", "fit"));
    if (ferr) {
      sendError(res, 400, ferr.message());
      return std::nullopt;
    }
    auto [canvas, cerr] = Canvas(req.get_file_value("picture").content, f.cols, f.rows, fit);
    if (cerr) {
      sendError(res, 400, cerr.message());
      return std::nullopt;
    }
    f.canvas = std::move(canvas);
    return f;
  }

  static void preview(const httplib::Request& req, httplib::Response& res) {
    // Shares pictureForm with stamp, so the preview is made from the same canvas, with the same
    // limits, as the maps would be.
    auto f = pictureForm(req, res);
    if (!f) return;
    auto [png, err] = tools::EncodePng(f->canvas);
    if (err) return sendError(res, 500, err.message());
    res.set_content(png, "image/png");
  }

  // The checks before a job may write to world w; on failure the answer is set.
  bool writable(const WorldInfo& w, httplib::Response& res) {
    // Must come before WorldInUse: during a job the store is held by this program, and the answer
    // would wrongly tell the user to close the game.
    if (auto running = jobs.RunningOn(w.id)) {
      sendError(res, 409, "a job is already writing to this world: wait until it is over");
      return false;
    }
    if (WorldInUse(w.dir)) {
      sendError(res, 409, kCloseTheGame);
      return false;
    }
    return true;
  }

  // Everything that can be refused is checked before jobs.Start, while a plain error answer is
  // still possible; after that, failures can only be told through the job's lines.
  void stamp(const std::string& worldId, const httplib::Request& req, httplib::Response& res) {
    auto w = world(worldId);
    if (!w) return sendError(res, 404, "no such world");
    if (!writable(*w, res)) return;
    StampOptions o;
    if (!parseBool(formValue(req, "box", "true"), &o.box)) return sendError(res, 400, "box: true or false");
    if (!parseBool(formValue(req, "backup", "true"), &o.backup)) return sendError(res, 400, "backup: true or false");
    o.name = formValue(req, "name", "");
    if (o.name.empty()) o.name = "Map art";
    // Counts UTF-8 bytes, not letters: 100 times "é" already makes 200.
    if (o.name.size() > 200) return sendError(res, 400, "name: at most 200 bytes");
    auto f = pictureForm(req, res);
    if (!f) return;
    auto [d, derr] = ReadWorldDetails(w->dir);
    if (derr) return sendError(res, 409, derr.message());
    // The maps go into the local player's inventory, so without a player the stamp is refused
    // before anything is written.
    if (!d.hasPlayer) return sendError(res, 409, kNoPlayer);

    // This is the check that decides. writable only looked, and another request may have started a
    // job while this one decoded its picture.
    auto [job, busy] = jobs.Start(w->id);
    if (!job) return sendError(res, 409, "a job is already writing to this world: wait until it is over");
    o.worldDir = w->dir;
    o.canvas = std::move(f->canvas);
    o.cols = f->cols;
    o.rows = f->rows;
    o.backupFolder = backupFolder(w->id);
    // A folder per job keeps the tiles of jobs on different worlds apart.
    o.workDir = JoinPath(studio.opts_.workDir, "job-" + job->id());
    startJob(job, [o = std::move(o)](Job& j) {
      // RunStamp writes its files here and does not create the folder itself.
      if (auto err = platform::MkdirAll(o.workDir, 0700)) {
        j.AddLine("work folder: " + err.message());
        j.Finish(false);
        return;
      }
      RunStamp(j, o);
      std::error_code ec;
      // The error code overload keeps a failed removal from throwing out of the thread; Stop
      // removes the parent folder later anyway.
      std::filesystem::remove_all(FsPath(o.workDir), ec);  // the tiles served their purpose
    });
    // 202, since the work has only begun; the page follows it under this id.
    sendJson(res, 202, json{{"job", job->id()}});
  }

  void restore(const std::string& worldId, const httplib::Request& req, httplib::Response& res) {
    auto w = world(worldId);
    if (!w) return sendError(res, 404, "no such world");
    // Malformed JSON gives a discarded value instead of an exception; it is not an object, so the
    // next check answers 400.
    json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object() || !body.contains("backup") || !body["backup"].is_string()) {
      return sendError(res, 400, "send {\"backup\": \"<backup id>\"}");
    }
    std::string backupId = body["backup"].get<std::string>();
    std::optional<BackupInfo> from;
    // The id sent is only compared with the backups listed for this world, so the path restored
    // from comes from the listing and not from the request.
    for (BackupInfo& b : ListBackups(backupFolder(w->id))) {
      if (b.id == backupId) from = std::move(b);
    }
    if (!from) return sendError(res, 404, "no such backup");
    if (!writable(*w, res)) return;
    auto [job, busy] = jobs.Start(w->id);
    if (!job) return sendError(res, 409, "a job is already writing to this world: wait until it is over");
    // Copies of the folder names and the backup go into the lambda, because the request's locals
    // are gone when it runs.
    startJob(job, [dir = w->dir, folder = backupFolder(w->id), from = *from](Job& j) { RunRestore(j, dir, folder, from); });
    sendJson(res, 202, json{{"job", job->id()}});
  }

  void events(const std::string& jobId, httplib::Response& res) {
    auto job = jobs.Find(jobId);
    if (!job) return sendError(res, 404, "no such job");
    // The version last sent, empty before the first event. It is shared because httplib calls the
    // provider again and again, and the value has to last from call to call.
    auto sent = std::make_shared<std::optional<uint64_t>>();
    res.set_chunked_content_provider("text/event-stream", [this, job, sent](size_t, httplib::DataSink& sink) {
      // The first call sends the state at once, so a page that connects late or again catches up;
      // later calls wait for a change.
      JobSnapshot s = *sent ? job->WaitChange(**sent, std::chrono::seconds(10), stopping) : job->Snapshot();
      bool over = s.state != JobState::Running || stopping.Closed();
      // With version 4 sent, a snapshot at 5 goes out as data, while one still at 4 gives ":
      // waiting", a comment that event stream clients ignore. When the job is over, the last state
      // is sent even if its version is unchanged.
      std::string chunk = !*sent || s.version != **sent || over ? "data: " + dump(jobJson(s)) + "\n\n" : ": waiting\n\n";
      *sent = s.version;
      // A failed write means the browser has gone; returning false ends the stream, and the job
      // goes on without it.
      if (!sink.write(chunk.data(), chunk.size())) return false;
      if (over) sink.done();
      return true;
    });
  }
};

Studio::Studio(StudioOptions o) : opts_(std::move(o)), impl_(std::make_unique<Impl>(*this)) {}

// Needed even after a failed Start or an early return: destroying a std::thread that was not
// joined ends the program.
Studio::~Studio() { Stop(); }

// Of use only after Start, which sets the port and, if need be, the token.
std::string Studio::Url() const { return platform::Sprintf("http://127.0.0.1:%d/?token=%s", port_, opts_.token); }

platform::Error Studio::Start() {
  if (opts_.token.empty()) {
    auto [bytes, err] = platform::SecureRandomBytes(16);
    if (err) return platform::Errorf("studio: token: %w", err);
    // Two digits per byte, so 16 bytes make a token of 32 characters.
    for (unsigned char c : bytes) opts_.token += platform::Sprintf("%02x", int(c));
  }
  if (opts_.workDir.empty()) {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = ".";
    auto [salt, serr] = platform::SecureRandomBytes(6);
    if (serr) return platform::Errorf("studio: %w", serr);
    // The random part keeps studios running side by side from sharing a folder. Only the name is
    // made here; the first stamp creates the folder.
    std::string name = "tilestamp-studio-";
    for (unsigned char c : salt) name += platform::Sprintf("%02x", int(c));
    opts_.workDir = JoinPath(Utf8(tmp), name);
  }
  impl_->routes();
  impl_->svr.set_payload_max_length(kMaxUpload);
  impl_->svr.set_keep_alive_timeout(1);  // so that Stop does not wait long on idle connections
  // httplib takes ownership of the pool. An open event stream holds one of the 16 threads for as
  // long as it lasts.
  impl_->svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
  if (opts_.port == 0) {
    port_ = impl_->svr.bind_to_any_port("127.0.0.1");
    if (port_ < 0) return platform::NewError("studio: no free port on 127.0.0.1");
  } else {
    if (!impl_->svr.bind_to_port("127.0.0.1", opts_.port)) {
      return platform::Errorf("studio: port %d on 127.0.0.1 is taken or not allowed", opts_.port);
    }
    port_ = opts_.port;
  }
  // Binding was done above on the caller's thread, so a taken port is reported by Start, and port_
  // is set before any request compares its Host with it.
  impl_->serving = std::thread([this] { impl_->svr.listen_after_bind(); });
  return {};
}

void Studio::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Must come before the join below: a stream waiting on a job would otherwise keep its thread,
  // and so the server, busy.
  impl_->stopping.Close();
  impl_->svr.stop();
  // Once this returns no handler is running, so no further job can be added to the list taken
  // below.
  if (impl_->serving.joinable()) impl_->serving.join();
  // A job is never cut off: it writes to a world, and half a write is worse than a wait.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    threads.swap(impl_->threads);
  }
  for (std::thread& t : threads) t.join();
  std::error_code ec;
  // Removes the folder with all it holds, also when it was given in the options, so workDir must
  // be a folder meant for the studio alone.
  std::filesystem::remove_all(FsPath(opts_.workDir), ec);
}

}  // namespace studio

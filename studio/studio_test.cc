// studio/studio_test.cc — the studio's JSON API, request by request, against a studio
// serving copies of the sample world and of the outside fixture worlds; every write is
// checked in the world itself (verify, the maps' colours against the preview's tiles, the
// player's inventory).
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "nbt/nbt.h"
#include "platform/file.h"
#include "platform/format.h"
#include "studio/backup.h"
#include "studio/jobs.h"
#include "studio/server.h"
#include "studio/worlds.h"
#include "tools/image.h"
#include "tools/sample_world.h"
#include "tools/tools_testing.h"
#include "tools/verify.h"
#include "tools/world_reader.h"
#include "world/world.h"

namespace studio {
namespace {

using json = nlohmann::json;
using tools::testing::TempDir;
namespace fs = std::filesystem;

// Passed to the studio in its options and sent by the client. The wrong token in the refusal table
// differs from it in the last digit alone, so a comparison of just the first part would let that
// one through.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A failed encoding is reported with EXPECT rather than ASSERT, because gtest's ASSERT macros
// return without a value and cannot stand in a function that returns one.
std::string samplePng() {
  auto [png, err] = tools::EncodePng(tools::SamplePicture());
  EXPECT_FALSE(err) << err.message();
  return png;
}

// The parts of the form that the preview and the stamp share. It is returned by value, so a test
// can push further fields such as box, backup or name onto its own copy before posting.
httplib::MultipartFormDataItems pictureForm(const std::string& picture, const std::string& grid,
                                            const std::string& fit = "fit") {
  return {{"picture", picture, "picture.png", "image/png"}, {"grid", grid, "", ""}, {"fit", fit, "", ""}};
}

// A studio on <root>/worlds, with its backups in <root>/backups, and a client for it that
// sends the token.
struct Running {
  // Declared first so that it is destroyed last: the client and the studio are gone before the
  // folder they work in.
  TempDir root{"studio"};
  std::unique_ptr<Studio> studio;
  std::unique_ptr<httplib::Client> client;

  // The worlds folder exists as soon as the object does, so a test can put its worlds there and
  // then call start().
  Running() { fs::create_directories(root.path / "worlds"); }

  std::string world(const std::string& name) const { return root / ("worlds/" + name); }

  // Returns void because ASSERT_FALSE needs that. Call it before using client, which is null until
  // then.
  void start() {
    StudioOptions o;
    o.worldFolders = {root / "worlds"};
    o.backups = root / "backups";
    o.token = kToken;
    o.workDir = root / "work";
    studio = std::make_unique<Studio>(o);
    // Start returns an error, so false means it is running. The port is asked for afterwards,
    // since the options set none.
    ASSERT_FALSE(studio->Start());
    client = std::make_unique<httplib::Client>("127.0.0.1", studio->port());
    // Sent with every request of this client unless the request brings its own header of that
    // name, which is how the refusal cases replace the token.
    client->set_default_headers({{"X-Tilestamp-Token", kToken}});
    // Five minutes, since waitJob sits in one GET for as long as the job runs.
    client->set_read_timeout(300, 0);
    client->set_write_timeout(300, 0);  // the upload past the cap is 64 MiB
  }

  // Gets the path, checks the status and parses the body. Parsing runs with exceptions off, so a
  // body that is no JSON yields a discarded value and the test fails at its own checks instead of
  // being torn down by a throw.
  json getJson(const std::string& path, int want = 200) {
    auto res = client->Get(path.c_str());
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, want) << path << ": " << res->body;
    return json::parse(res->body, nullptr, false);
  }

  // Follows the job's event stream to its end (the studio ends the stream once the job is
  // over), then returns the job as GET /api/jobs/<id> answers.
  json waitJob(const std::string& id) {
    // The receiver collects the stream piece by piece and returns true to keep reading; returning
    // false would cancel the request. Get therefore blocks until the studio closes the stream, and
    // the job fetched afterwards is in its final state.
    std::string events;
    auto res = client->Get(("/api/jobs/" + id + "/events").c_str(), [&](const char* data, size_t n) {
      events.append(data, n);
      return true;
    });
    EXPECT_TRUE(res);
    // Server-sent events carry their payload on lines that start with "data: ", so finding one
    // shows that the stream told something before it ended.
    EXPECT_NE(events.find("data: "), std::string::npos);
    return getJson("/api/jobs/" + id);
  }

  // Posts the form and returns the parsed answer: {"job": id} when the stamp was accepted with
  // 202, or {"error": text} when a refusal is wanted and its status is passed as want.
  json stamp(const std::string& worldId, httplib::MultipartFormDataItems form, int want = 202) {
    auto res = client->Post(("/api/worlds/" + worldId + "/stamp").c_str(), form);
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, want) << res->body;
    return json::parse(res->body, nullptr, false);
  }
};

// The preview's canvas as the studio answers it, decoded.
tools::Image previewOf(Running& r, const std::string& picture, const std::string& grid, const std::string& fit) {
  auto res = r.client->Post("/api/preview", pictureForm(picture, grid, fit));
  // The result is tested before its status because a failed connection leaves it empty. The next
  // line then returns an empty image, so the dereferences below are not reached in that case.
  EXPECT_TRUE(res && res->status == 200);
  if (!res) return {};
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  auto [img, err] = tools::DecodeImage(res->body);
  EXPECT_FALSE(err) << err.message();
  return img;
}

// The checks after a stamp: the job ended well, verify finds nothing, each new map holds
// its tile of the preview (read from the store and through the API's PNG), and the
// inventory holds the new maps (in one box when box).
void checkStamped(Running& r, const std::string& worldId, const std::string& dir, const json& job,
                  const tools::Image& preview, int cols, int rows, bool box) {
  // Asserted first, with the whole job in the message: the counts and ids below mean little for a
  // job that failed, and its lines tell why it did.
  ASSERT_EQ(job["state"], "done") << job.dump(1);
  EXPECT_EQ(job["done"], cols * rows);
  EXPECT_EQ(job["total"], cols * rows);
  ASSERT_EQ(job["maps"].size(), size_t(cols * rows));

  // Verify's report is kept in a string and shown only if it counted problems.
  std::ostringstream vout;
  auto [problems, verr] = tools::VerifyWorld(dir, vout);
  EXPECT_FALSE(verr) << verr.message();
  EXPECT_EQ(problems, 0) << vout.str();

  // The ids as a set, so that they can be compared with what the inventory and the listing hold
  // whatever the order there.
  std::set<std::string> ids;
  for (size_t i = 0; i < job["maps"].size(); i++) {
    const json& id = job["maps"][i];
    // A JavaScript number is exact only up to 2^53, while a map id has 64 bits. As a JSON number a
    // large id could reach the page rounded and name another map.
    ASSERT_TRUE(id.is_string()) << "map ids travel as strings";
    ids.insert(id.get<std::string>());
    // The job lists its maps row by row, so index i is column i % cols and row i / cols. On a 3 x
    // 2 grid, index 4 is column 1, row 1: the middle tile of the lower row.
    std::string tile = tools::CutTile(preview, int(i) % cols, int(i) / cols);
    auto [colors, err] = ReadMapColors(dir, std::stoll(id.get<std::string>()));
    ASSERT_FALSE(err) << err.message();
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both strings of
    // 128 x 128 pixels when they differ.
    EXPECT_TRUE(colors == tile) << "map " << id << " holds other colours than its tile of the preview";
    // The same tile once more, now through the studio's PNG of the map, so the encoding on the way
    // to the page is checked apart from the store.
    auto res = r.client->Get(("/api/worlds/" + worldId + "/maps/" + id.get<std::string>() + ".png").c_str());
    ASSERT_TRUE(res && res->status == 200);
    auto [img, derr] = tools::DecodeImage(res->body);
    ASSERT_FALSE(derr);
    EXPECT_TRUE(std::string(img.rgba.begin(), img.rgba.end()) == tile);
  }

  json page = r.getJson("/api/worlds/" + worldId);
  std::set<std::string> carried;
  for (const json& it : page["inventory"]) {
    // A box counts only if its maps are exactly the new ones. Boxes the player had before are
    // passed over, and new maps spread over two boxes would leave carried empty and fail the
    // comparison below.
    if (box && it.contains("items")) {
      std::set<std::string> inBox;
      for (const json& sub : it["items"]) inBox.insert(sub["mapId"].get<std::string>());
      if (inBox == ids) carried = inBox;
    } else if (!box && it["mapId"].is_string() && ids.contains(it["mapId"].get<std::string>())) {
      // Loose maps are gathered one at a time. The ids.contains test leaves out maps that the
      // player carried already, which fixture worlds may have.
      carried.insert(it["mapId"].get<std::string>());
    }
  }
  EXPECT_EQ(carried, ids) << page["inventory"].dump(1);
  std::set<std::string> listed;
  for (const json& m : page["maps"]) listed.insert(m["id"].get<std::string>());
  // Only containment is asked for, since the world's older maps are listed beside the new ones.
  for (const std::string& id : ids) EXPECT_TRUE(listed.contains(id)) << id;
}

TEST(Studio, RequestsAndRefusals) {
  Running r;
  ASSERT_FALSE(tools::MakeSampleWorld(r.world("sample")));
  // A world with no local player, and one that another program holds.
  {
    // Opening a folder that does not exist yet creates the world, and closing it at once leaves a
    // store to which no player was ever written.
    auto [w, err] = world::Config{}.Open(r.world("empty"), "");
    ASSERT_FALSE(err) << err.message();
    ASSERT_FALSE(w->CloseWorld());
  }
  // An ordinary world for now. Its lock is taken further down, so the request and form cases run
  // while it is still free.
  ASSERT_FALSE(tools::MakeSampleWorld(r.world("held")));
  r.start();
  // Ids are derived from the folder's path, so the test can compute them itself instead of asking
  // the studio for them.
  const std::string sample = WorldId(r.world("sample")), empty = WorldId(r.world("empty")),
                    held = WorldId(r.world("held"));
  const std::string port = std::to_string(r.studio->port());
  const std::string png = samplePng();

  struct Case {
    // For a POST, the method also selects the body to send: the loop below maps these names to
    // requests.
    std::string what, method, path;
    httplib::Headers headers;  // replace the client's token header when given
    int status;
    std::string inBody;  // a text the answer holds
  };
  const std::string noToken = "";
  std::vector<Case> cases = {
      {"the page needs no token", "GET", "/", {}, 200, "tilestamp studio"},
      {"nor its scripts", "GET", "/app.js", {}, 200, "import"},
      {"an unknown file", "GET", "/nothing.js", {}, 404, ""},
      {"the API without a token", "GET", "/api/worlds", {{"X-Tilestamp-Token", ""}}, 403, "token"},
      {"with a wrong token", "GET", "/api/worlds", {{"X-Tilestamp-Token", "0123456789abcdef0123456789abcdee"}}, 403, ""},
      {"with the token in the query", "GET", std::string("/api/worlds?token=") + kToken, {{"X-Tilestamp-Token", ""}}, 200, sample},
      {"a hostile Host header", "GET", "/api/worlds", {{"Host", "evil.example:" + port}}, 403, ""},
      {"Host on another port", "GET", "/api/worlds", {{"Host", "127.0.0.1:1"}}, 403, ""},
      {"Host localhost", "GET", "/api/worlds", {{"Host", "localhost:" + port}}, 200, sample},
      {"a hostile Host for the page too", "GET", "/", {{"Host", "evil.example"}}, 403, ""},
      {"an unknown world", "GET", "/api/worlds/0000000000000000", {}, 404, "no such world"},
      {"an unknown map", "GET", "/api/worlds/" + sample + "/maps/7.png", {}, 404, "no such map"},
      {"a map id that is no number", "GET", "/api/worlds/" + sample + "/maps/x1.png", {}, 404, ""},
      {"a map id past 64 bits", "GET", "/api/worlds/" + sample + "/maps/99999999999999999999.png", {}, 404, ""},
      {"an unknown world's map", "GET", "/api/worlds/0000000000000000/maps/-1.png", {}, 404, ""},
      {"an unknown job", "GET", "/api/jobs/77", {}, 404, "no such job"},
      {"an unknown job's events", "GET", "/api/jobs/77/events", {}, 404, ""},
      {"a world without an icon", "GET", "/api/worlds/" + sample + "/icon.jpeg", {}, 404, ""},
      {"a write by GET", "GET", "/api/worlds/" + sample + "/stamp", {}, 404, ""},
      {"a write without the token header", "POST_TOKEN_IN_QUERY", "/api/quit?token=" + std::string(kToken), {{"X-Tilestamp-Token", ""}}, 403, ""},
      {"a restore of an unknown backup", "RESTORE", "/api/worlds/" + sample + "/restore", {}, 404, "no such backup"},
      {"a restore without a backup id", "RESTORE_BAD", "/api/worlds/" + sample + "/restore", {}, 400, "backup"},
      {"a restore of an unknown world", "RESTORE", "/api/worlds/0000000000000000/restore", {}, 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httplib::Headers h = c.headers;
    httplib::Result res(nullptr, httplib::Error::Unknown);
    if (c.method == "GET") {
      res = r.client->Get(c.path.c_str(), h);
    } else if (c.method == "POST_TOKEN_IN_QUERY") {
      res = r.client->Post(c.path.c_str(), h, "{}", "application/json");
    } else if (c.method == "RESTORE") {
      // An id in the form of a real one but with no backup behind it, so the answer is 404 for a
      // missing thing and not 400 for a malformed request.
      res = r.client->Post(c.path.c_str(), h, R"({"backup": "20200101-000000-000"})", "application/json");
    } else {
      // Valid JSON without a "backup" key: it gets past the parser and has to be refused for the
      // missing field.
      res = r.client->Post(c.path.c_str(), h, R"({"id": 3})", "application/json");
    }
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(res->body.find(c.inBody), std::string::npos) << res->body;
    // Without this header a browser does not let a page from another origin read the answer. It
    // must be absent from refusals as well as from answers that succeed.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }

  // The forms: what is wrong in them is told with the decoder's or the parser's words.
  struct FormCase {
    std::string what, path;
    httplib::MultipartFormDataItems form;
    int status;
    std::string inBody;
  };
  const std::string stampPath = "/api/worlds/" + sample + "/stamp";
  // The last two cases send a form with nothing wrong in it, so the world alone decides the
  // answer: 409 where there is no player to give the maps to, 404 where there is no such world.
  std::vector<FormCase> forms = {
      {"a picture that is no image", "/api/preview", pictureForm("not a picture at all", "3x2"), 400,
       "not an image this tool reads"},
      {"no picture", "/api/preview", {{"grid", "3x2", "", ""}}, 400, "no picture"},
      {"a grid of no maps", "/api/preview", pictureForm(png, "0x2"), 400, "--grid 0x2"},
      {"a grid that is no grid", "/api/preview", pictureForm(png, "three"), 400, "--grid three"},
      {"an unknown fit", "/api/preview", pictureForm(png, "3x2", "squeeze"), 400, "fit squeeze"},
      {"a stamp of an empty GIF", stampPath, pictureForm("GIF89a", "1x1"), 400, "image is 0 x 0 pixels"},
      {"a stamp with box neither true nor false", stampPath,
       [&] { auto f = pictureForm(png, "1x1"); f.push_back({"box", "yes", "", ""}); return f; }(), 400, "box"},
      {"a stamp into a world without a player", "/api/worlds/" + empty + "/stamp", pictureForm(png, "1x1"), 409,
       "no local player"},
      {"a stamp into an unknown world", "/api/worlds/0000000000000000/stamp", pictureForm(png, "1x1"), 404, ""},
  };
  for (const FormCase& c : forms) {
    SCOPED_TRACE(c.what);
    auto res = r.client->Post(c.path.c_str(), c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_NE(res->body.find(c.inBody), std::string::npos) << res->body;
  }

  // Above the cap: 413, before the picture is looked at.
  {
    // A run of x is no image either, so the decoder would have answered 400. Getting 413 shows
    // that the size is judged first.
    auto res = r.client->Post("/api/preview", pictureForm(std::string(kMaxUpload + 1, 'x'), "1x1"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
  }

  // A world whose store another program holds: listed as in use, every write refused with
  // 409, and nothing in its folder changes.
  {
    // Made before the lock is taken, so the restore below names a backup that exists. With an
    // unknown id a 404 could hide whether the lock was looked at.
    auto [earlier, berr] = WriteBackup(r.world("held"), BackupFolderOf(r.root / "backups", held));
    ASSERT_FALSE(berr) << berr.message();
    // An exclusive lock on the file that LevelDB itself locks while a store is open, which stands
    // in for a running game.
    auto [lock, lerr] = platform::LockFile(r.world("held") + "/db/LOCK", /*shared=*/false);
    ASSERT_FALSE(lerr) << lerr.message();
    // Taken once the lock is held and compared after both refused writes, so a change made by
    // either of them would show.
    auto before = tools::testing::Snapshot(r.world("held"));
    json worlds = r.getJson("/api/worlds");
    for (const json& w : worlds) {
      if (w["id"] == held) {
        EXPECT_TRUE(w["inUse"].get<bool>());
      } else {
        // The mark must stay with the locked world: the other two are listed in the same answer as
        // free.
        EXPECT_FALSE(w["inUse"].get<bool>());
      }
    }
    json stamped = r.stamp(held, pictureForm(png, "1x1"), 409);
    EXPECT_NE(stamped["error"].get<std::string>().find("close the game first"), std::string::npos);
    auto restored = r.client->Post(("/api/worlds/" + held + "/restore").c_str(), json{{"backup", earlier.id}}.dump(),
                                   "application/json");
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->status, 409);
    EXPECT_NE(restored->body.find("close the game first"), std::string::npos) << restored->body;
    EXPECT_EQ(tools::testing::Snapshot(r.world("held")), before);
    // Still the one backup written above. A stamp or restore that began with its backup and met
    // the lock afterwards would leave a second one.
    EXPECT_EQ(ListBackups(BackupFolderOf(r.root / "backups", held)).size(), 1u) << "no backup is taken of a held world";
    ASSERT_FALSE(lock->Release());
  }

  // The listing: names, counts, ids as derived from the folders.
  json worlds = r.getJson("/api/worlds");
  // The three worlds made above: sample, empty and held.
  ASSERT_EQ(worlds.size(), 3u);
  for (const json& w : worlds) {
    for (const char* key : {"id", "name", "folder", "lastPlayed", "maps", "inUse"}) EXPECT_TRUE(w.contains(key)) << key;
    if (w["id"] == sample) {
      EXPECT_EQ(w["name"], tools::kSampleWorldName);
      // The sample world comes with one map of its own, id -1, whose picture is fetched below.
      EXPECT_EQ(w["maps"], 1);
      EXPECT_GT(w["lastPlayed"].get<int64_t>(), 0);
      EXPECT_EQ(w["folder"], r.world("sample"));
    }
  }
  // The sample's template map: a blank 128 × 128 PNG of exactly its bytes.
  auto res = r.client->Get(("/api/worlds/" + sample + "/maps/-1.png").c_str());
  // Asserted, as the lines below dereference the answer.
  ASSERT_TRUE(res && res->status == 200);
  auto [img, derr] = tools::DecodeImage(res->body);
  ASSERT_FALSE(derr);
  EXPECT_EQ(img.width, 128);
  // Every byte is zero, alpha included, so the PNG has to carry fully transparent pixels
  // unchanged.
  EXPECT_EQ(std::string(img.rgba.begin(), img.rgba.end()), std::string(tools::kTileBytes, '\0'));
  json page = r.getJson("/api/worlds/" + sample);
  ASSERT_EQ(page["maps"].size(), 1u);
  // Painted is false because no colour byte differs from zero.
  EXPECT_EQ(page["maps"][0], json({{"id", "-1"}, {"painted", false}}));
  // The refused stamps and restores above must not have left a backup of this world.
  EXPECT_EQ(page["backups"], json::array());
}

TEST(Studio, StampThenRestoreTheSampleWorld) {
  Running r;
  ASSERT_FALSE(tools::MakeSampleWorld(r.world("sample")));
  r.start();
  const std::string id = WorldId(r.world("sample"));
  const std::string png = samplePng();
  // What the world must hold again once the stamp has been undone at the end.
  const auto before = tools::testing::Snapshot(r.world("sample"));

  // Uses the same picture, grid and fit as the stamp below. Another fit would give other tiles,
  // and the comparison of colours in checkStamped would fail.
  tools::Image preview = previewOf(r, png, "3x2", "fill");
  ASSERT_EQ(preview.width, 3 * 128);
  ASSERT_EQ(preview.height, 2 * 128);
  auto form = pictureForm(png, "3x2", "fill");
  // Box and backup are not sent, so this stamp runs on their defaults: a shulker box, and a backup
  // beforehand.
  form.push_back({"name", "castle", "", ""});
  json started = r.stamp(id, form);
  ASSERT_TRUE(started["job"].is_string());
  json job = r.waitJob(started["job"]);
  checkStamped(r, id, r.world("sample"), job, preview, 3, 2, /*box=*/true);
  // The free ids below the sample's own -1, and a backup taken first.
  EXPECT_EQ(job["maps"], json({"-2", "-3", "-4", "-5", "-6", "-7"}));
  ASSERT_TRUE(job["backup"].is_string());
  json page = r.getJson("/api/worlds/" + id);
  ASSERT_EQ(page["backups"].size(), 1u);
  // The id in the job must be the one the page lists, since the page's id is what a restore is
  // asked for.
  EXPECT_EQ(page["backups"][0]["id"], job["backup"]);
  EXPECT_GT(page["backups"][0]["bytes"].get<int64_t>(), 0);
  // One item of that title is enough; the sample player's other items may stand before or after
  // it.
  bool titled = false;
  for (const json& it : page["inventory"]) titled |= it["title"] == "Map Art x6";
  EXPECT_TRUE(titled) << page["inventory"].dump(1);

  // Another studio on the same folders: the same world and backup ids.
  {
    // Runs beside the first studio with a work folder of its own. It shares only the world and
    // backup folders, so equal answers show that the ids come from the disk and not from memory.
    StudioOptions o;
    o.worldFolders = {r.root / "worlds"};
    o.backups = r.root / "backups";
    o.token = kToken;
    o.workDir = r.root / "work2";
    Studio again(o);
    ASSERT_FALSE(again.Start());
    httplib::Client c("127.0.0.1", again.port());
    // This client has no default headers, so the token goes with the request.
    auto res = c.Get(("/api/worlds/" + id).c_str(), {{"X-Tilestamp-Token", kToken}});
    ASSERT_TRUE(res && res->status == 200);
    EXPECT_EQ(json::parse(res->body)["backups"], page["backups"]);
  }

  // Undo: the world goes back to what it held before the stamp, and the state it leaves is
  // itself a new backup.
  auto res = r.client->Post(("/api/worlds/" + id + "/restore").c_str(),
                            json{{"backup", job["backup"]}}.dump(), "application/json");
  // The message tests res again because it is also built when there was no answer to take a body
  // from.
  ASSERT_TRUE(res && res->status == 202) << (res ? res->body : "");
  json restored = r.waitJob(json::parse(res->body)["job"]);
  ASSERT_EQ(restored["state"], "done") << restored.dump(1);
  ASSERT_TRUE(restored["backup"].is_string());
  // A restore backs up the stamped world first, so its backup must be a new one and not the one it
  // restored from.
  EXPECT_NE(restored["backup"], job["backup"]);
  auto after = tools::testing::Snapshot(r.world("sample"));
  // The lock file holds no world data, so it is taken out of both snapshots before they are
  // compared.
  after.erase("db/LOCK");
  auto expected = before;
  expected.erase("db/LOCK");
  EXPECT_EQ(after, expected) << "the restored world differs from the world before the stamp";
  page = r.getJson("/api/worlds/" + id);
  EXPECT_EQ(page["maps"].size(), 1u);
  // One from before the stamp and one from before the restore, which means that the restore can
  // itself be undone.
  EXPECT_EQ(page["backups"].size(), 2u);
  std::ostringstream vout;
  auto [problems, verr] = tools::VerifyWorld(r.world("sample"), vout);
  EXPECT_EQ(problems, 0) << vout.str();
}

TEST(Studio, StampsCopiesOfFixtureWorlds) {
  struct Case {
    std::string fixture;
    std::string grid;
    int cols, rows;
    bool box;
  };
  const std::vector<Case> cases = {
      {"minigame", "2x1", 2, 1, false},
      {"trigger", "2x2", 2, 2, true},
  };
  // Set once a fixture is found. The test is skipped only when neither is there; a single missing
  // one is passed over.
  bool any = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string src = tools::testing::FixtureWorld(c.fixture);
    if (src.empty()) continue;
    any = true;
    // A new studio and folder for each case, so the listing holds exactly one world and its entry
    // 0 is the fixture.
    Running r;
    tools::testing::CopyTree(src, r.world(c.fixture));
    r.start();
    const std::string id = WorldId(r.world(c.fixture));
    json listing = r.getJson("/api/worlds");
    ASSERT_EQ(listing.size(), 1u);
    // Game worlds bring maps of their own, so the count after the stamp is checked as a sum: a 2 x
    // 2 grid must add 4.
    const int mapsBefore = listing[0]["maps"].get<int>();
    EXPECT_GT(mapsBefore, 0);
    const std::string png = samplePng();
    tools::Image preview = previewOf(r, png, c.grid, "fit");
    auto form = pictureForm(png, c.grid, "fit");
    form.push_back({"box", c.box ? "true" : "false", "", ""});
    // Turned off here, so the job has to report null for its backup, unlike the stamp of the
    // sample world.
    form.push_back({"backup", "false", "", ""});
    json job = r.waitJob(r.stamp(id, form)["job"]);
    checkStamped(r, id, r.world(c.fixture), job, preview, c.cols, c.rows, c.box);
    EXPECT_TRUE(job["backup"].is_null());
    EXPECT_EQ(r.getJson("/api/worlds")[0]["maps"], mapsBefore + c.cols * c.rows);
  }
  if (!any) GTEST_SKIP() << "no fixture worlds in " << TS_FIXTURES << ": the stamps on game worlds were not checked";
}

TEST(Studio, EncryptedFixtureWorldIsListedButNotRead) {
  std::string src = tools::testing::FixtureWorld("encrypted");
  if (src.empty()) GTEST_SKIP() << "no fixture worlds in " << TS_FIXTURES;
  Running r;
  tools::testing::CopyTree(src, r.world("encrypted"));
  r.start();
  json listing = r.getJson("/api/worlds");
  ASSERT_EQ(listing.size(), 1u);
  // Null rather than 0: the maps could not be counted, which differs from a world that has none.
  EXPECT_TRUE(listing[0]["maps"].is_null());
  // getJson expects 200 here: a store that cannot be read is told in the page's error field, next
  // to an empty list of maps, and does not fail the request.
  json page = r.getJson("/api/worlds/" + listing[0]["id"].get<std::string>());
  EXPECT_TRUE(page["error"].is_string());
  EXPECT_EQ(page["maps"], json::array());
}

// One job writes to a world at a time; other worlds are free meanwhile.
TEST(Studio, OneJobPerWorld) {
  // Used directly, without a studio or threads, so the order of starting, finishing and releasing
  // is fixed by the test.
  Jobs jobs;
  // Start returns a pair: the new job, or null together with the job that holds the world already.
  auto [a, none] = jobs.Start("w1");
  ASSERT_TRUE(a);
  auto [b, running] = jobs.Start("w1");
  EXPECT_FALSE(b);
  // The refused caller gets the very job that is in the way.
  EXPECT_EQ(running, a);
  auto [c, none2] = jobs.Start("w2");
  EXPECT_TRUE(c);
  // Once finished, a job no longer holds its world, even before its thread lets go.
  a->Finish(true);
  // Finish alone frees the world. Release has not been called for this job yet.
  EXPECT_EQ(jobs.RunningOn("w1"), nullptr);
  auto [d, none3] = jobs.Start("w1");
  EXPECT_TRUE(d);
  EXPECT_NE(d->id(), a->id());
  jobs.Release(a);  // late: leaves d in place
  // Release has to compare jobs and not just worlds: clearing whatever runs on "w1" would drop d
  // and let a third job start beside it.
  EXPECT_EQ(jobs.RunningOn("w1"), d);
  // Finished and released, the job can still be looked up, so a page that asks late gets its
  // outcome.
  EXPECT_EQ(jobs.Find(a->id()), a);
}

// A backup holds the world folder as it was; a restore puts exactly that back.
TEST(Studio, BackupRoundTripAndHostileArchives) {
  TempDir t("backup");
  std::string world = t / "w";
  ASSERT_FALSE(tools::MakeSampleWorld(world));
  ASSERT_FALSE(platform::MkdirAll(world + "/db/lost", 0755));  // an empty folder survives too
  // Taken after the empty folder was added, so that folder is part of what has to come back.
  auto snap = tools::testing::Snapshot(world);
  snap.erase("db/LOCK");
  auto [b, err] = WriteBackup(world, t / "backups");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ListBackups(t / "backups").size(), 1u);
  // One file altered and one removed: the restore has to overwrite the first and bring back the
  // second.
  ASSERT_FALSE(platform::WriteFile(world + "/level.dat", "changed", 0644));
  ASSERT_FALSE(platform::Remove(world + "/levelname.txt"));
  ASSERT_FALSE(RestoreBackup(world, b.path));
  auto back = tools::testing::Snapshot(world);
  back.erase("db/LOCK");
  EXPECT_EQ(back, snap);

  // Archives that are no backup of ours leave the world alone.
  struct Bad {
    // The name of the archive's single entry, which is what makes it unfit.
    std::string what, entry;
  };
  for (const Bad& bad : std::vector<Bad>{{"a name climbing out", "../evil"},
                                         {"an absolute name", "/tmp/evil"},
                                         {"a backslash", "db\\x"},
                                         {"no world in it", "readme.txt"}}) {
    SCOPED_TRACE(bad.what);
    std::string zipPath = t / "bad.mcworld";
    int zerr = 0;
    // The path is the same in each round, and ZIP_TRUNCATE drops the entry of the round before.
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    ASSERT_TRUE(za);
    // The final 0 tells libzip not to free the buffer, which is a string literal. Once
    // zip_file_add succeeds the archive owns the source.
    zip_source_t* src = zip_source_buffer(za, "x", 1, 0);
    ASSERT_GE(zip_file_add(za, bad.entry.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
    // libzip writes the file only on closing, so this has to come before the restore reads it.
    ASSERT_EQ(zip_close(za), 0);
    platform::Error rerr = RestoreBackup(world, zipPath);
    EXPECT_TRUE(rerr);
    auto now = tools::testing::Snapshot(world);
    now.erase("db/LOCK");
    EXPECT_EQ(now, snap);
    // Where "../evil" would land when unpacked into the world or into a folder beside it.
    EXPECT_FALSE(fs::exists(t.path / "evil"));
    // The restore's own folder next to the world "w" must be gone after a failure too.
    EXPECT_FALSE(fs::exists(t.path / ".w.tilestamp-restore"));
  }
}

}  // namespace
}  // namespace studio

// The real tilestamp program killed with SIGKILL at random moments of a 2,000-tile run on
// a copy of the sample world. After every kill the world opens, every map record whose
// "  map_<id>" line was printed before the kill reads back byte for byte,
// tilestamp-inspect verify passes, and a second run on the same world ends with its
// "done" line, leaves the records it printed and a world that verifies again. The second
// run is the whole manifest again in every tenth trial and its first rows in the others
// (what matters is that the world takes a run to its end; a whole rerun costs as much as
// the killed run and its checks together, which the sanitizer build makes slow).
//
// The kill moments are drawn from fixed seeds, one per trial, as a number of bytes the
// program has written, spread over what one whole run writes (measured first): so they
// land at the same point of the run on a slow sanitizer build as on a Release build, and
// on a busy machine as on an idle one. Some land before the world is open, most while
// records are written and tables flushed, some after the run ended. Whatever the moment,
// every outcome is checked the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "leveldb/db.h"
#include "platform/format.h"
#include "platform/random.h"
#include "tilestamp/template.h"
#include "tools/sample_world.h"
#include "tools/tools_testing.h"
#include "world/leveldat/leveldat.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kTilestamp = TILESTAMP_BIN;
const std::string kInspect = INSPECT_BIN;

constexpr int kRows = 2000;
constexpr int kTrials = 50;
// The trials run in blocks of this many, one test case each, so that CTest spreads them
// over the processors and each case stays well inside its time limit.
constexpr int kTrialsPerCase = 10;
// The rows of the second run in most trials: the first rows of the manifest.
constexpr int kShortRows = 30;
constexpr int64_t kFirstId = 900000;
// The tiles of the sample picture, reused round the rows: row i holds tile i % kTileKinds.
constexpr int kTileKinds = kSampleColumns * kSampleRows;

// What a killed run printed before it died.
struct killedRun {
  std::string out;      // the complete lines read from its standard output
  bool exited = false;  // it ended by itself before the kill
  int64_t written = 0;  // the most bytes it was seen to have written
};

// The bytes the process pid has written so far ("wchar" of /proc/<pid>/io), or -1 when
// that cannot be read.
int64_t bytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t value;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// Runs tilestamp with args, its standard output on a pipe, and kills it with SIGKILL as
// soon as it has written killAt bytes (records into the journal, tables, settings: its
// progress, whatever the speed of the machine), unless it ends first. Everything it
// wrote to the pipe before it died is read; a last line without its line break is
// dropped.
killedRun runAndKill(const std::vector<std::string>& args, int64_t killAt, const fs::path& errFile) {
  killedRun k;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return k;
  }
  std::vector<char*> argv{const_cast<char*>(kTilestamp.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return k;
  }
  if (pid == 0) {
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close(fds[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  bool killed = false;
  std::string got;
  char buf[65536];
  for (;;) {
    if (!killed) {
      k.written = std::max(k.written, bytesWritten(pid));
      if (k.written >= killAt) {
        ::kill(pid, SIGKILL);
        killed = true;
        continue;
      }
      // Output or not, the progress is looked at again within a millisecond.
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 1) == 0) continue;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the write end closed: the program is gone
    got.append(buf, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  k.exited = WIFEXITED(status);
  k.out = got.substr(0, got.rfind('\n') + 1);
  return k;
}

// The ids of the "  map_<id>" lines of out.
std::vector<int64_t> printedIds(const std::string& out) {
  std::vector<int64_t> ids;
  size_t at = 0;
  while ((at = out.find("  map_", at)) != std::string::npos) {
    if (at == 0 || out[at - 1] == '\n') ids.push_back(std::stoll(out.substr(at + 6)));
    at += 6;
  }
  return ids;
}

class KilledRun : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    pristine_ = dir_ / "pristine";
    ASSERT_FALSE(MakeSampleWorld(pristine_));
    auto [raw, err] = SampleTemplateRecord();
    ASSERT_FALSE(err);
    auto [t, terr] = tilestamp::locateTemplate(raw);
    ASSERT_FALSE(terr);
    tpl_ = t;
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < kTileKinds; i++) {
      tiles_.push_back(SampleTile(i % kSampleColumns, i / kSampleColumns));
      ASSERT_FALSE(platform::WriteFile(tilePath(i), tiles_.back(), 0644));
    }
    for (int i = 0; i < kRows; i++) {
      rows.push_back({{"mapId", kFirstId + i}, {"raw", tilePath(i % kTileKinds)}, {"nameIndex", i}, {"name", "k"}});
    }
    manifest_ = dir_ / "manifest.json";
    ASSERT_FALSE(platform::WriteFile(manifest_, rows.dump(), 0644));
    rows.erase(rows.begin() + kShortRows, rows.end());
    short_ = dir_ / "short.json";
    ASSERT_FALSE(platform::WriteFile(short_, rows.dump(), 0644));
  }

  std::string tilePath(int i) const { return dir_ / ("tile" + std::to_string(i) + ".raw"); }

  // The record tilestamp writes for row i.
  std::string expected(int64_t id) const {
    return tilestamp::patchRecord(tpl_, tiles_[size_t(id - kFirstId) % kTileKinds], id);
  }

  int verify(const std::string& world, const fs::path& scratch, std::string* out) {
    testing::ProgramRun r = testing::RunProgram(kInspect, {world, "verify"}, scratch);
    *out = r.out + r.err;
    return r.status;
  }

  TempDir dir_{"killed"};
  std::string pristine_, manifest_, short_;
  tilestamp::Template tpl_;
  std::vector<std::string> tiles_;
};

TEST_P(KilledRun, EveryPrintedMapSurvivesAndTheWorldRunsAgain) {
  // One whole run first: it must succeed, and what it writes spreads the kill moments.
  fs::path scratch = dir_.path / "scratch";
  fs::create_directories(scratch);
  std::string whole = dir_ / "whole";
  testing::CopyTree(pristine_, whole);
  killedRun measured = runAndKill({whole, std::string(kSampleTemplateKey), manifest_}, INT64_MAX, scratch / "stderr");
  ASSERT_TRUE(measured.out.ends_with(platform::Sprintf("done %d/%d\n", kRows, kRows))) << measured.out.substr(0, 500);
  if (measured.written <= 0) GTEST_SKIP() << "the program's progress cannot be followed here (/proc/<pid>/io)";
  const int64_t runBytes = measured.written;
  fs::remove_all(whole);

  const int first = GetParam() * kTrialsPerCase;
  for (int trial = first; trial < first + kTrialsPerCase; trial++) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    platform::Rand rnd(7919 * (trial + 1));
    // A moment between the start and a little past the whole run's end, in bytes written.
    const double at = 1.05 * double(rnd.Int63() % 10000) / 10000;
    std::string w = dir_ / ("trial" + std::to_string(trial));
    testing::CopyTree(pristine_, w);
    killedRun k = runAndKill({w, std::string(kSampleTemplateKey), manifest_}, int64_t(at * double(runBytes)),
                             scratch / "stderr");
    std::vector<int64_t> ids = printedIds(k.out);
    // The moment fell inside the run (runs differ a little in what compaction rewrites),
    // and late ones after lines were printed: no trial is vacuous.
    if (at < 0.75) {
      EXPECT_FALSE(k.exited) << "the run ended before its kill moment";
    }
    if (at > 0.6 && at < 0.75) {
      EXPECT_FALSE(ids.empty()) << "killed late in the run, yet no line printed";
    }

    // The world opens: its settings read, its store opens (read-only, changing nothing).
    {
      auto [ld, lerr] = world::leveldat::ReadFile(w + "/level.dat");
      EXPECT_FALSE(lerr) << lerr.message();
      leveldb::opt::Options o;
      o.ReadOnly = true;
      auto [db, err] = leveldb::OpenFile(w + "/db", &o);
      ASSERT_FALSE(err) << err.message() << "\noutput before the kill:\n" << k.out.substr(0, 500);
      for (int64_t id : ids) {
        std::string v;
        platform::Error gerr = db->Get(tilestamp::mapKey(id), nullptr, &v);
        EXPECT_FALSE(gerr) << id << ": " << gerr.message();
        EXPECT_TRUE(v == expected(id)) << "record map_" << id << " differs (" << v.size() << " bytes)";
      }
      EXPECT_FALSE(db->Close());
    }
    std::string vout;
    EXPECT_EQ(verify(w, scratch, &vout), 0) << vout;

    // A run cut short can be run again, to its end.
    const bool whole = trial % 10 == 0;
    const int rows = whole ? kRows : kShortRows;
    testing::ProgramRun again =
        testing::RunProgram(kTilestamp, {w, std::string(kSampleTemplateKey), whole ? manifest_ : short_}, scratch);
    EXPECT_TRUE(again.out.ends_with(platform::Sprintf("done %d/%d\n", rows, rows))) << again.out.substr(0, 500);
    std::vector<int64_t> againIds = printedIds(again.out);
    EXPECT_EQ(againIds.size(), size_t(rows));
    {
      leveldb::opt::Options o;
      o.ReadOnly = true;
      auto [db, err] = leveldb::OpenFile(w + "/db", &o);
      ASSERT_FALSE(err) << err.message();
      for (int64_t id : againIds) {
        std::string v;
        EXPECT_FALSE(db->Get(tilestamp::mapKey(id), nullptr, &v));
        EXPECT_TRUE(v == expected(id)) << "record map_" << id << " differs after the second run";
      }
      EXPECT_FALSE(db->Close());
    }
    EXPECT_EQ(verify(w, scratch, &vout), 0) << vout;
    fs::remove_all(w);
  }
}

INSTANTIATE_TEST_SUITE_P(Trials, KilledRun, ::testing::Range(0, kTrials / kTrialsPerCase),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "trials_" + std::to_string(i.param * kTrialsPerCase) + "_to_" +
                                  std::to_string(i.param * kTrialsPerCase + kTrialsPerCase - 1);
                         });

}  // namespace
}  // namespace tools

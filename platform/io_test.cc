/*
 * Runs ReadFull against a reader that replays scripted answers, and compares the count and error
 * returned for an 8-byte request. The reader leaves the buffer untouched, so the bytes themselves
 * are not checked.
 */
#include "platform/io.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Hands out its script of (count, error) answers, then ErrEOF.
struct ScriptedReader : Reader {
  std::vector<std::pair<size_t, Error>> script;
  size_t at = 0;
  Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (at == script.size()) return {0, ErrEOF};
    // Braced initializers are evaluated left to right, so first is read before at moves on to the
    // next answer.
    return {script[at].first, script[at++].second};
  }
};

TEST(ReadFull, Outcomes) {
  Error boom = NewError("boom");
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, Error>> script;
    size_t wantN;
    Error wantErr;
  } cases[] = {
      {"whole in pieces", {{3, {}}, {5, {}}}, 8, {}},
      {"last piece with EOF", {{3, {}}, {5, ErrEOF}}, 8, {}},
      {"ends early", {{3, {}}}, 3, ErrUnexpectedEOF},
      {"nothing at all", {}, 0, ErrEOF},
      {"reader error kept", {{2, boom}}, 2, boom},
      {"no progress without error", {{0, {}}}, 0, ErrEOF},
      {"overreporting reader is clamped", {{100, {}}}, 8, {}},
  };
  for (auto& c : cases) {
    ScriptedReader r;
    r.script = c.script;
    uint8_t buf[8];
    auto [n, err] = ReadFull(r, buf, sizeof buf);
    EXPECT_EQ(n, c.wantN) << c.name;
    // An empty wantErr demands success; otherwise the returned error must match it through Is.
    EXPECT_TRUE(c.wantErr ? err.Is(c.wantErr) : !err) << c.name << ": " << err.message();
  }
}

}  // namespace
}  // namespace platform

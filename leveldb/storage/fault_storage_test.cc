#include "leveldb/storage/fault_storage.h"

#include <gtest/gtest.h>

#include <map>

#include "leveldb/storage/fault_storage_testing.h"

namespace leveldb::storage {
namespace {

using testing::recordingStorage;

const FileDesc journal2{FileTypeJournal, 2}, table3{FileTypeTable, 3}, manifest4{FileTypeManifest, 4};

// Drives every operation of a storage once or twice, in a fixed order, and sorts the calls,
// written as the lines the recording storage writes, into those that failed with
// ErrInjected and those that succeeded. A file whose Create failed gets no writes or syncs.
struct Script {
  std::vector<std::string> failed, passed;

  void note(std::string line, const platform::Error& err) {
    if (err) {
      EXPECT_TRUE(err.Is(ErrInjected)) << line << ": " << err.message();
      failed.push_back(std::move(line));
    } else {
      passed.push_back(std::move(line));
    }
  }

  void run(Storage& st) {
    std::map<std::string, std::unique_ptr<Writer>> w;
    for (FileDesc fd : {journal2, table3, manifest4}) {
      auto [wr, err] = st.Create(fd);
      note("Create " + fd.String(), err);
      if (!err) w[fd.String()] = std::move(wr);
    }
    for (const char* name : {"000002.log", "000003.ldb", "MANIFEST-000004", "000002.log"}) {
      if (w.count(name)) {
        note(std::string("Write ") + name + " ab", w[name]->Write(reinterpret_cast<const uint8_t*>("ab"), 2).err);
      }
    }
    for (const char* name : {"000002.log", "000003.ldb", "MANIFEST-000004"}) {
      if (w.count(name)) note(std::string("Sync ") + name, w[name]->Sync());
    }
    for (auto& [name, wr] : w) note("Close " + name, wr->Close());
    note("SetMeta MANIFEST-000004", st.SetMeta(manifest4));
    note("Remove 000002.log", st.Remove(journal2));
    note("Remove 000003.ldb", st.Remove(table3));
    // Operations that are never failed.
    note("Open 000003.ldb", st.Open(table3).err);
    note("List 15", st.List(FileTypeAll).err);
    note("GetMeta", st.GetMeta().err);
    st.Log("line");
    passed.push_back("Log line");
    note("SyncDir", st.SyncDir());
    note("Lock", st.Lock().err);
    note("Close", st.Close());
  }
};

// Each rule fails exactly the calls it names; every other call, and only those, reaches the
// wrapped storage.
TEST(FaultStorage, FailsWhatTheRuleNames) {
  const FileType journalsAndManifests = FileType(FileTypeJournal | FileTypeManifest);
  struct Case {
    const char* name;
    std::vector<std::pair<FaultOp, FaultRule>> rules;
    std::vector<std::string> failed;
  } cases[] = {
      {"no rule", {}, {}},
      {"create",
       {{FaultOp::Create, {}}},
       {"Create 000002.log", "Create 000003.ldb", "Create MANIFEST-000004"}},
      {"create of tables", {{FaultOp::Create, {.types = FileTypeTable}}}, {"Create 000003.ldb"}},
      {"next write", {{FaultOp::Write, {.times = 1}}}, {"Write 000002.log ab"}},
      {"writes of journals and manifests until cleared",
       {{FaultOp::Write, {.types = journalsAndManifests}}},
       {"Write 000002.log ab", "Write MANIFEST-000004 ab", "Write 000002.log ab"}},
      {"writes after two that pass", {{FaultOp::Write, {.skip = 2, .times = 1}}}, {"Write MANIFEST-000004 ab"}},
      {"skip counts matching calls only",
       {{FaultOp::Write, {.types = FileTypeJournal, .skip = 1}}},
       {"Write 000002.log ab"}},
      {"sync", {{FaultOp::Sync, {}}}, {"Sync 000002.log", "Sync 000003.ldb", "Sync MANIFEST-000004"}},
      {"sync of manifests", {{FaultOp::Sync, {.types = FileTypeManifest}}}, {"Sync MANIFEST-000004"}},
      {"set meta", {{FaultOp::SetMeta, {}}}, {"SetMeta MANIFEST-000004"}},
      {"set meta naming a journal", {{FaultOp::SetMeta, {.types = FileTypeJournal}}}, {}},
      {"remove", {{FaultOp::Remove, {}}}, {"Remove 000002.log", "Remove 000003.ldb"}},
      {"remove of tables", {{FaultOp::Remove, {.types = FileTypeTable}}}, {"Remove 000003.ldb"}},
      {"every operation",
       {{FaultOp::Create, {.types = FileTypeTemp}},
        {FaultOp::Write, {}},
        {FaultOp::Sync, {}},
        {FaultOp::SetMeta, {}},
        {FaultOp::Remove, {}}},
       {"Write 000002.log ab", "Write 000003.ldb ab", "Write MANIFEST-000004 ab", "Write 000002.log ab",
        "Sync 000002.log", "Sync 000003.ldb", "Sync MANIFEST-000004", "SetMeta MANIFEST-000004", "Remove 000002.log",
        "Remove 000003.ldb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = std::make_shared<recordingStorage>();
    FaultStorage st(base);
    for (const auto& [op, rule] : c.rules) st.Fail(op, rule);
    Script s;
    s.run(st);
    EXPECT_EQ(s.failed, c.failed);
    EXPECT_EQ(base->calls(), s.passed);
  }
}

int write(Writer& w) { return w.Write(reinterpret_cast<const uint8_t*>("x"), 1).err.Is(ErrInjected) ? 1 : 0; }

// Rules run out, are replaced and cleared; counts cover every call and keep going.
TEST(FaultStorage, CountsAndClearing) {
  auto base = std::make_shared<recordingStorage>();
  auto st = std::make_unique<FaultStorage>(base);
  auto [wj, e1] = st->Create(journal2);
  auto [wt, e2] = st->Create(table3);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);

  st->Fail(FaultOp::Remove, {.times = 2});
  EXPECT_TRUE(st->Remove(journal2).Is(ErrInjected));
  EXPECT_TRUE(st->Remove(table3).Is(ErrInjected));
  EXPECT_FALSE(st->Remove(journal2));  // spent
  EXPECT_FALSE(st->Remove(journal2));
  EXPECT_EQ(st->Calls(FaultOp::Remove), 4);
  EXPECT_EQ(st->Calls(FaultOp::Remove, FileTypeJournal), 3);
  EXPECT_EQ(st->Injected(FaultOp::Remove), 2);
  EXPECT_EQ(st->Injected(FaultOp::Remove, FileTypeTable), 1);
  EXPECT_EQ(st->Injected(FaultOp::Remove, FileType(FileTypeManifest | FileTypeTemp)), 0);

  // A new rule replaces the old one; Clear stops it; counts go on across both.
  st->Fail(FaultOp::Sync);
  EXPECT_TRUE(wj->Sync().Is(ErrInjected));
  EXPECT_TRUE(wt->Sync().Is(ErrInjected));
  st->Fail(FaultOp::Sync, {.types = FileTypeTable});
  EXPECT_FALSE(wj->Sync());
  EXPECT_TRUE(wt->Sync().Is(ErrInjected));
  st->Clear(FaultOp::Sync);
  EXPECT_FALSE(wt->Sync());
  EXPECT_EQ(st->Calls(FaultOp::Sync), 5);
  EXPECT_EQ(st->Injected(FaultOp::Sync), 3);

  // ClearAll disarms every operation.
  st->Fail(FaultOp::Write);
  st->Fail(FaultOp::SetMeta);
  EXPECT_EQ(write(*wj), 1);
  st->ClearAll();
  EXPECT_EQ(write(*wj), 0);
  EXPECT_FALSE(st->SetMeta(manifest4));
  EXPECT_EQ(st->Calls(FaultOp::Write, FileTypeJournal), 2);
  EXPECT_EQ(st->Calls(FaultOp::Create), 2);
  EXPECT_EQ(st->Injected(FaultOp::Create), 0);

  // An invalid file goes straight to the wrapped storage, neither failed nor counted.
  st->Fail(FaultOp::Remove);
  EXPECT_FALSE(st->Remove({FileType(3), 1}));
  EXPECT_FALSE(st->Remove({FileTypeTable, -1}));
  EXPECT_EQ(st->Calls(FaultOp::Remove), 4);

  // Writers stay usable, and keep failing as armed, after the FaultStorage is gone.
  st->Fail(FaultOp::Write, {.types = FileTypeTable});
  st.reset();
  EXPECT_EQ(write(*wj), 0);
  EXPECT_EQ(write(*wt), 1);
  EXPECT_FALSE(wj->Close());
  EXPECT_FALSE(wt->Close());
}

TEST(FaultStorageDeathTest, NonsenseRuleStops) {
  FaultStorage st(std::make_shared<recordingStorage>());
  EXPECT_DEATH(st.Fail(FaultOp::Write, {.times = 0}), "BUG: fault rule with skip 0 and times 0");
  EXPECT_DEATH(st.Fail(FaultOp::Write, {.skip = -1}), "BUG: fault rule with skip -1 and times -1");
}

}  // namespace
}  // namespace leveldb::storage

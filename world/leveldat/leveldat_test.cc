/*
 * Tests reading, decoding, encoding and writing level.dat. Bytes go through Read or ReadFile into
 * a LevelDat, which holds a header and the raw payload; Unmarshal turns the payload into a Data
 * record, and Marshal with Write or WriteFile goes the other way. Most tests build input from NBT
 * compounds with the small helpers and run against an in-memory reader or writer, while the
 * LevelDatFile tests work in a temporary folder to cover modes, temporary files and failed writes.
 * The last test runs the whole round trip over fixture worlds when they are present.
 */
#include "world/leveldat/leveldat.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "nbt/nbt.h"
#include "platform/clock.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/fold.h"
#include "platform/format.h"
#include "platform/testing.h"

namespace world::leveldat {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// An in-memory source that hands out at most `step` bytes per Read.
class memReader : public platform::Reader {
 public:
  explicit memReader(std::string data, size_t step = SIZE_MAX) : data_(std::move(data)), step_(step) {}
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
    // End of input is reported only by a call that finds nothing left. The call that hands out the
    // last bytes succeeds, so the code under test must ask once more to see EOF.
    if (pos_ == data_.size()) return {0, platform::ErrEOF};
    // With a step of 7, an 8-byte header arrives as 7 bytes and then 1, which forces the caller to
    // loop over short reads.
    size_t k = std::min({n, step_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, k, buf);
    pos_ += k;
    return {k, {}};
  }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

// A sink that keeps what it is given and refuses writes once `limit` bytes are in.
class memWriter : public platform::Writer {
 public:
  explicit memWriter(size_t limit = SIZE_MAX) : limit_(limit) {}
  std::string out;
  platform::Result<size_t> Write(const uint8_t* buf, size_t n) override {
    // A write that would pass the limit is refused whole, so `out` never holds part of a buffer.
    if (out.size() + n > limit_) return {0, platform::NewError("disk full")};
    out.append(reinterpret_cast<const char*>(buf), n);
    return {n, {}};
  }

 private:
  size_t limit_;
};

std::string le32(int32_t v) {
  std::string s(4, '\0');
  platform::PutLE32(s.data(), uint32_t(v));
  return s;
}

// The length field is taken from the payload, so the two agree. Tests that need a wrong length
// join the parts by hand with le32.
std::string fileBytes(int32_t version, const std::string& payload) {
  return le32(version) + le32(int32_t(payload.size())) + payload;
}

std::string encode(const nbt::Compound& c) {
  auto [bytes, err] = nbt::MarshalEncoding(c, nbt::littleEndian);
  // ASSERT_FALSE cannot be used here, since it returns without a value and this function must
  // return a string.
  EXPECT_FALSE(err);
  return bytes;
}

LevelDat parse(const std::string& file) {
  memReader r(file);
  auto [ld, err] = Read(r);
  EXPECT_FALSE(err) << err.message();
  return ld;
}

class LevelDatFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs that overlap out of each other's folder.
    dir_ = fs::temp_directory_path() / ("leveldat_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed skips TearDown, and process ids are reused, so leftovers are cleared
    // first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Each dot-separated part gives one number and two zeros follow: three parts give five entries,
// and the empty text counts as one part and gives three. A part that is not a number, is empty or
// does not fit an int32 becomes 0 without shifting its neighbours.
TEST(LevelDat, VersionList) {
  struct Case {
    std::string text;
    std::vector<int32_t> want;
  } cases[] = {
      {"1.21.120", {1, 21, 120, 0, 0}},
      {"1.x.3", {1, 0, 3, 0, 0}},
      {"", {0, 0, 0}},
      {"2..+4", {2, 0, 4, 0, 0}},
      {"99999999999", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(versionList(c.text), c.want) << c.text;
  EXPECT_EQ(minimumCompatibleClientVersion, (std::vector<int32_t>{1, 21, 120, 0, 0}));
}

// EOF means that not one byte of the section was there, and unexpected EOF that it began and was
// cut short. The header case uses an s literal because a plain C string would end at its first
// zero byte. The two large lengths promise far more bytes than follow, and the negative one must
// be refused before any payload is read.
TEST(LevelDat, ReadFailures) {
  struct Case {
    const char* name;
    std::string file;
    std::string want;
  } cases[] = {
      {"empty file", "", "level.dat: read header: EOF"},
      {"cut header", "\x0A\x00\x00\x00\x05"s, "level.dat: read header: unexpected EOF"},
      {"no payload at all", le32(10) + le32(4), "level.dat: read data: EOF"},
      {"cut payload", le32(10) + le32(4) + "ab", "level.dat: read data: unexpected EOF"},
      {"cut payload past the first chunk", le32(10) + le32(200000) + std::string(70000, 'x'),
       "level.dat: read data: unexpected EOF"},
      {"huge length in a short file", le32(10) + le32(INT32_MAX) + "x", "level.dat: read data: unexpected EOF"},
      {"negative length", le32(10) + le32(-5) + "xxxxx", "level.dat: read data: negative payload length -5"},
  };
  for (const auto& c : cases) {
    memReader r(c.file);
    auto [ld, err] = Read(r);
    // On success there is no message to compare, so the loop stops at the case that failed to
    // fail.
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.want) << c.name;
  }
}

TEST(LevelDat, ReadStopsAtThePayloadEnd) {
  std::string payload(5000, 'p');  // larger than one 4096-byte buffer
  // The step of 7 splits both the header and the payload across many reads. The 8 extra bytes show
  // that reading is bounded by the length in the header and not by the end of input.
  memReader r(fileBytes(9, payload) + "trailing", 7);
  auto [ld, err] = Read(r);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ld.Ver(), 9);
  EXPECT_EQ(ld.hdr.FileLength, 5000);
  EXPECT_EQ(ld.data, payload);
}

TEST(LevelDat, EmptyPayloadFailsToUnmarshal) {
  // A length of 0 is valid for Read. The failure comes only on decoding, where even the first tag
  // byte is missing.
  LevelDat ld = parse(le32(10) + le32(0));
  EXPECT_EQ(ld.data, "");
  Data d;
  platform::Error err = ld.Unmarshal(d);
  EXPECT_EQ(err.message(), "level.dat: decode nbt: nbt: unexpected buffer end during op: 'ReadTag'");
  // The typed error must stay reachable through the "decode nbt" wrapping, so callers can test for
  // it without parsing text.
  EXPECT_NE(err.As<nbt::BufferOverrunError>(), nullptr);
}

TEST(LevelDat, UnmarshalFailureNamesTheField) {
  nbt::Compound c;
  c.set("Difficulty", std::string("hard"));
  LevelDat ld = parse(fileBytes(10, encode(c)));
  Data d;
  EXPECT_EQ(ld.Unmarshal(d).message(),
            "unmarshal level.dat: 1 field failed: 'Difficulty': cannot convert string \"hard\" to int32");
}

TEST(LevelDat, DefaultsAndHeader) {
  // The default seed is the current time, so it is bracketed by two clock readings; comparing with
  // one would fail whenever the second ticks over in between.
  int64_t before = platform::UnixNow();
  Data d;
  d.FillDefault();
  int64_t after = platform::UnixNow();
  EXPECT_GE(d.RandomSeed, before);
  EXPECT_LE(d.RandomSeed, after);
  EXPECT_EQ(d.Difficulty, 2);
  EXPECT_EQ(d.LevelName, "World");
  EXPECT_EQ(d.InventoryVersion, "1.21.120");
  EXPECT_EQ(d.LastOpenedWithVersion, (std::vector<int32_t>{1, 21, 120, 0, 0}));
  EXPECT_TRUE(d.Abilities.Build);
  EXPECT_EQ(d.Abilities.FlySpeed, 0.05f);
  EXPECT_EQ(d.Abilities.PlayerPermissionsLevel, 1);
  EXPECT_FALSE(d.Abilities.OP);
  EXPECT_EQ(d.PlayersSleepingPercentage, 100);
  EXPECT_TRUE(d.ProjectilesCanBreakBlocks);
  EXPECT_TRUE(d.RecipesUnlock);
  EXPECT_TRUE(d.ShowRecipeMessages);
  EXPECT_FALSE(d.DoLimitedCrafting);

  LevelDat ld;
  // Marshal fills the header along with the payload: version 10, and a length equal to the
  // payload's size.
  ASSERT_FALSE(ld.Marshal(d));
  EXPECT_EQ(ld.Ver(), 10);
  EXPECT_EQ(ld.hdr.FileLength, int32_t(ld.data.size()));
  nbt::Compound root;
  ASSERT_FALSE(nbt::UnmarshalEncoding(ld.data, root, nbt::littleEndian));
  EXPECT_EQ(root.size(), 120u);
  // StorageVersion inside the payload is 9 while the header's version is 10; the two numbers are
  // independent.
  EXPECT_TRUE(*root.find("StorageVersion") == nbt::Value(int32_t{9}));
  EXPECT_TRUE(*root.find("Difficulty") == nbt::Value(int32_t{2}));
  EXPECT_TRUE(*root.find("LANBroadcast") == nbt::Value(uint8_t{1}));
  EXPECT_TRUE(*root.find("MinimumCompatibleClientVersion") == nbt::Value(nbt::IntList{{1, 21, 120, 0, 0}}));
  EXPECT_TRUE(*root.find("neteaseStrongholdSelectedChunks") == nbt::Value(nbt::List{}));
  // Fields come out in declaration order.
  EXPECT_EQ(root.entries().front().first, "baseGameVersion");
  // Index 41 is the 42nd entry. Together with the first and last names it pins the order in the
  // middle of the record too.
  EXPECT_EQ(root.entries()[41].first, "abilities");
  EXPECT_EQ(root.entries().back().first, "neteaseStrongholdSelectedChunks");

  // And read back to the same record.
  memWriter w;
  ASSERT_FALSE(ld.Write(w));
  // This record is deliberately not filled with defaults, so equality below shows that the values
  // came from the file.
  Data back;
  ASSERT_FALSE(parse(w.out).Unmarshal(back));
  EXPECT_TRUE(back == d);
}

// Covers names in the wrong case at the top level and inside compounds, a value stored in a
// narrower kind, an unknown name and a field that fails, all in one payload.
TEST(LevelDat, KeysAreMatchedWithoutCaseAndRewrittenUnderTheirNames) {
  nbt::Compound exp;
  exp.set("Foo", uint8_t{1});
  nbt::Compound inList;
  inList.set("KeepMe", int32_t{1});
  nbt::Compound abil;
  abil.set("FLYSPEED", 0.25f);
  abil.set("Op", uint8_t{1});
  nbt::Compound c;
  // Stored as a byte under an upper-case name. It is accepted as 3 and written back further down
  // as an int32 named Difficulty.
  c.set("DIFFICULTY", uint8_t{3});
  c.set("Experiments", exp);
  c.set("abilities", abil);
  // The text "dropped" is only a value; the entry itself survives in the output, as checked below.
  c.set("NotAField", std::string("dropped"));
  c.set("world_policies", nbt::Compound{});
  c.set("neteaseStrongholdSelectedChunks", nbt::List{{nbt::LongList{{1, 2}}}});
  c.set("FlatWorldLayers", nbt::List{{nbt::Value(inList)}});  // wrong kind: fails, but is not lowered
  LevelDat ld = parse(fileBytes(10, encode(c)));
  Data d;
  platform::Error err = ld.Unmarshal(d);
  EXPECT_EQ(err.message(), "unmarshal level.dat: 1 field failed: 'FlatWorldLayers': cannot convert nbt.List to string");
  // The failed field does not cost the others: their values are in d although Unmarshal returned
  // an error.
  EXPECT_EQ(d.Difficulty, 3);
  EXPECT_EQ(d.Abilities.FlySpeed, 0.25f);
  EXPECT_TRUE(d.Abilities.OP);
  EXPECT_EQ(d.NeteaseStrongholdSelectedChunks, (std::vector<std::vector<int64_t>>{{1, 2}}));
  ASSERT_EQ(d.Experiments.size(), 1u);
  // Names inside Experiments are lowered on reading, so "Foo" is found as "foo", and it is written
  // back that way.
  EXPECT_TRUE(d.Experiments.at("foo") == nbt::Value(uint8_t{1}));

  LevelDat out;
  ASSERT_FALSE(out.Marshal(d));
  nbt::Compound root;
  ASSERT_FALSE(nbt::UnmarshalEncoding(out.data, root, nbt::littleEndian));
  EXPECT_TRUE(*root.find("Difficulty") == nbt::Value(int32_t{3}));
  EXPECT_EQ(root.find("DIFFICULTY"), nullptr);
  EXPECT_TRUE(*root.find("NotAField") == nbt::Value(std::string("dropped")));  // kept, after the fields
  EXPECT_TRUE(*root.get<nbt::Compound>("experiments")->find("foo") == nbt::Value(uint8_t{1}));
  EXPECT_TRUE(*root.get<nbt::Compound>("abilities")->find("flySpeed") == nbt::Value(0.25f));
}

// Entries that match no field are written back after the fields, in file order, byte for
// byte as they were read: names keep their case, nested compounds are not lowered, and
// every tag keeps its kind.
TEST(LevelDat, UnknownEntriesAreKept) {
  nbt::Compound nested;
  nested.set("CloudSaveID", std::string("abc"));
  nested.set("Inner", nbt::Compound{});
  nbt::Compound unknown;
  unknown.set("eduSharedResource", nested);
  unknown.set("worldTemplateUUID", nbt::IntArray{{1, -2, 3}});
  unknown.set("ZTime", nbt::LongArray{{-1}});
  unknown.set("hardcoreScore", double{2.5});
  unknown.set("lanPort", int16_t{19132});
  unknown.set("Slots", nbt::IntList{});
  unknown.set("Raw", nbt::ByteArray{{9, 8}});
  unknown.set("FOO", uint8_t{1});
  unknown.set("foo", uint8_t{2});  // two unknown names that differ in case: both kept

  // A payload that mixes them with fields, in that order.
  nbt::Compound file;
  file.set("LevelName", std::string("Mixed"));
  std::vector<std::string> order;
  // Copies the unknown entries in order and slips a field in after the third, so they stand on
  // both sides of it. Kept entries must close up around that gap without changing order.
  for (const auto& [k, v] : unknown) {
    file.set(std::string_view(k), v);
    order.emplace_back(std::string_view(k));
    if (order.size() == 3) file.set("DIFFICULTY", int32_t{1});
  }
  Data d;
  d.FillDefault();
  ASSERT_FALSE(parse(fileBytes(10, encode(file))).Unmarshal(d));
  EXPECT_EQ(d.LevelName, "Mixed");
  EXPECT_EQ(d.Difficulty, 1);
  std::vector<std::string> kept;
  for (const auto& [k, v] : d.Unknown) kept.emplace_back(std::string_view(k));
  EXPECT_EQ(kept, order);

  LevelDat out;
  ASSERT_FALSE(out.Marshal(d));
  // The payload is the record's fields followed by exactly the bytes of the unknown entries.
  Data plain = d;
  // Encoding the same record without its unknown entries gives the fields' bytes alone, to compare
  // against.
  plain.Unknown = nbt::Compound{};
  LevelDat fieldsOnly;
  ASSERT_FALSE(fieldsOnly.Marshal(plain));
  std::string entries = encode(unknown);
  // The fields' payload loses its last byte, the end tag of the root compound. The encoded unknown
  // entries lose their first three, the root's tag byte and two-byte name length, but keep their
  // own end tag, which closes the joined compound.
  EXPECT_EQ(out.data, fieldsOnly.data.substr(0, fieldsOnly.data.size() - 1) + entries.substr(3));
  EXPECT_EQ(out.hdr.FileLength, int32_t(out.data.size()));

  // Reading the result again gives the same record.
  Data again;
  again.FillDefault();
  ASSERT_FALSE(out.Unmarshal(again));
  EXPECT_TRUE(again == d);

  // A kept entry whose name is a field's is never written as a second entry of that name.
  d.Unknown.set("difficulty", std::string("twice"));
  ASSERT_FALSE(out.Marshal(d));
  EXPECT_EQ(out.data, fieldsOnly.data.substr(0, fieldsOnly.data.size() - 1) + entries.substr(3));
}

// Lowering goes into nested compounds but not into lists, so "DeepKey" changes and "InList" does
// not. When two names become equal the later value wins: Dup 1 and dUP 2 give dup 2.
TEST(LevelDat, LowerMapKeyName) {
  nbt::Compound deep;
  deep.set("DeepKey", int32_t{1});
  nbt::Compound listed;
  listed.set("InList", int32_t{2});
  nbt::Compound c;
  c.set("Outer", deep);
  c.set("L", nbt::List{{nbt::Value(listed)}});
  c.set("Dup", int32_t{1});
  c.set("dUP", int32_t{2});
  c.set("\xC3\x84x", int32_t{3});  // letters outside ASCII keep their case

  nbt::Compound wantDeep;
  wantDeep.set("deepkey", int32_t{1});
  nbt::Compound want;
  want.set("outer", wantDeep);
  want.set("l", nbt::List{{nbt::Value(listed)}});
  want.set("dup", int32_t{2});
  want.set("\xC3\x84x", int32_t{3});
  EXPECT_TRUE(LowerMapKeyName(c) == want);
}

TEST_F(LevelDatFile, WriteFileThenReadFile) {
  Data d;
  d.FillDefault();
  // Each entry takes at least 16 bytes: a tag byte, two for the name length, 12 or more for the
  // name and one for the value. 400 of them give over 6400 bytes. The names are already lower
  // case, so they survive the reading back unchanged.
  for (int i = 0; i < 400; i++) d.Experiments["experiment_" + std::to_string(i)] = uint8_t(i & 1);
  LevelDat ld;
  ASSERT_FALSE(ld.Marshal(d));
  ASSERT_GT(ld.data.size(), 4096u);  // more than one buffer in each direction
  std::string path = (dir_ / "level.dat").string();
  ASSERT_FALSE(platform::WriteFile(path, std::string(20000, 'z'), 0600));  // longer: must be truncated
  ::chmod(path.c_str(), 0600);
  ASSERT_FALSE(ld.WriteFile(path));
  auto [raw, rerr] = platform::ReadFile(path);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(raw, fileBytes(10, ld.data));
  struct stat kept;
  ASSERT_EQ(::stat(path.c_str(), &kept), 0);
  // The new content is written to a separate .tmp file, so the old file's mode has to be carried
  // over to it; a fresh file gets 0644, as checked below.
  EXPECT_EQ(kept.st_mode & 0777, 0600u);  // an existing file keeps its bits
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  std::string fresh = (dir_ / "new.dat").string();
  // With the mask cleared, the mode seen on disk is the one WriteFile asked for. The mask belongs
  // to the whole process, so it is restored before the error is checked, because a failing ASSERT
  // would return with it still cleared.
  mode_t old = ::umask(0);
  platform::Error werr = ld.WriteFile(fresh);
  ::umask(old);
  ASSERT_FALSE(werr);
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto [back, err] = ReadFile(path);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(back.data, ld.data);
  Data d2;
  ASSERT_FALSE(back.Unmarshal(d2));
  EXPECT_TRUE(d2 == d);
}

TEST_F(LevelDatFile, FileFailures) {
  LevelDat ld;
  Data d;
  d.FillDefault();
  ASSERT_FALSE(ld.Marshal(d));
  // The parent folder does not exist, so both directions fail on opening. The write error names
  // the .tmp path, since that is the file opened for writing.
  std::string missing = (dir_ / "none" / "level.dat").string();
  auto [r1, e1] = ReadFile(missing);
  EXPECT_EQ(e1.message(), "level.dat: open file: open " + missing + ": no such file or directory");
  EXPECT_TRUE(platform::IsNotExist(e1));
  EXPECT_EQ(ld.WriteFile(missing).message(),
            "level.dat: open file: open " + missing + ".tmp: no such file or directory");
  // A directory opens for reading, then fails to read.
  auto [r2, e2] = ReadFile(dir_.string());
  EXPECT_EQ(e2.message(), "level.dat: read header: read " + dir_.string() + ": is a directory");
}

// A disk that fills up while level.dat is written (here a file size limit in a child
// process) fails the write and leaves the old file whole. The small file sits in the
// buffer until the flush, so that is where the failure shows.
TEST_F(LevelDatFile, FullDiskKeepsTheOldFile) {
  LevelDat ld;
  Data d;
  d.FillDefault();
  ASSERT_FALSE(ld.Marshal(d));
  std::string path = (dir_ / "level.dat").string();
  const std::string old = "old level.dat";
  ASSERT_FALSE(platform::WriteFile(path, old, 0644));
  // The size limit and the ignored signal would otherwise stay in force for later tests. By
  // default SIGXFSZ ends the process; when ignored, the write returns an error instead. The child
  // exits with 0 for the expected message, 1 for another outcome and 2 if the limit could not be
  // set.
  int st = platform::testing::ExitStatusInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // 120 encoded fields need well over 100 bytes, so the write cannot fit.
    struct rlimit lim = {100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    std::string got = ld.WriteFile(path).message();
    return got == "level.dat: flush file: write " + path + ".tmp: file too large" ? 0 : 1;
  });
  EXPECT_EQ(st, 0);
  auto [raw, err] = platform::ReadFile(path);
  EXPECT_EQ(raw, old);
  // The failed write must also clean up its temporary file.
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(LevelDat, WriteFailures) {
  LevelDat ld;
  ld.hdr = {10, 3};
  ld.data = "abc";
  // A limit of 0 refuses the header. A limit of 8 takes exactly the 8 header bytes and then
  // refuses the 3 payload bytes, as 8 + 3 is over the limit.
  memWriter none(0), headerOnly(8);
  EXPECT_EQ(ld.Write(none).message(), "level.dat: write header: disk full");
  EXPECT_EQ(ld.Write(headerOnly).message(), "level.dat: write data: disk full");
}

// A visitor for Data::nbtFields that records each name and ignores the value. It keeps a
// reference, so the vector must outlive it.
struct namer {
  std::vector<std::string>& names;
  template <class F>
  void operator()(std::string_view n, const F&) {
    names.emplace_back(n);
  }
};

// The NBT names of Data's fields, in order.
std::vector<std::string> fieldNames() {
  std::vector<std::string> names;
  namer nm{names};
  // The values do not matter; nbtFields just needs a record to walk over.
  Data d;
  Data::nbtFields(d, nm);
  return names;
}

// Every field of two records, compared one by one so a failure names the field.
void expectSameFields(const Data& a, const Data& b, const std::string& world) {
  std::vector<std::string> names = fieldNames();
  // A failing ASSERT in this helper leaves only the helper, and the calling test goes on.
  ASSERT_EQ(names.size(), 120u);
  // Encode each record on its own and compare the field values by name.
  auto [ea, erra] = nbt::MarshalEncoding(a, nbt::littleEndian);
  auto [eb, errb] = nbt::MarshalEncoding(b, nbt::littleEndian);
  ASSERT_FALSE(erra);
  ASSERT_FALSE(errb);
  nbt::Compound ca, cb;
  ASSERT_FALSE(nbt::UnmarshalEncoding(ea, ca, nbt::littleEndian));
  ASSERT_FALSE(nbt::UnmarshalEncoding(eb, cb, nbt::littleEndian));
  for (const auto& n : names) EXPECT_TRUE(*ca.find(n) == *cb.find(n)) << world << ": field " << n;
  EXPECT_TRUE(a == b) << world;
}

// For each entry of `written` whose name matches an entry of `was` (ignoring case) holding
// the same kind, expects equal values, looking into compounds entry by entry. Returns the
// number of values compared.
int expectKeptValues(const nbt::Compound& was, const nbt::Compound& written, const std::string& path) {
  // Only leaves are counted: a compound adds the count of its contents and nothing for itself,
  // while a list counts as one value.
  int kept = 0;
  for (const auto& [key, value] : written) {
    // There is no break in the search, so the last matching name is the one compared.
    const nbt::Value* old = nullptr;
    for (const auto& [k, v] : was)
      if (platform::EqualFoldASCII(k, key)) old = &v;
    // Entries new to the written file, or converted to the field's kind, are skipped: a byte
    // rewritten as an int32 is not compared.
    if (!old || old->kind() != value.kind()) continue;
    if (const auto* c = value.getIf<nbt::Compound>()) {
      kept += expectKeptValues(*old->getIf<nbt::Compound>(), *c, path + "." + std::string(std::string_view(key)));
    } else {
      kept++;
      EXPECT_TRUE(*old == value) << path << "." << key;
    }
  }
  return kept;
}

TEST_F(LevelDatFile, RealWorlds) {
  fs::path worlds = fs::path(TS_FIXTURES) / "worlds";
  if (!fs::is_directory(worlds)) GTEST_SKIP() << "no fixture worlds in " << worlds;
  int seen = 0;
  for (const auto& w : fs::directory_iterator(worlds)) {
    fs::path src = w.path() / "level.dat";
    if (!fs::exists(src)) continue;
    std::string name = w.path().filename().string();
    fs::path copy = dir_ / (name + ".level.dat");
    // Everything runs on a copy, so the fixtures stay untouched.
    fs::copy_file(src, copy);
    seen++;

    auto [ld, err] = ReadFile(copy.string());
    ASSERT_FALSE(err) << name << ": " << err.message();
    // The payload fills the rest of the file after the 8 header bytes.
    EXPECT_EQ(ld.hdr.FileLength, int32_t(fs::file_size(copy)) - 8) << name;
    Data d;
    // The second Unmarshal runs only when the first has failed, to fetch its message.
    ASSERT_FALSE(ld.Unmarshal(d)) << name << ": " << ld.Unmarshal(d).message();
    EXPECT_FALSE(d.LevelName.empty()) << name;

    LevelDat out;
    ASSERT_FALSE(out.Marshal(d)) << name;
    fs::path written = dir_ / (name + ".written");
    ASSERT_FALSE(out.WriteFile(written.string())) << name;
    auto [back, berr] = ReadFile(written.string());
    ASSERT_FALSE(berr) << name;
    // The output carries version 10 whatever version the world was stored with.
    EXPECT_EQ(back.Ver(), 10) << name;
    Data d2;
    ASSERT_FALSE(back.Unmarshal(d2)) << name;
    expectSameFields(d, d2, name);

    // Exactly the fields are written (these worlds hold no other keys).
    nbt::Compound orig, rewritten;
    ASSERT_FALSE(nbt::UnmarshalEncoding(ld.data, orig, nbt::littleEndian));
    ASSERT_FALSE(nbt::UnmarshalEncoding(back.data, rewritten, nbt::littleEndian));
    std::vector<std::string> keys;
    for (const auto& [k, v] : rewritten) keys.emplace_back(std::string_view(k));
    EXPECT_EQ(keys, fieldNames()) << name;
    // A stored value whose tag is already the field's comes back unchanged.
    int kept = expectKeptValues(LowerMapKeyName(orig), rewritten, name);
    // Values of a different kind are skipped silently, so this floor keeps the comparison from
    // passing with hardly anything compared.
    EXPECT_GT(kept, 60) << name;
  }
  // A missing worlds folder skips the test, but a folder without one level.dat fails it.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace world::leveldat

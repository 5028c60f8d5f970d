// The archive writer (its bytes handed to a writing thread): every size across the
// framing, chunk and batch edges reads back through libzip (which checks each entry's
// CRC-32), and a failure leaves no archive. Also run under ThreadSanitizer.
#include "studio/archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/testing.h"

namespace studio {
namespace {

// A fresh folder, removed with everything in it at the end of the test.
struct TempDir {
  std::string path = platform::testing::MakeTempDir("ts_archive");
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// name → content of every entry, read with libzip; folders map to "<dir>".
std::map<std::string, std::string> readArchive(const std::string& path) {
  std::map<std::string, std::string> out;
  int zerr = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (!za) {
    ADD_FAILURE() << "open " << path << ": error " << zerr;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); i++) {
    std::string name = zip_get_name(za, zip_uint64_t(i), 0);
    if (name.ends_with('/')) {
      out[name] = "<dir>";
      continue;
    }
    zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!zf) {
      ADD_FAILURE() << name << ": " << zip_strerror(za);
      continue;
    }
    std::string data;
    char buf[1 << 16];
    zip_int64_t n;
    while ((n = zip_fread(zf, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    if (n < 0) ADD_FAILURE() << name << ": " << zip_file_strerror(zf);  // a CRC mismatch too
    zip_fclose(zf);
    out[name] = data;
  }
  zip_discard(za);
  return out;
}

TEST(Archive, EveryEntryReadsBackExactly) {
  TempDir t;
  std::mt19937 rng(5);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
  };
  // Sizes around a stored block (64 KiB - 1), a read chunk (256 KiB) and a write batch (1 MiB).
  std::vector<size_t> sizes = {0, 1, 65534, 65535, 65536, 65537, 262143, 262144, 262145, (1 << 20) + 3, (3 << 20) + 7};
  ASSERT_FALSE(platform::MkdirAll(t / "db", 0755));
  std::vector<ArchiveEntry> entries = {{"db/", "", false}};
  std::map<std::string, std::string> want = {{"db/", "<dir>"}};
  for (size_t i = 0; i < sizes.size(); i++) {
    for (bool compress : {false, true}) {
      if (compress && sizes[i] > 70000) continue;
      std::string name = "db/" + std::to_string(i) + (compress ? ".txt" : ".ldb");
      std::string content = compress ? std::string(sizes[i], 'a') : bytes(sizes[i]);
      ASSERT_FALSE(platform::WriteFile(t / name, content, 0644));
      entries.push_back({name, t / name, compress});
      want[name] = content;
    }
  }
  ASSERT_FALSE(platform::WriteFile(t / "level.dat", "level", 0644));
  entries.push_back({"level.dat", t / "level.dat", true});
  want["level.dat"] = "level";

  std::string zipPath = t / "out.zip";
  ASSERT_FALSE(WriteArchive(zipPath, entries));
  EXPECT_EQ(readArchive(zipPath), want);

  // Writing again replaces the archive.
  entries.resize(2);
  ASSERT_FALSE(WriteArchive(zipPath, entries));
  EXPECT_EQ(readArchive(zipPath).size(), 2u);
}

TEST(Archive, AFailureLeavesNoArchive) {
  TempDir t;
  ASSERT_FALSE(platform::WriteFile(t / "a", std::string(300000, 'x'), 0644));
  ASSERT_FALSE(platform::MkdirAll(t / "sub", 0755));
  struct Case {
    std::string what, zipPath;
    std::vector<ArchiveEntry> entries;
    std::string mentions;
  };
  std::vector<Case> cases = {
      {"a stored file gone", t / "out.zip", {{"a", t / "a", false}, {"gone", t / "gone", false}}, "gone"},
      {"a deflated file gone", t / "out.zip", {{"a", t / "a", false}, {"gone", t / "gone", true}}, "gone"},
      {"a folder read as a file", t / "out.zip", {{"a", t / "a", false}, {"d", t / "sub", false}}, "sub"},
      {"no folder for the archive", t / "nowhere/out.zip", {{"a", t / "a", false}}, "nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Error err = WriteArchive(c.zipPath, c.entries);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.mentions), std::string::npos) << err.message();
    EXPECT_TRUE(platform::IsNotExist(platform::Stat(c.zipPath).err));
  }
}

}  // namespace
}  // namespace studio

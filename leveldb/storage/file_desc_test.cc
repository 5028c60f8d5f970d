/*
 * Checks how store files are named, how names are parsed back, and the text of a corruption error.
 * Tables of cases compare exact names, validity and parsed descriptors, with nullopt standing for
 * a rejected name; the last test builds the error with and without a file. Nothing here touches a
 * folder, and the tests share no state.
 */
#include "leveldb/storage/file_desc.h"

#include <gtest/gtest.h>

namespace leveldb::storage {
namespace {

TEST(FileDesc, NamesAndValidity) {
  struct Case {
    FileDesc fd;
    std::string name;
    bool ok;
  } cases[] = {
      {{FileTypeManifest, 5}, "MANIFEST-000005", true},
      {{FileTypeJournal, 673}, "000673.log", true},
      {{FileTypeTable, 12}, "000012.ldb", true},
      {{FileTypeTemp, 1234567}, "1234567.tmp", true},
      {{FileType(3), 7}, "0x3-7", false},
      {{FileTypeTable, -1}, "-00001.ldb", false},
      {{FileType(0), 0}, "0x0-0", false},
  };
  for (const auto& c : cases) {
    // String formats without validating: table -1 gives "-00001.ldb", the minus sign taking one of
    // the six places, and it is FileDescOk that reports the descriptor as invalid.
    EXPECT_EQ(c.fd.String(), c.name);
    EXPECT_EQ(FileDescOk(c.fd), c.ok) << c.name;
  }
  EXPECT_TRUE(FileDesc{}.Zero());
  // Zero needs both fields to be 0, so table 0 counts as a file.
  EXPECT_FALSE((FileDesc{FileTypeTable, 0}).Zero());
  EXPECT_EQ(fsGenOldName({FileTypeTable, 12}), "000012.sst");
  EXPECT_EQ(FileTypeString(FileTypeJournal), "journal");
  EXPECT_EQ(FileTypeString(FileType(16)), "<unknown:16>");
}

// "12.ld" and "12.ldbx" sit one character either side of the required suffix length, while
// "CURRENT.bak" has the right length and fails on its non-digit stem.
TEST(FileDesc, ParseName) {
  struct Case {
    std::string name;
    std::optional<FileDesc> want;
  } cases[] = {
      {"000001.log", FileDesc{FileTypeJournal, 1}},
      {"000002.sst", FileDesc{FileTypeTable, 2}},
      {"000002.ldb", FileDesc{FileTypeTable, 2}},
      {"MANIFEST-000003", FileDesc{FileTypeManifest, 3}},
      {"000004.tmp", FileDesc{FileTypeTemp, 4}},
      {"7.log", FileDesc{FileTypeJournal, 7}},
      {"MANIFEST-5x", std::nullopt},
      {"MANIFEST-", std::nullopt},
      {"12.ldbx", std::nullopt},
      {"12.ld", std::nullopt},
      {".ldb", std::nullopt},
      {"-1.ldb", std::nullopt},
      {"+1.ldb", std::nullopt},
      {"99999999999999999999.ldb", std::nullopt},
      {"LOCK", std::nullopt},
      {"LOG", std::nullopt},
      {"CURRENT", std::nullopt},
      {"CURRENT.bak", std::nullopt},
      {"manifest-000001", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fsParseName(c.name), c.want) << c.name;
}

TEST(FileDesc, CorruptedNamesItsFile) {
  platform::Error inner = platform::NewError("leveldb/storage: corrupted or incomplete CURRENT file");
  EXPECT_EQ(platform::MakeError<ErrCorrupted>(FileDesc{}, inner).message(), inner.message());
  EXPECT_EQ(platform::MakeError<ErrCorrupted>(FileDesc{FileTypeManifest, 3}, inner).message(),
            inner.message() + " [file=MANIFEST-000003]");
}

}  // namespace
}  // namespace leveldb::storage

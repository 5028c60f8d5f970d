// leveldb/storage/file_desc.cc — file names of the store and the storage's error values.
#include "leveldb/storage/file_desc.h"

#include <charconv>

#include "platform/format.h"

namespace leveldb::storage {

const platform::Error ErrInvalidFile = platform::NewError("leveldb/storage: invalid file for argument");
const platform::Error ErrLocked = platform::NewError("leveldb/storage: already locked");
const platform::Error ErrClosed = platform::NewError("leveldb/storage: closed");
const platform::Error errReadOnly = platform::NewError("leveldb/storage: storage is read-only");
const platform::Error ErrMetaNotDurable = platform::NewError("leveldb/storage: CURRENT switched but not durable");
const platform::Error ErrNotSupported = platform::NewError("leveldb/storage: not supported");

std::string FileTypeString(FileType t) {
  switch (t) {
    case FileTypeManifest: return "manifest";
    case FileTypeJournal: return "journal";
    case FileTypeTable: return "table";
    case FileTypeTemp: return "temp";
    default: return platform::Sprintf("<unknown:%d>", int(t));
  }
}

// Six digits is a minimum width, not a limit: 12 gives "000012.ldb" but 1234567 gives
// "1234567.tmp", so names sorted as text are not in number order past 999999.
std::string FileDesc::String() const {
  switch (Type) {
    case FileTypeManifest: return platform::Sprintf("MANIFEST-%06d", Num);
    case FileTypeJournal: return platform::Sprintf("%06d.log", Num);
    case FileTypeTable: return platform::Sprintf("%06d.ldb", Num);
    case FileTypeTemp: return platform::Sprintf("%06d.tmp", Num);
    // fsParseName rejects a name of this form, such as "0x3-7", so it does not turn back into a
    // FileDesc.
    default: return platform::Sprintf("%#x-%d", int(Type), Num);
  }
}

// Matches single kinds, so a mask such as journal and table together (6) is rejected just like
// type 0. Number 0 is valid.
bool FileDescOk(const FileDesc& fd) {
  switch (fd.Type) {
    case FileTypeManifest:
    case FileTypeJournal:
    case FileTypeTable:
    case FileTypeTemp:
      return fd.Num >= 0;
    default:
      return false;
  }
}

std::string fsGenName(const FileDesc& fd) { return fd.String(); }

std::string fsGenOldName(const FileDesc& fd) {
  if (fd.Type == FileTypeTable) return platform::Sprintf("%06d.sst", fd.Num);
  return fd.String();
}

namespace {
// Parses a non-empty run of decimal digits that fits a signed 64-bit number.
std::optional<int64_t> parseNum(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars accepts a leading minus by itself; this loop is what keeps "-1.ldb" from parsing as
  // table -1.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still overflow: 99999999999999999999 is above 2^63-1 and makes from_chars
  // report an error.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

std::optional<FileDesc> fsParseName(std::string_view name) {
  constexpr std::string_view kManifest = "MANIFEST-";
  if (name.substr(0, kManifest.size()) == kManifest) {
    auto n = parseNum(name.substr(kManifest.size()));
    if (!n) return std::nullopt;
    return FileDesc{FileTypeManifest, *n};
  }
  size_t dot = name.find('.');
  // npos is the largest size_t, so without its own test the unsigned arithmetic would wrap round
  // to name.size(), and a dotless name of three letters such as "LOG" would pass the length check.
  if (dot == std::string_view::npos || name.size() - dot - 1 != 3) return std::nullopt;
  auto n = parseNum(name.substr(0, dot));
  if (!n) return std::nullopt;
  std::string_view suffix = name.substr(dot + 1);
  if (suffix == "log") return FileDesc{FileTypeJournal, *n};
  // Both suffixes give the same FileDesc, so the result does not tell which name is on disk;
  // fileStorage::Open tries .ldb first, then .sst.
  if (suffix == "ldb" || suffix == "sst") return FileDesc{FileTypeTable, *n};
  if (suffix == "tmp") return FileDesc{FileTypeTemp, *n};
  return std::nullopt;
}

std::string ErrCorrupted::message() const {
  // Only type 0 with number 0 drops the suffix; table 0 still adds " [file=000000.ldb]".
  if (Fd.Zero()) return Err.message();
  return platform::Sprintf("%v [file=%v]", Err, Fd);
}

}  // namespace leveldb::storage

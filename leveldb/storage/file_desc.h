// leveldb/storage/file_desc.h — names of the store's files.
//
// Every file the store reads or writes is named by a FileDesc: a FileType and a file
// number. `String` gives the file name ("MANIFEST-000005", "000012.ldb"), and
// `fsParseName` turns a folder entry back into a FileDesc.
//
//   storage::FileDesc fd{storage::FileTypeTable, 12};
//   fd.String();                       // "000012.ldb"
//   storage::fsParseName("000012.sst"); // {FileTypeTable, 12}, ok
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace leveldb::storage {

// One bit per kind, so that a set of kinds is a bit mask.
enum FileType : int {
  FileTypeManifest = 1,
  FileTypeJournal = 2,
  FileTypeTable = 4,
  FileTypeTemp = 8,
  FileTypeAll = FileTypeManifest | FileTypeJournal | FileTypeTable | FileTypeTemp,
};

// "manifest", "journal", "table", "temp", or "<unknown:%d>".
std::string FileTypeString(FileType t);

struct FileDesc {
  FileType Type = FileType(0);
  int64_t Num = 0;

  // The file name; "%#x-%d" for an invalid type.
  std::string String() const;
  // True for type 0 and number 0: the value that stands for no file.
  bool Zero() const { return Type == 0 && Num == 0; }

  friend bool operator==(const FileDesc&, const FileDesc&) = default;
};

// True when the type is one of the four kinds and the number is not negative.
bool FileDescOk(const FileDesc& fd);

// The file name of fd (same as fd.String()).
std::string fsGenName(const FileDesc& fd);

// The older table name "%06d.sst" of a table file.
std::string fsGenOldName(const FileDesc& fd);

// Parses a store file name: "<digits>.log", "<digits>.ldb", "<digits>.sst",
// "<digits>.tmp" or "MANIFEST-<digits>". Anything else gives nullopt.
std::optional<FileDesc> fsParseName(std::string_view name);

// The storage's plain errors.
extern const platform::Error ErrInvalidFile;  // "leveldb/storage: invalid file for argument"
extern const platform::Error ErrLocked;       // "leveldb/storage: already locked"
extern const platform::Error ErrClosed;       // "leveldb/storage: closed"
extern const platform::Error errReadOnly;     // "leveldb/storage: storage is read-only"
// SetMeta renamed the new CURRENT into place but could not make the rename durable: after
// a crash CURRENT may name either manifest, so both must be kept. Found along the wrap
// chain of SetMeta's error.
extern const platform::Error ErrMetaNotDurable;  // "leveldb/storage: CURRENT switched but not durable"
// A storage that cannot set files aside (MoveToLost).
extern const platform::Error ErrNotSupported;  // "leveldb/storage: not supported"

// Damage found by the storage itself (a bad CURRENT file). Text: the inner error's text,
// followed by " [file=<name>]" when Fd is not zero.
struct ErrCorrupted : platform::ErrorBase {
  ErrCorrupted(FileDesc fd, platform::Error err) : Fd(fd), Err(std::move(err)) {}
  std::string message() const override;
  platform::Error cause() const override { return Err; }
  FileDesc Fd;
  platform::Error Err;
};

}  // namespace leveldb::storage

// tools/verify.cc — a world checked file by file (see verify.h).
#include "tools/verify.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "leveldb/batch.h"
#include "leveldb/comparer/comparer.h"
#include "leveldb/db.h"
#include "leveldb/icomparer.h"
#include "leveldb/journal/journal.h"
#include "leveldb/session/session_record.h"
#include "leveldb/table/reader.h"
#include "leveldb/util/crc.h"
#include "leveldb/util/buffer_pool.h"
#include "nbt/nbt.h"
#include "platform/endian.h"
#include "platform/file.h"
#include "platform/format.h"
#include "tilestamp/run.h"
#include "tools/image.h"
#include "tools/world_reader.h"
#include "world/leveldat/leveldat.h"

namespace tools {

namespace {

using leveldb::storage::FileDesc;

// A file reader that counts the bytes handed out, so that damage the journal reader
// reports can be placed in the file: it reads whole blocks, and each report gives the
// size of what it skips up to the end of the block in hand.
class countingReader final : public platform::Reader {
 public:
  explicit countingReader(leveldb::storage::Reader* f) : f_(f) {}
  platform::Result<size_t> Read(uint8_t* buf, size_t n) override {
    auto r = f_->Read(buf, n);
    pos += int64_t(r.value);
    return r;
  }
  int64_t pos = 0;

 private:
  leveldb::storage::Reader* f_;
};

// One piece of damage in a journal-format file (a journal or a manifest).
struct damage {
  std::string text;
  int64_t offset = 0;     // where the skipped bytes begin
  int recordsBefore = 0;  // intact records read before it
};

// Collects the journal reader's damage reports with their places.
struct collectDropper final : leveldb::journal::Dropper {
  const countingReader* src = nullptr;
  const int* records = nullptr;
  std::vector<damage> found;
  void Drop(const platform::Error& err) override {
    const auto* je = err.As<leveldb::journal::ErrCorrupted>();
    int64_t skipped = je ? je->Size : 0;
    found.push_back({err.message(), std::max<int64_t>(0, src->pos - skipped), *records});
  }
};

// The most bytes after a piece of damage that are searched for an intact chunk. A crash
// cuts short the last write, not megabytes of a file: damage with more after it is never
// taken for an interrupted write.
constexpr int64_t kMaxTailSearch = 8 << 20;

// Whether a chunk with a correct checksum starts anywhere in f from offset from on. True,
// too, when that stretch is too long to search or cannot be read: either way the damage
// is not known to be the file's end.
bool intactChunkAfter(leveldb::storage::Reader& f, int64_t from) {
  using leveldb::journal::blockSize;
  using leveldb::journal::headerSize;
  std::string tail;
  for (;;) {
    constexpr size_t kPiece = 1 << 20;
    size_t have = tail.size();
    tail.resize(have + kPiece);
    auto [n, err] = f.ReadAt(reinterpret_cast<uint8_t*>(tail.data() + have), kPiece, from + int64_t(have));
    tail.resize(have + n);
    if (int64_t(tail.size()) > kMaxTailSearch) return true;
    if (err.Is(platform::ErrEOF) || (!err && n == 0)) break;
    if (err) return true;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(tail.data());
  for (size_t k = 0; k + headerSize <= tail.size(); k++) {
    const uint8_t type = b[k + 6];
    if (type < leveldb::journal::ChunkFull || type > leveldb::journal::ChunkLast) continue;
    const size_t length = platform::LoadLE16(b + k + 4);
    const size_t inBlock = size_t((from + int64_t(k)) % int64_t(blockSize));  // chunks never cross blocks
    if (inBlock + headerSize + length > blockSize || k + headerSize + length > tail.size()) continue;
    if (platform::LoadLE32(b + k) == leveldb::util::NewCRC(b + k + 6, length + 1).Value()) return true;
  }
  return false;
}

// The damage found while reading a journal-format file, sorted into what a write cut
// short by a crash leaves and what it cannot.
struct damageReport {
  std::vector<std::string> bad;  // damage with intact records or chunks after it
  std::string cutShort;          // the first piece of damage at the file's end, or ""
};

// Sorts found: damage after which no intact record was read and no intact chunk starts
// is the end of a write that a crash cut short — but only in the newest file of its kind,
// the one being written when the process stopped. Everything else is bad.
damageReport sortDamage(const std::vector<damage>& found, int records, bool newest, leveldb::storage::Reader& f) {
  damageReport d;
  size_t tail = found.size();
  while (tail > 0 && found[tail - 1].recordsBefore == records) tail--;
  if (newest && tail < found.size() && !intactChunkAfter(f, found[tail].offset)) {
    d.cutShort = found[tail].text;
    for (size_t i = 0; i < tail; i++) d.bad.push_back(found[i].text);
    return d;
  }
  for (const damage& x : found) d.bad.push_back(x.text);
  return d;
}

// Reads every intact record of the journal-format file f, handing each one's bytes to fn,
// and sorts the damage met on the way (see sortDamage). Fails only on a read error.
platform::Result<damageReport> readJournal(leveldb::storage::Reader* f, bool newest,
                                           const std::function<void(const std::string&)>& fn) {
  countingReader src(f);
  int records = 0;
  collectDropper dropper;
  dropper.src = &src;
  dropper.records = &records;
  leveldb::journal::Reader jr(&src, &dropper, /*strict=*/false, /*checksum=*/true);
  std::string data;
  uint8_t buf[16384];
  for (;;) {
    auto [rec, err] = jr.Next();
    if (err.Is(platform::ErrEOF)) break;
    if (err) return {{}, err};
    data.clear();
    bool whole = true;
    for (;;) {
      auto [n, rerr] = rec.Read(buf, sizeof buf);
      data.append(reinterpret_cast<const char*>(buf), n);
      if (rerr.Is(platform::ErrEOF)) break;
      if (rerr.Is(platform::ErrUnexpectedEOF)) {  // damage, already reported to the dropper
        whole = false;
        break;
      }
      if (rerr) return {{}, rerr};
    }
    if (whole) {
      records++;
      fn(data);
    }
  }
  return {sortDamage(dropper.found, records, newest, *f), {}};
}

// The note for damage at the end of the newest journal or manifest.
std::string cutShortNote(const std::string& what, const std::string& damageText) {
  return platform::Sprintf(
      "%s: ends in damage with nothing intact after it (%s): the mark of a write that a crash cut short; the "
      "store drops it when it opens",
      what, damageText);
}

// The name the table file numbered num has in folder db: NNNNNN.ldb, or the older
// NNNNNN.sst; "" when neither exists.
std::string tableFileName(const std::string& db, int64_t num, int64_t* size) {
  for (const char* ext : {".ldb", ".sst"}) {
    std::string name = platform::Sprintf("%06d%s", num, ext);
    if (auto [info, err] = platform::Stat(db + "/" + name); !err && !info.isDir) {
      *size = info.size;
      return name;
    }
  }
  return "";
}

// The lines of one verify run and the count of problems.
class report {
 public:
  explicit report(std::ostream& out) : out_(out) {}
  void ok(const std::string& what) { out_ << "ok    " << what << "\n"; }
  void bad(const std::string& what) {
    out_ << "bad   " << what << "\n";
    problems_++;
  }
  void note(const std::string& what) { out_ << "note  " << what << "\n"; }
  int problems() const { return problems_; }

 private:
  std::ostream& out_;
  int problems_ = 0;
};

void checkLevelDat(const std::string& dir, report& r) {
  std::string path = dir + "/level.dat";
  auto [ld, err] = world::leveldat::ReadFile(path);
  if (err) return r.bad(platform::Sprintf("level.dat: %s", err.message()));
  if (ld.Ver() > 10) return r.bad(platform::Sprintf("level.dat: version %d is unsupported", ld.Ver()));
  world::leveldat::Data data;
  data.FillDefault();
  if (auto uerr = ld.Unmarshal(data)) return r.bad(platform::Sprintf("level.dat: %s", uerr.message()));
  auto [info, serr] = platform::Stat(path);
  int64_t want = 8 + int64_t(ld.hdr.FileLength);
  if (!serr && info.size != want) {
    return r.bad(platform::Sprintf("level.dat: the header says %d bytes of NBT, the file holds %d", ld.hdr.FileLength,
                                   info.size - 8));
  }
  r.ok(platform::Sprintf("level.dat (version %d, %d bytes of NBT, level name %q)", ld.Ver(), ld.hdr.FileLength,
                         data.LevelName));
}

void checkTable(leveldb::storage::Storage& stor, const std::string& db, const TableInfo& t,
                const std::shared_ptr<leveldb::opt::Options>& o, const std::shared_ptr<leveldb::util::BufferPool>& pool,
                report& r) {
  int64_t size = 0;
  std::string name = tableFileName(db, t.num, &size);
  std::string what = platform::Sprintf("table %06d (level %d)", t.num, t.level);
  if (name.empty()) return r.bad(what + ": missing, though the manifest lists it");
  what = platform::Sprintf("table %s (level %d)", name, t.level);
  if (size != t.size) {
    r.bad(platform::Sprintf("%s: %d bytes, the manifest says %d", what, size, t.size));
  }
  FileDesc fd{leveldb::storage::FileTypeTable, t.num};
  auto [f, oerr] = stor.Open(fd);
  if (oerr) return r.bad(platform::Sprintf("%s: %s", what, oerr.message()));
  auto [reader, rerr] = leveldb::table::NewReader(std::move(f), size, fd, {}, pool, o);
  if (rerr) return r.bad(platform::Sprintf("%s: %s", what, rerr.message()));
  if (auto e = reader->Err()) {
    reader->Release();
    return r.bad(platform::Sprintf("%s: %s", what, e.message()));
  }
  const auto& icmp = static_cast<const leveldb::iComparer&>(*o->Comparer);
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = reader->NewIterator(nullptr, &ro);
  std::string prev, first;
  int64_t entries = 0;
  bool keysOk = true;
  for (bool more = it->First(); more; more = it->Next()) {
    std::string_view key = it->Key();
    leveldb::parsedInternalKey p = leveldb::parseInternalKey(key);
    if (p.err) {
      r.bad(platform::Sprintf("%s: entry %d: %s", what, entries, p.err.message()));
      keysOk = false;
      break;
    }
    if (entries > 0 && icmp.Compare(prev, key) >= 0) {
      r.bad(platform::Sprintf("%s: entry %d: key %s is not after %s", what, entries,
                              leveldb::internalKey(key).String(), leveldb::internalKey(prev).String()));
      keysOk = false;
      break;
    }
    if (entries == 0) first = key;
    prev = key;
    entries++;
  }
  platform::Error ierr = it->Error();
  it->Release();
  reader->Release();
  if (ierr) return r.bad(platform::Sprintf("%s: %s", what, ierr.message()));
  if (!keysOk) return;
  if (entries == 0) return r.bad(what + ": holds no entry");
  bool rangeOk = true;
  if (leveldb::internalKey(first) != t.imin) {
    r.bad(platform::Sprintf("%s: first key %s, the manifest says %s", what, leveldb::internalKey(first).String(),
                            t.imin.String()));
    rangeOk = false;
  }
  if (leveldb::internalKey(prev) != t.imax) {
    r.bad(platform::Sprintf("%s: last key %s, the manifest says %s", what, leveldb::internalKey(prev).String(),
                            t.imax.String()));
    rangeOk = false;
  }
  if (rangeOk && size == t.size) r.ok(platform::Sprintf("%s: %d bytes, %d entries, every block intact", what, size, entries));
}

// Checks the journal fd; newest: it is the last journal, the one a crash may have cut short.
void checkJournal(leveldb::storage::Storage& stor, FileDesc fd, bool newest, report& r) {
  std::string what = "journal " + fd.String();
  auto [f, oerr] = stor.Open(fd);
  if (oerr) return r.bad(platform::Sprintf("%s: %s", what, oerr.message()));
  int records = 0, batches = 0;
  std::vector<std::string> batchErrors;
  auto [damaged, err] = readJournal(f.get(), newest, [&](const std::string& data) {
    records++;
    leveldb::batchHeader h = leveldb::decodeBatchHeader(data);
    platform::Error berr = h.err;
    if (!berr) {
      size_t n = 0;
      berr = leveldb::decodeBatch(std::string_view(data).substr(leveldb::batchHeaderSize),
                                  [&n](size_t, const leveldb::batchIndex&) {
                                    n++;
                                    return platform::Error();
                                  });
      if (!berr && n != h.count) {
        berr = platform::Errorf("the batch header counts %d records, %d found", h.count, n);
      }
    }
    if (berr) {
      batchErrors.push_back(platform::Sprintf("record %d: %s", records, berr.message()));
    } else {
      batches++;
    }
  });
  f->Close().Ignore();  // read-only: nothing to lose
  if (err) return r.bad(platform::Sprintf("%s: %s", what, err.message()));
  for (const std::string& t : damaged.bad) r.bad(platform::Sprintf("%s: %s", what, t));
  for (const std::string& t : batchErrors) r.bad(platform::Sprintf("%s: %s", what, t));
  if (damaged.bad.empty() && batchErrors.empty()) {
    r.ok(platform::Sprintf("%s: %d record%s, every %schunk and batch intact", what, batches, batches == 1 ? "" : "s",
                           damaged.cutShort.empty() ? "" : "other "));
  }
  if (!damaged.cutShort.empty()) r.note(cutShortNote(what, damaged.cutShort));
}

// A map record: NBT, its id equal to the key's, its 65,536 colour bytes.
std::string mapRecordProblem(int64_t keyId, std::string_view value) {
  nbt::Compound m;
  if (auto err = nbt::UnmarshalEncoding(value, m)) return err.message();
  const int64_t* id = m.get<int64_t>("mapId");
  if (!id) return "no mapId (Long)";
  if (*id != keyId) return platform::Sprintf("mapId %d differs from the key's", *id);
  const nbt::ByteArray* colors = m.get<nbt::ByteArray>("colors");
  if (!colors) return "no colors (ByteArray)";
  if (colors->data.size() != kTileBytes) {
    return platform::Sprintf("colors holds %d bytes, not %d", colors->data.size(), kTileBytes);
  }
  return "";
}

void checkRecords(const std::shared_ptr<leveldb::storage::Storage>& stor, report& r) {
  leveldb::opt::Options o = ReadOnlyOptions();
  auto [db, err] = leveldb::Open(stor, &o);
  if (err) return r.bad(platform::Sprintf("records: the store does not open read-only: %s", err.message()));
  leveldb::opt::ReadOptions ro;
  ro.DontFillCache = true;
  auto it = db->NewIterator(nullptr, &ro);
  int64_t live = 0, maps = 0, badRecords = 0;
  bool player = false;
  for (bool more = it->First(); more; more = it->Next()) {
    live++;
    std::string_view key = it->Key();
    int64_t id;
    if (ParseMapKey(key, &id)) {
      maps++;
      if (std::string p = mapRecordProblem(id, it->Value()); !p.empty()) {
        r.bad(platform::Sprintf("record %s: %s", key, p));
        badRecords++;
      }
    } else if (key == "~local_player") {
      player = true;
      nbt::Compound p;
      if (auto perr = nbt::UnmarshalEncoding(it->Value(), p)) {
        r.bad(platform::Sprintf("record ~local_player: %s", perr.message()));
        badRecords++;
      }
    }
  }
  platform::Error ierr = it->Error();
  it->Release();
  platform::Error cerr = db->Close();
  if (ierr) return r.bad(platform::Sprintf("records: reading the store: %s", ierr.message()));
  if (cerr) r.bad(platform::Sprintf("records: closing the store: %s", cerr.message()));
  if (badRecords == 0) {
    r.ok(platform::Sprintf("records: %d live keys, %d map records%s, decoded", live, maps,
                           player ? " and ~local_player" : ""));
  }
  if (!player) r.note("records: " + tilestamp::ErrNoLocalPlayer.message());
}

}  // namespace

int StoreLayout::levels() const {
  int n = 0;
  for (const TableInfo& t : tables) n = std::max(n, t.level + 1);
  return n;
}

platform::Result<StoreLayout> ReadStoreLayout(leveldb::storage::Storage& stor,
                                              const std::function<void(const std::string&)>& problem) {
  auto [fd, merr] = stor.GetMeta();
  if (merr) return {{}, platform::Errorf("CURRENT: %w", merr)};
  StoreLayout l;
  l.manifest = fd.String();
  auto [f, oerr] = stor.Open(fd);
  if (oerr) return {{}, platform::Errorf("%s: %w", l.manifest, oerr)};
  std::map<std::pair<int, int64_t>, TableInfo> tables;
  int index = 0;
  // The manifest CURRENT names is the one the store last wrote: a fresh one is written at
  // every open, so only a crash of its own session can have cut its end short.
  auto [damaged, err] = readJournal(f.get(), /*newest=*/true, [&](const std::string& data) {
    index++;
    leveldb::sessionRecord rec;
    if (auto derr = rec.decode(data)) {
      problem(platform::Sprintf("%s: record %d: %s", l.manifest, index, derr.message()));
      return;
    }
    l.records++;
    if (rec.has(leveldb::recComparer)) l.comparer = rec.comparer;
    if (rec.has(leveldb::recJournalNum)) l.journalNum = rec.journalNum;
    if (rec.has(leveldb::recNextFileNum)) l.nextFileNum = rec.nextFileNum;
    if (rec.has(leveldb::recSeqNum)) l.seqNum = rec.seqNum;
    for (const auto& d : rec.deletedTables) tables.erase({d.level, d.num});
    for (const auto& a : rec.addedTables) tables[{a.level, a.num}] = TableInfo{a.level, a.num, a.size, a.imin, a.imax};
  });
  f->Close().Ignore();  // read-only: nothing to lose
  if (err) return {{}, platform::Errorf("%s: %w", l.manifest, err)};
  for (const std::string& t : damaged.bad) problem(platform::Sprintf("%s: %s", l.manifest, t));
  l.cutShort = std::move(damaged.cutShort);
  for (auto& [k, t] : tables) l.tables.push_back(std::move(t));
  return {std::move(l), {}};
}

platform::Result<int> VerifyWorld(const std::string& dir, std::ostream& out) {
  auto [w, err] = OpenWorldReadOnly(dir, /*openStore=*/false);
  if (err) return {0, err};
  report r(out);
  checkLevelDat(dir, r);

  std::vector<std::string> manifestProblems;
  auto [layout, lerr] = ReadStoreLayout(*w->stor, [&](const std::string& t) { manifestProblems.push_back(t); });
  if (lerr) {
    r.bad(platform::Sprintf("manifest: %s", lerr.message()));
  } else {
    for (const std::string& t : manifestProblems) r.bad("manifest " + t);
    if (layout.comparer != "" && layout.comparer != leveldb::comparer::DefaultComparer()->Name()) {
      r.bad(platform::Sprintf("manifest %s: comparer %q, not %q", layout.manifest, layout.comparer,
                              leveldb::comparer::DefaultComparer()->Name()));
    }
    if (!layout.cutShort.empty()) r.note(cutShortNote("manifest " + layout.manifest, layout.cutShort));
    if (manifestProblems.empty()) {
      r.ok(platform::Sprintf("manifest %s: %d record%s, %d table%s on %d level%s, next journal %06d.log",
                             layout.manifest, layout.records, layout.records == 1 ? "" : "s", layout.tables.size(),
                             layout.tables.size() == 1 ? "" : "s",
                             layout.levels(), layout.levels() == 1 ? "" : "s", layout.journalNum));
    }
    const std::string db = dir + "/db";
    auto o = std::make_shared<leveldb::opt::Options>(ReadOnlyOptions());
    o->Comparer = std::make_shared<leveldb::iComparer>(leveldb::comparer::DefaultComparer());
    // The pool's baseline is the world's block size; the game's larger blocks still fit,
    // the pool just keeps fewer of them.
    auto pool = leveldb::util::NewBufferPool(16384 + 5);
    // Below level 0 the tables of a level hold disjoint key ranges, which lookups rely on.
    for (int level = 1; level < layout.levels(); level++) {
      std::vector<const TableInfo*> lv;
      for (const TableInfo& t : layout.tables) {
        if (t.level == level && t.imin.size() >= 8 && t.imax.size() >= 8) lv.push_back(&t);
      }
      std::sort(lv.begin(), lv.end(), [&o](const TableInfo* a, const TableInfo* b) {
        return o->Comparer->Compare(a->imin.bytes(), b->imin.bytes()) < 0;
      });
      for (size_t i = 1; i < lv.size(); i++) {
        if (leveldb::comparer::DefaultComparer()->Compare(lv[i - 1]->imax.ukey(), lv[i]->imin.ukey()) >= 0) {
          r.bad(platform::Sprintf("manifest %s: level %d: tables %06d and %06d overlap", layout.manifest, level,
                                  lv[i - 1]->num, lv[i]->num));
        }
      }
    }
    std::set<int64_t> listed;
    for (const TableInfo& t : layout.tables) {
      listed.insert(t.num);
      checkTable(*w->stor, db, t, o, pool, r);
    }
    auto [files, ferr] = w->stor->List(leveldb::storage::FileType(leveldb::storage::FileTypeTable |
                                                                   leveldb::storage::FileTypeJournal));
    if (ferr) {
      r.bad(platform::Sprintf("db: listing the folder: %s", ferr.message()));
    } else {
      std::sort(files.begin(), files.end(), [](const FileDesc& a, const FileDesc& b) { return a.Num < b.Num; });
      int64_t newestJournal = -1;
      for (const FileDesc& fd : files) {
        if (fd.Type == leveldb::storage::FileTypeJournal) newestJournal = std::max(newestJournal, fd.Num);
      }
      for (const FileDesc& fd : files) {
        if (fd.Type == leveldb::storage::FileTypeTable) {
          if (!listed.contains(fd.Num)) r.note("table " + fd.String() + ": not in the manifest, so never read");
        } else if (fd.Num < layout.journalNum) {
          r.note("journal " + fd.String() + ": older than the manifest's journal, so never replayed");
        } else {
          checkJournal(*w->stor, fd, fd.Num == newestJournal, r);
        }
      }
    }
  }
  checkRecords(w->stor, r);
  if (auto cerr = w->Close()) r.bad(platform::Sprintf("db: closing: %s", cerr.message()));
  out << (r.problems() == 0 ? std::string("verify: all is well")
                            : platform::Sprintf("verify: %d problem%s", r.problems(), r.problems() == 1 ? "" : "s"))
      << "\n";
  return {r.problems(), {}};
}

}  // namespace tools

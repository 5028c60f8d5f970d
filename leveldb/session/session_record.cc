// leveldb/session/session_record.cc — manifest records: the record's operations, its encoder and
// its decoder. Manifest bytes come from disk and are treated as hostile: every length is
// checked against the bytes left, and every value that later code uses as an index, a key
// or a file number is checked before it is accepted.
#include "leveldb/session/session_record.h"

#include "leveldb/errors/errors.h"
#include "platform/format.h"
#include "platform/panic.h"
#include "platform/varint.h"

namespace leveldb {

namespace {

constexpr const char* kShortRead = "short read";
constexpr const char* kVarintOverflow = "binary: varint overflows a 64-bit integer";
constexpr const char* kNegative = "invalid negative value";
constexpr size_t kTrailerSize = 8;

// ---------------------------------------------------------------------------------------
// Encoding.

void putUvarint(std::string* dst, uint64_t v) {
  char buf[platform::kMaxVarintLen64];
  dst->append(buf, platform::PutUvarint(buf, v));
}

void putSigned(std::string* dst, int64_t v) {
  if (v < 0) platform::Panic(kNegative);
  putUvarint(dst, static_cast<uint64_t>(v));
}

void putLevel(std::string* dst, int level) {
  if (level < 0 || level > recMaxLevel) platform::Panic(platform::Sprintf("invalid level %d", level));
  putUvarint(dst, static_cast<uint64_t>(level));
}

void putBytes(std::string* dst, std::string_view b) {
  putUvarint(dst, b.size());
  dst->append(b);
}

void putIkey(std::string* dst, const internalKey& k) {
  if (k.size() < kTrailerSize) platform::Panic(platform::Sprintf("invalid internal key %q", k.bytes()));
  putBytes(dst, k.bytes());
}

// ---------------------------------------------------------------------------------------
// Decoding: a cursor over one record's bytes. Every read names the field it reads, so that
// an error says which part of the record is damaged.

class fieldReader {
 public:
  explicit fieldReader(std::string_view data) : data(data) {}

  bool atEnd() const { return pos == data.size(); }

  platform::Error uvarint(const char* field, uint64_t* v) {
    switch (platform::DecodeUvarint(data, &pos, v)) {
      case platform::UvarintStatus::ok:
        return {};
      case platform::UvarintStatus::truncated:
        return newErrManifestCorrupted(field, kShortRead);
      case platform::UvarintStatus::overflow:
        break;
    }
    return newErrManifestCorrupted(field, kVarintOverflow);
  }

  // A non-negative signed 64-bit number stored as a uvarint.
  platform::Error num(const char* field, int64_t* v) {
    uint64_t u = 0;
    if (platform::Error err = uvarint(field, &u)) return err;
    if (static_cast<int64_t>(u) < 0) return newErrManifestCorrupted(field, kNegative);
    *v = static_cast<int64_t>(u);
    return {};
  }

  platform::Error level(const char* field, int* v) {
    uint64_t u = 0;
    if (platform::Error err = uvarint(field, &u)) return err;
    if (u > static_cast<uint64_t>(recMaxLevel)) return newErrManifestCorrupted(field, "invalid level");
    *v = static_cast<int>(u);
    return {};
  }

  // A length-prefixed byte string, as a view into the record. The length is compared with
  // what is left before anything is taken, so a claimed length costs no memory.
  platform::Error bytes(const char* field, std::string_view* v) {
    uint64_t n = 0;
    if (platform::Error err = uvarint(field, &n)) return err;
    if (n > data.size() - pos) return newErrManifestCorrupted(field, kShortRead);
    *v = data.substr(pos, n);
    pos += n;
    return {};
  }

  platform::Error ikey(const char* field, internalKey* k) {
    std::string_view b;
    if (platform::Error err = bytes(field, &b)) return err;
    if (b.size() < kTrailerSize) return newErrManifestCorrupted(field, "invalid internal key");
    *k = internalKey(b);
    return {};
  }

 private:
  std::string_view data;
  size_t pos = 0;
};

// Reads one record into rec, which starts empty. Fields are stored only once all their
// parts were read.
platform::Error decodeFields(std::string_view data, sessionRecord* rec) {
  fieldReader r(data);
  while (!r.atEnd()) {
    uint64_t tag = 0;
    if (platform::Error err = r.uvarint("field-header", &tag)) return err;
    switch (tag) {
      case recComparer: {
        std::string_view name;
        if (platform::Error err = r.bytes("comparer", &name)) return err;
        rec->setComparer(name);
        break;
      }
      case recJournalNum: {
        int64_t num = 0;
        if (platform::Error err = r.num("journal-num", &num)) return err;
        rec->setJournalNum(num);
        break;
      }
      case recNextFileNum: {
        int64_t num = 0;
        if (platform::Error err = r.num("next-file-num", &num)) return err;
        rec->setNextFileNum(num);
        break;
      }
      case recSeqNum: {
        uint64_t seq = 0;
        if (platform::Error err = r.uvarint("seq-num", &seq)) return err;
        // Internal keys cannot carry a larger number; accepting it would make the store
        // stop when it builds its next key.
        if (seq > maxSequence) return newErrManifestCorrupted("seq-num", "invalid sequence number");
        rec->setSeqNum(seq);
        break;
      }
      case recCompPtr: {
        int level = 0;
        internalKey ikey;
        if (platform::Error err = r.level("comp-ptr.level", &level)) return err;
        if (platform::Error err = r.ikey("comp-ptr.ikey", &ikey)) return err;
        rec->addCompPtr(level, std::move(ikey));
        break;
      }
      case recDelTable: {
        int level = 0;
        int64_t num = 0;
        if (platform::Error err = r.level("del-table.level", &level)) return err;
        if (platform::Error err = r.num("del-table.num", &num)) return err;
        rec->delTable(level, num);
        break;
      }
      case recAddTable: {
        int level = 0;
        int64_t num = 0, size = 0;
        internalKey imin, imax;
        if (platform::Error err = r.level("add-table.level", &level)) return err;
        if (platform::Error err = r.num("add-table.num", &num)) return err;
        if (platform::Error err = r.num("add-table.size", &size)) return err;
        if (platform::Error err = r.ikey("add-table.imin", &imin)) return err;
        if (platform::Error err = r.ikey("add-table.imax", &imax)) return err;
        rec->addTable(level, num, size, std::move(imin), std::move(imax));
        break;
      }
      case recPrevJournalNum: {
        int64_t num = 0;
        if (platform::Error err = r.num("prev-journal-num", &num)) return err;
        rec->setPrevJournalNum(num);
        break;
      }
      default:
        // Unknown tags carry no payload that could be skipped reliably; the next varint is
        // read as the next tag.
        break;
    }
  }
  return {};
}

template <class T>
void appendAll(std::vector<T>* dst, std::vector<T>&& src) {
  if (dst->empty()) {
    *dst = std::move(src);
    return;
  }
  dst->insert(dst->end(), std::make_move_iterator(src.begin()), std::make_move_iterator(src.end()));
}

}  // namespace

std::string ErrManifestCorrupted::message() const {
  return platform::Sprintf("leveldb: manifest corrupted (field '%s'): %s", Field, Reason);
}

platform::Error newErrManifestCorrupted(std::string field, std::string reason) {
  return errors::NewErrCorrupted({}, platform::MakeError<ErrManifestCorrupted>(std::move(field), std::move(reason)));
}

// ---------------------------------------------------------------------------------------
// Operations.

void sessionRecord::setComparer(std::string_view name) {
  hasRec |= 1u << recComparer;
  comparer.assign(name);
}

void sessionRecord::setJournalNum(int64_t num) {
  hasRec |= 1u << recJournalNum;
  journalNum = num;
}

void sessionRecord::setPrevJournalNum(int64_t num) {
  hasRec |= 1u << recPrevJournalNum;
  prevJournalNum = num;
}

void sessionRecord::setNextFileNum(int64_t num) {
  hasRec |= 1u << recNextFileNum;
  nextFileNum = num;
}

void sessionRecord::setSeqNum(uint64_t num) {
  hasRec |= 1u << recSeqNum;
  seqNum = num;
}

void sessionRecord::addCompPtr(int level, internalKey ikey) {
  hasRec |= 1u << recCompPtr;
  compPtrs.push_back(cpRecord{level, std::move(ikey)});
}

void sessionRecord::addTable(int level, int64_t num, int64_t size, internalKey imin, internalKey imax) {
  hasRec |= 1u << recAddTable;
  addedTables.push_back(atRecord{level, num, size, std::move(imin), std::move(imax)});
}

void sessionRecord::delTable(int level, int64_t num) {
  hasRec |= 1u << recDelTable;
  deletedTables.push_back(dtRecord{level, num});
}

void sessionRecord::resetCompPtrs() {
  hasRec &= ~(1u << recCompPtr);
  compPtrs.clear();
}

void sessionRecord::resetAddedTables() {
  hasRec &= ~(1u << recAddTable);
  addedTables.clear();
}

void sessionRecord::resetDeletedTables() {
  hasRec &= ~(1u << recDelTable);
  deletedTables.clear();
}

// ---------------------------------------------------------------------------------------
// Encoding and decoding.

void sessionRecord::encode(std::string* dst) const {
  if (has(recComparer)) {
    putUvarint(dst, recComparer);
    putBytes(dst, comparer);
  }
  if (has(recJournalNum)) {
    putUvarint(dst, recJournalNum);
    putSigned(dst, journalNum);
  }
  if (has(recNextFileNum)) {
    putUvarint(dst, recNextFileNum);
    putSigned(dst, nextFileNum);
  }
  if (has(recSeqNum)) {
    if (seqNum > maxSequence) platform::Panic(platform::Sprintf("invalid sequence number %d", seqNum));
    putUvarint(dst, recSeqNum);
    putUvarint(dst, seqNum);
  }
  for (const auto& p : compPtrs) {
    putUvarint(dst, recCompPtr);
    putLevel(dst, p.level);
    putIkey(dst, p.ikey);
  }
  for (const auto& d : deletedTables) {
    putUvarint(dst, recDelTable);
    putLevel(dst, d.level);
    putSigned(dst, d.num);
  }
  for (const auto& a : addedTables) {
    putUvarint(dst, recAddTable);
    putLevel(dst, a.level);
    putSigned(dst, a.num);
    putSigned(dst, a.size);
    putIkey(dst, a.imin);
    putIkey(dst, a.imax);
  }
}

platform::Error sessionRecord::encode(platform::Writer& w) const {
  std::string buf;
  encode(&buf);
  return w.Write(reinterpret_cast<const uint8_t*>(buf.data()), buf.size()).err;
}

platform::Error sessionRecord::decode(std::string_view data) {
  // Read into a fresh record so that a record with a fault contributes nothing.
  sessionRecord rec;
  if (platform::Error err = decodeFields(data, &rec)) return err;

  if (rec.has(recComparer)) comparer = std::move(rec.comparer);
  if (rec.has(recJournalNum)) journalNum = rec.journalNum;
  if (rec.has(recPrevJournalNum)) prevJournalNum = rec.prevJournalNum;
  if (rec.has(recNextFileNum)) nextFileNum = rec.nextFileNum;
  if (rec.has(recSeqNum)) seqNum = rec.seqNum;
  appendAll(&compPtrs, std::move(rec.compPtrs));
  appendAll(&deletedTables, std::move(rec.deletedTables));
  appendAll(&addedTables, std::move(rec.addedTables));
  hasRec |= rec.hasRec;
  return {};
}

}  // namespace leveldb

// Fuzz target: manifest record decoding over arbitrary bytes.
//
// A record that fails must fail as a manifest corruption naming a known field, and must
// leave the record it was decoded into untouched. A record that decodes must re-encode to
// at most its own length (nothing is invented), decode again to the same record (less the
// previous journal number, which is never written), and encode the same way twice; and
// decoding it a second time into the same record must append to the lists only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "leveldb/errors/errors.h"
#include "leveldb/session/session_record.h"

namespace {

using leveldb::sessionRecord;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "session_record: broken invariant: %s\n", what);
    std::abort();
  }
}

bool knownField(const std::string& f) {
  for (const char* name : {"field-header", "comparer", "journal-num", "next-file-num", "seq-num", "comp-ptr.level",
                           "comp-ptr.ikey", "del-table.level", "del-table.num", "add-table.level", "add-table.num",
                           "add-table.size", "add-table.imin", "add-table.imax", "prev-journal-num"})
    if (f == name) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  sessionRecord r;
  r.setComparer("held");
  r.delTable(1, 2);
  const sessionRecord held = r;
  platform::Error err = r.decode(in);
  if (err) {
    check(leveldb::errors::IsCorrupted(err), "failure is not a corruption");
    auto* mc = err.As<leveldb::ErrManifestCorrupted>();
    check(mc != nullptr && knownField(mc->Field) && !mc->Reason.empty(), "failure names no known field");
    check(r == held, "a failed record changed the target");
    return 0;
  }

  // The merge: scalars of the input win, its list entries follow the held ones.
  check(r.deletedTables.size() >= 1 && r.deletedTables[0] == held.deletedTables[0], "held entry lost");
  sessionRecord fresh;
  check(!fresh.decode(in), "decodes into a non-empty record but not into an empty one");
  check(r.deletedTables.size() == fresh.deletedTables.size() + 1, "lists not appended");
  check(r.comparer == (fresh.has(leveldb::recComparer) ? fresh.comparer : "held"), "comparer not merged");

  sessionRecord want = fresh;
  want.hasRec &= ~(uint32_t{1} << leveldb::recPrevJournalNum);
  want.prevJournalNum = 0;

  std::string enc;
  fresh.encode(&enc);
  check(enc.size() <= size, "encoding longer than its source");
  sessionRecord back;
  check(!back.decode(enc), "encoding does not decode");
  check(back == want, "round trip differs");
  std::string enc2;
  back.encode(&enc2);
  check(enc2 == enc, "encoding not stable");
  return 0;
}

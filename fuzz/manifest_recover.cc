// Fuzz target for recovering a store from a manifest made of arbitrary records: the input
// is cut into records at each "\xff\xff", written as a well-formed journal named by
// CURRENT, and recovered in strict or lenient mode (byte 0, bit 0). A store that recovers
// is then read through (a lookup) and committed to (a new manifest), which must not crash
// whatever tables the manifest listed.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "leveldb/journal/journal.h"
#include "leveldb/key.h"
#include "leveldb/session/session.h"
#include "leveldb/session/session_record.h"
#include "leveldb/session/version.h"

namespace {

namespace fs = std::filesystem;
using namespace leveldb;

struct sink final : platform::Writer {
  std::string data;
  platform::Result<size_t> Write(const uint8_t* b, size_t n) override {
    data.append(reinterpret_cast<const char*>(b), n);
    return {n, {}};
  }
};

fs::path folder() {
  static fs::path p = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("ts_fuzz_manifest_" + std::to_string(::getpid()));
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool strict = data[0] & 1;
  std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  sink out;
  {
    journal::Writer w(&out);
    size_t pos = 0;
    for (;;) {
      size_t cut = in.find("\xff\xff", pos);
      std::string rec = in.substr(pos, cut == std::string::npos ? std::string::npos : cut - pos);
      auto [rw, err] = w.Next();
      if (rw.Write(rec).err) return 0;
      if (cut == std::string::npos) break;
      pos = cut + 2;
    }
    if (w.Close()) return 0;
  }
  fs::path dir = folder();
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "MANIFEST-000001", std::ios::binary) << out.data;
  std::ofstream(dir / "CURRENT") << "MANIFEST-000001\n";
  {
    auto [st, err] = storage::OpenFile(dir.string(), false);
    if (err) __builtin_trap();
    opt::Options o;
    o.Strict = strict ? opt::StrictBitManifest : 0;
    auto [s, serr] = newSession(st, &o);
    if (serr) __builtin_trap();
    if (!s->recover()) {
      auto v = s->version();
      std::string val;
      bool cs;
      auto k = makeInternalKey({}, "k", maxSequence, keyTypeSeek);
      v->get(k.bytes(), nullptr, &val, &cs).Ignore();  // the tables do not exist
      v.release();
      sessionRecord r;
      s->commit(&r, false).Ignore();
    }
    s->close().Ignore();
    s->release();
    s.reset();
    st->Close().Ignore();
  }
  fs::remove_all(dir);
  return 0;
}

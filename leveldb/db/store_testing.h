// leveldb/db/store_testing.h — a store folder with a session over it, tables made to order,
// and small helpers over an open store, for the tests of versions, the session and the store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "leveldb/db.h"
#include "leveldb/errors/errors.h"
#include "leveldb/key.h"
#include "leveldb/session/session.h"
#include "leveldb/session/session_record.h"
#include "leveldb/storage/storage.h"
#include "leveldb/session/tables.h"
#include "leveldb/session/version.h"

namespace leveldb::testing {

namespace fs = std::filesystem;

// One entry of a test table: user key, sequence number, type, value.
struct ent {
  std::string ukey;
  uint64_t seq;
  keyType kt = keyTypeValue;
  std::string value = {};
};

inline fs::path tempDir(const std::string& name) {
  fs::path p = fs::temp_directory_path() /
               ("ts_" + name + "_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
  fs::remove_all(p);
  return p;
}

// A store folder with a session over it. The session is closed and the folder removed at
// the end.
struct storeFixture {
  fs::path dir;
  std::shared_ptr<storage::Storage> st;
  std::unique_ptr<session> s;

  explicit storeFixture(const opt::Options* o = nullptr, fs::path d = {}) : dir(d.empty() ? tempDir("store") : d) {
    open(o);
  }
  ~storeFixture() {
    shut();
    fs::remove_all(dir);
  }
  void open(const opt::Options* o = nullptr) {
    auto [stor, err] = storage::OpenFile(dir.string(), false);
    if (err) throw std::runtime_error(err.message());
    st = stor;
    auto [sess, serr] = newSession(st, o);
    if (serr) throw std::runtime_error(serr.message());
    s = std::move(sess);
  }
  void shut() {
    if (s) {
      s->close().Ignore();
      s->release();
      s.reset();
    }
    if (st) {
      st->Close().Ignore();
      st.reset();
    }
  }
  // A table of entries (sorted by the caller), finished and synced; not yet committed.
  std::shared_ptr<tFile> table(const std::vector<ent>& es) {
    auto [w, err] = s->tops->create();
    if (err) throw std::runtime_error(err.message());
    for (auto& e : es) {
      auto k = makeInternalKey({}, e.ukey, e.seq, e.kt);
      if (auto aerr = w->append(k.bytes(), e.value)) throw std::runtime_error(aerr.message());
    }
    auto [t, ferr] = w->finish();
    if (ferr) throw std::runtime_error(ferr.message());
    return t;
  }
  bool exists(int64_t num) const { return fs::exists(dir / platform::Sprintf("%06d.ldb", num)); }
  // Waits until the reference task has handled everything sent to it so far: a send on an
  // unbuffered queue completes only once the task is back waiting, i.e. done with the
  // events before it.
  void sync() { s->abandon.Send(-1); }
};

inline sessionRecord addRec(int level, const std::shared_ptr<tFile>& t) {
  sessionRecord r;
  r.addTable(level, t->fd.Num, t->size, t->imin, t->imax);
  return r;
}

// Runs fn on a task of its own and waits at most seconds for it. A store that hangs stops
// the test binary with a message naming what hung, instead of leaving it waiting.
template <class F>
void withinSeconds(int seconds, const std::string& what, F fn) {
  auto f = std::async(std::launch::async, fn);
  if (f.wait_for(std::chrono::seconds(seconds)) == std::future_status::timeout) {
    std::fprintf(stderr, "%s: still running after %ds: the store hangs\n", what.c_str(), seconds);
    std::fflush(stderr);
    std::abort();
  }
  f.get();
}

// The value of k in db as a test compares it: the value, "<none>" when absent, or
// "<error: ...>".
inline std::string get(DB& db, std::string_view k) {
  std::string v;
  auto err = db.Get(k, nullptr, &v);
  if (err.Is(errors::ErrNotFound)) return "<none>";
  if (err) return "<error: " + err.message() + ">";
  return v;
}

}  // namespace leveldb::testing

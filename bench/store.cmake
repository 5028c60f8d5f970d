# The store beside SQLite and LMDB (Debian's libsqlite3-dev and liblmdb-dev, installed by
# scripts/deps); skipped when either peer is missing.
pkg_check_modules(SQLITE3 QUIET IMPORTED_TARGET sqlite3)
pkg_check_modules(LMDB QUIET IMPORTED_TARGET lmdb)
if(SQLITE3_FOUND AND LMDB_FOUND)
  ts_bench(store SOURCES store.cc DEPS leveldb_core nbt PkgConfig::SQLITE3 PkgConfig::LMDB)
else()
  message(STATUS "bench_store skipped: sqlite3 or lmdb development files not found")
endif()

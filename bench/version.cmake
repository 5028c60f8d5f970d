ts_bench(version SOURCES version.cc DEPS leveldb_core)

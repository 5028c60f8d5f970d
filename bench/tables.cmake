ts_bench(tables SOURCES tables.cc DEPS leveldb_core)

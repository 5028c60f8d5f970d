ts_bench(memdb SOURCES memdb.cc DEPS leveldb_core)

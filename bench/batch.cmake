ts_bench(batch SOURCES batch.cc DEPS leveldb_core)

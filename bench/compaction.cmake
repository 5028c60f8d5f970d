ts_bench(compaction SOURCES compaction.cc DEPS leveldb_core nbt)

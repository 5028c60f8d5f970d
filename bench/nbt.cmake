ts_bench(nbt SOURCES nbt.cc DEPS nbt leveldb_journal leveldb_core)

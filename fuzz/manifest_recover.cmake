ts_fuzz(manifest_recover SOURCES manifest_recover.cc DEPS leveldb_core)

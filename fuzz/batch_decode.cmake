ts_fuzz(batch_decode SOURCES batch_decode.cc DEPS leveldb_core)

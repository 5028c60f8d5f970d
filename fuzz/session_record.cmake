ts_fuzz(session_record SOURCES session_record.cc DEPS leveldb_core)

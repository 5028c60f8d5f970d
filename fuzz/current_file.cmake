ts_fuzz(current_file SOURCES current_file.cc DEPS leveldb_storage leveldb_errors)

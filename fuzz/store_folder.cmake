ts_fuzz(store_folder SOURCES store_folder.cc DEPS leveldb_core)

ts_fuzz(stored_block SOURCES stored_block.cc DEPS leveldb_table)

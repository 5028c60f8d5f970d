ts_fuzz(table_reader SOURCES table_reader.cc DEPS leveldb_table)

ts_bench(table SOURCES table.cc DEPS leveldb_table nbt)

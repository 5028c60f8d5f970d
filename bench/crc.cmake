ts_bench(crc SOURCES crc.cc DEPS leveldb_util platform)

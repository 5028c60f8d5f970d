ts_bench(journal SOURCES journal.cc DEPS leveldb_journal platform)

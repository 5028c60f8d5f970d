ts_fuzz(journal_reader SOURCES journal_reader.cc DEPS leveldb_journal)

ts_bench(compress SOURCES compress.cc DEPS platform)

ts_bench(nbt SOURCES nbt.cc DEPS nbt)

ts_fuzz(inflate SOURCES inflate.cc DEPS platform)

ts_fuzz(manifest SOURCES manifest.cc DEPS tilestamp_core)

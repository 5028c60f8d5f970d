ts_fuzz(leveldat SOURCES leveldat.cc DEPS world_leveldat)

ts_fuzz(world_open SOURCES world_open.cc DEPS world)

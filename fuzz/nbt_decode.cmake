ts_fuzz(nbt_decode SOURCES nbt_decode.cc DEPS nbt)

# The package's sources are compiled into the target itself so that they carry the
# fuzzer's coverage and sanitizer instrumentation (the library build does not).
ts_fuzz(leveldat SOURCES leveldat.cc ${CMAKE_SOURCE_DIR}/world/leveldat/leveldat.cc
        ${CMAKE_SOURCE_DIR}/world/leveldat/fill.cc ${CMAKE_SOURCE_DIR}/platform/fold.cc DEPS world_leveldat)

# The reader's source is compiled into the target itself so that it carries the fuzzer's
# coverage and sanitizer instrumentation (the library build does not).
ts_fuzz(manifest SOURCES manifest.cc ${CMAKE_SOURCE_DIR}/tilestamp/manifest.cc ${CMAKE_SOURCE_DIR}/platform/fold.cc
        DEPS tilestamp_core)

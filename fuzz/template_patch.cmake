# The template code is compiled into the target itself so that it carries the fuzzer's
# coverage and sanitizer instrumentation (the library build does not).
ts_fuzz(template_patch SOURCES template_patch.cc ${CMAKE_SOURCE_DIR}/tilestamp/template.cc DEPS tilestamp_core)

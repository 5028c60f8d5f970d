# The tilestamp program on 1,000 tiles beside the floor of its job (bench/tilestamp.cc).
ts_bench(tilestamp SOURCES tilestamp.cc DEPS tools_sample_world platform)
if(TARGET bench_tilestamp)
  target_compile_definitions(bench_tilestamp PRIVATE TILESTAMP_BIN="$<TARGET_FILE:tilestamp>")
  add_dependencies(bench_tilestamp tilestamp)
endif()

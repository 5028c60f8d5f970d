ts_fuzz(template_patch SOURCES template_patch.cc DEPS tilestamp_core)

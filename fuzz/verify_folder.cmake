ts_fuzz(verify_folder SOURCES verify_folder.cc DEPS tools_inspect)

# tilestamp-studio's speed goals (bench/studio.cc): the page ready, a photograph's preview,
# a stamp of 100 maps beside the command-line tools' run, a backup beside a plain copy.
ts_bench(studio SOURCES studio.cc DEPS studio_core tools_sample_world tools_tiles tilestamp_bedrock platform)

ts_fuzz(image_decode SOURCES image_decode.cc DEPS tools_image)

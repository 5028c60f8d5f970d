// tools/stb_image_resize_impl.cc — the one place stb_image_resize's implementation is
// compiled (see stb_image_impl.cc for why it is not linked from libstb).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

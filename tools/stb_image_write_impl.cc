// tools/stb_image_write_impl.cc — the one place stb_image_write's implementation is
// compiled (see stb_image_impl.cc for why it is not linked from libstb).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

// tools/stb_image_impl.cc — the one place stb_image's implementation is compiled.
//
// Built from Debian's header rather than linked from its libstb, so that the decoder is
// compiled with this build's flags: the fuzzers and the sanitizer builds see inside it.
// Only the formats the tools read are compiled in. tools/image.h refuses an image above its
// side cap from the header; the decoder's own guard sits four times higher, so that such an
// image still reaches that check (and its clear message) instead of failing as unknown.
#include "tools/image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS (4 * tools::kMaxImageSide)
#include <stb_image.h>

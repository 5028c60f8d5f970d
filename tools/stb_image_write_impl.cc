// tools/stb_image_write_impl.cc — the one place stb_image_write's implementation is
// compiled (see stb_image_impl.cc for why it is not linked from libstb). PNG data is
// compressed by libdeflate: several times faster than stb's own compressor, and smaller.
#include <libdeflate.h>

#include <cstdlib>

namespace {

unsigned char* zlibCompress(unsigned char* data, int len, int* outLen, int /*quality*/) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  if (!c) return nullptr;
  size_t bound = libdeflate_zlib_compress_bound(c, size_t(len));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  size_t n = out ? libdeflate_zlib_compress(c, data, size_t(len), out, bound) : 0;
  libdeflate_free_compressor(c);
  if (n == 0) {
    std::free(out);
    return nullptr;
  }
  *outLen = int(n);
  return out;
}

}  // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlibCompress
#include <stb_image_write.h>

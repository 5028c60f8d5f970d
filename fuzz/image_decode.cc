// Fuzz target: reading a picture file of any of the formats tilestamp-tiles takes (PNG,
// JPEG, GIF, BMP, TGA), as it comes from anywhere.
//
// DecodeImage must fail cleanly or return an image within the side and pixel caps whose
// pixel buffer has exactly width × height × 4 bytes; the header's size decides before any
// pixel memory is taken, so no input makes the decoder allocate past the caps. A decoded
// image is then fitted onto two small canvases (scaled and, when it fits, copied), cut
// into a tile and encoded as PNG, which must decode back to the same pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tools/image.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "image_decode: broken invariant: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [img, err] = tools::DecodeImage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (err) {
    check(!err.message().empty(), "an error without text");
    return 0;
  }
  check(img.width > 0 && img.height > 0, "an empty image decoded");
  check(img.width <= tools::kMaxImageSide && img.height <= tools::kMaxImageSide, "a side past the cap");
  check(int64_t(img.width) * img.height <= tools::kMaxImagePixels, "more pixels than the cap");
  check(img.rgba.size() == size_t(img.width) * size_t(img.height) * 4, "pixel buffer of the wrong size");
  // Scaling is cheap only for small pictures; the caps bound the large ones.
  if (int64_t(img.width) * img.height <= 1 << 20) {
    tools::Image fit = tools::FitImage(img, tools::kMapSide, tools::kMapSide, tools::FitMode::Fit);
    check(fit.rgba.size() == tools::kTileBytes, "fitted canvas of the wrong size");
    tools::Image fill = tools::FitImage(img, 2 * tools::kMapSide, tools::kMapSide, tools::FitMode::Fill);
    check(tools::CutTile(fill, 1, 0).size() == tools::kTileBytes, "tile of the wrong size");
    auto [png, perr] = tools::EncodePng(fit);
    check(!perr, "a fitted canvas does not encode");
    auto [back, berr] = tools::DecodeImage(png);
    check(!berr && back.rgba == fit.rgba, "PNG round trip changed the pixels");
  }
  return 0;
}

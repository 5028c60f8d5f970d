// Fuzz target: reading a picture file of any of the formats tilestamp-tiles takes (PNG,
// JPEG, GIF, BMP, TGA), as it comes from anywhere.
//
// DecodeImage must fail cleanly or return an image within the side and pixel caps whose
// pixel buffer has exactly width × height × 4 bytes; the header's size decides before any
// pixel memory is taken, so no input makes the decoder allocate past the caps. The caps
// here are tighter than the tool's (the same check, with other numbers), so that inputs
// whose headers claim tens of megapixels cost no more than a small picture and the fuzzer
// keeps its pace. A decoded image is then fitted and filled onto two small canvases and
// the first encoded as PNG, which must decode back to the same pixels.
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
  constexpr tools::ImageLimits kLimits{1024, 1 << 18};
  auto [img, err] = tools::DecodeImage(std::string_view(reinterpret_cast<const char*>(data), size), kLimits);
  if (err) {
    check(!err.message().empty(), "an error without text");
    return 0;
  }
  check(img.width > 0 && img.height > 0, "an empty image decoded");
  check(img.width <= kLimits.maxSide && img.height <= kLimits.maxSide, "a side past the cap");
  check(int64_t(img.width) * img.height <= kLimits.maxPixels, "more pixels than the cap");
  check(img.rgba.size() == size_t(img.width) * size_t(img.height) * 4, "pixel buffer of the wrong size");
  // Scaling and encoding cost with the canvas: small canvases exercise the same code.
  if (int64_t(img.width) * img.height <= 1 << 14) {
    tools::Image fit = tools::FitImage(img, 40, 24, tools::FitMode::Fit);
    check(fit.rgba.size() == size_t(40 * 24 * 4), "fitted canvas of the wrong size");
    tools::Image fill = tools::FitImage(img, 24, 40, tools::FitMode::Fill);
    check(fill.rgba.size() == size_t(24 * 40 * 4), "filled canvas of the wrong size");
    auto [png, perr] = tools::EncodePng(fit);
    check(!perr, "a fitted canvas does not encode");
    auto [back, berr] = tools::DecodeImage(png);
    check(!berr && back.rgba == fit.rgba, "PNG round trip changed the pixels");
  }
  return 0;
}

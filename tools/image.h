// tools/image.h — pictures for the companion tools: reading an image file of any common
// format, fitting it onto a grid of maps, cutting it into map tiles, and writing PNG.
//
// A map shows 128 × 128 pixels; a map record's `colors` holds them as RGBA bytes, row by
// row, which is also the layout of `Image::rgba` and of a tile file. Decoding, resizing
// and PNG encoding are stb's (stb_image, stb_image_resize, stb_image_write); this file
// adds the checks that make outside files safe to read (a side and pixel cap checked
// from the header before any pixel memory is taken) and the geometry of the three ways
// of fitting a picture onto a grid.
//
// Example:
//   auto [img, err] = tools::LoadImage("photo.jpg");      // PNG, JPEG, GIF, BMP, TGA
//   if (err) return err;                                   // "photo.jpg: not an image ..."
//   tools::Image canvas = tools::FitImage(img, 6 * 128, 4 * 128, tools::FitMode::Fit);
//   std::string tile = tools::CutTile(canvas, 2, 1);       // 65,536 bytes: map (2,1)
//   err = tools::WritePng("preview.png", canvas);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tools {

// Pixels on a side of a map, and the bytes of one tile (4 per pixel: R, G, B, A).
inline constexpr int kMapSide = 128;
inline constexpr size_t kTileBytes = size_t(kMapSide) * kMapSide * 4;

// The largest image read: at most this many pixels on either side and this many pixels in
// all (a 64-megapixel image takes 256 MiB as RGBA). Larger images are refused from their
// header, before their pixels are decoded.
inline constexpr int kMaxImageSide = 16384;
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 26;
// The largest image file read whole.
inline constexpr int64_t kMaxImageFileBytes = int64_t(256) << 20;

// An RGBA picture: width × height pixels of 4 bytes, row by row, alpha not premultiplied.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  // The 4 bytes of pixel (x, y).
  uint8_t* at(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// The size caps a decode checks from the header. The defaults are the tools'; a caller
// that reads many small pictures (a fuzzer) may set tighter ones.
struct ImageLimits {
  int maxSide = kMaxImageSide;
  int64_t maxPixels = kMaxImagePixels;
};

// A transparent (all bytes 0) image of the given size.
Image BlankImage(int width, int height);

// Decodes a PNG, JPEG, GIF (its first frame), BMP or TGA image held in bytes into RGBA (an
// image without alpha gets 255). The size is read from the header first and checked
// against the limits (by default kMaxImageSide and kMaxImagePixels). Fails with "not an image this tool reads
// (PNG, JPEG, GIF, BMP or TGA): <reason>", "image is <w> x <h> pixels: more than <cap>
// pixels on a side is not read" or "image is <w> x <h> pixels: more than <cap> pixels
// in all is not read".
platform::Result<Image> DecodeImage(std::string_view bytes, const ImageLimits& limits = {});

// Reads the file at path and decodes it (DecodeImage). Errors are prefixed with the path
// ("<path>: ..."), and a file above kMaxImageFileBytes is refused before it is read.
platform::Result<Image> LoadImage(const std::string& path);

// How a picture goes onto a canvas whose proportions differ from its own.
enum class FitMode {
  Fit,      // the whole picture, scaled to fit, centred; the uncovered bands stay transparent
  Fill,     // the canvas covered, scaled to fill, centred; what overhangs is cut off
  Stretch,  // the whole picture scaled to the canvas in each direction on its own
};

// The name of a mode as the command line spells it: "fit", "fill", "stretch".
std::string_view FitModeName(FitMode m);

// Where a picture goes on a canvas: the part of the source taken (in source pixels, may
// be fractional) and the rectangle of the canvas it is drawn into (whole pixels).
struct Placement {
  double srcX = 0, srcY = 0, srcW = 0, srcH = 0;
  int dstX = 0, dstY = 0, dstW = 0, dstH = 0;
};

// The placement of a srcW × srcH picture on a dstW × dstH canvas (all sides > 0). Fit
// keeps the whole source and a centred destination at least 1 pixel on each side; Fill
// keeps the whole canvas and a centred part of the source; Stretch keeps both whole.
Placement PlaceImage(int srcW, int srcH, int dstW, int dstH, FitMode mode);

// The picture drawn onto a transparent width × height canvas as mode places it. Resampled
// with a Mitchell filter in linear light (sRGB decoded and encoded) with colours weighted
// by alpha, so that transparent neighbours do not darken edges. A placement that needs no
// scaling copies the pixels unchanged.
Image FitImage(const Image& src, int width, int height, FitMode mode);

// DecodeImage and FitImage in one, with the same errors and the same pixels, without a
// copy of the full-size picture: a photograph's worth of memory and time saved.
platform::Result<Image> DecodeFitted(std::string_view bytes, int width, int height, FitMode mode,
                                     const ImageLimits& limits = {});

// The kTileBytes RGBA bytes of map (col, row) of canvas: pixels [col·128, col·128+128) ×
// [row·128, row·128+128). The canvas must hold that square.
std::string CutTile(const Image& canvas, int col, int row);

// The image encoded as a PNG file (RGBA, 8 bits per channel).
platform::Result<std::string> EncodePng(const Image& img);

// Writes img as a PNG file at path. Fails with "write <path>: ..." or an encoding error.
[[nodiscard]] platform::Error WritePng(const std::string& path, const Image& img);

}  // namespace tools

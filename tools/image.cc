// tools/image.cc — reading, fitting, cutting and writing pictures (see image.h).
#include "tools/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "platform/file.h"
#include "platform/format.h"

namespace tools {

Image BlankImage(int width, int height) {
  Image img;
  img.width = width;
  img.height = height;
  // The sides are widened to size_t before they are multiplied, so the byte count is not worked
  // out in int.
  img.rgba.assign(size_t(width) * size_t(height) * 4, 0);
  return img;
}

namespace {

// Pixels as stb decoded them, freed by stb.
struct Decoded {
  // The deleter is a function pointer stored beside the pixels, so every early return after
  // decoding still hands the buffer back to stb.
  std::unique_ptr<stbi_uc, void (*)(void*)> px{nullptr, stbi_image_free};
  int width = 0, height = 0;
};

// The shared front end of DecodeImage and DecodeFitted, which is why both refuse the same input
// with the same message. The checks run from cheapest to dearest: length, header, caps, and only
// then the pixels.
platform::Result<Decoded> decode(std::string_view bytes, const ImageLimits& limits) {
  // stb takes the length as an int; a longer input is no image this tool reads anyway.
  if (bytes.size() > size_t(kMaxImageFileBytes)) {
    return {{}, platform::Errorf("image file is %d bytes: more than %d is not read", bytes.size(), kMaxImageFileBytes)};
  }
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  // Lossless after the check above: the cap of 268,435,456 bytes is well below the largest int.
  int len = int(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    return {{}, platform::Errorf("not an image this tool reads (PNG, JPEG, GIF, BMP or TGA): %s", stbi_failure_reason())};
  }
  // The header's size, checked before anything is allocated for the pixels.
  if (w <= 0 || h <= 0) return {{}, platform::Errorf("image is %d x %d pixels: nothing to read", w, h)};
  if (w > limits.maxSide || h > limits.maxSide) {
    return {{}, platform::Errorf("image is %d x %d pixels: more than %d pixels on a side is not read", w, h, limits.maxSide)};
  }
  // Two sides within the cap can still be too many pixels together: 16384 x 4096 is exactly the
  // default 67,108,864 and passes, 16384 x 4097 does not.
  if (int64_t(w) * h > limits.maxPixels) {
    return {{}, platform::Errorf("image is %d x %d pixels: more than %d pixels in all is not read", w, h, limits.maxPixels)};
  }
  Decoded d;
  // The final 4 makes stb deliver four channels whatever the file holds; comp only receives the
  // file's own channel count.
  d.px.reset(stbi_load_from_memory(data, len, &d.width, &d.height, &comp, 4));
  // A readable header does not promise readable pixels: a PNG cut off after its header gets this
  // far.
  if (!d.px) {
    return {{}, platform::Errorf("not an image this tool reads (PNG, JPEG, GIF, BMP or TGA): %s", stbi_failure_reason())};
  }
  // The decoder reads the header again; a size other than the checked one is refused.
  if (d.width != w || d.height != h) {
    return {{}, platform::Errorf("image header says %d x %d pixels but decodes to %d x %d", w, h, d.width, d.height)};
  }
  return {std::move(d), {}};
}

// Declared early because DecodeFitted calls it, while its definition comes after PlaceImage.
Image fitPixels(const uint8_t* px, int srcWidth, int srcHeight, int width, int height, FitMode mode);

}  // namespace

platform::Result<Image> DecodeImage(std::string_view bytes, const ImageLimits& limits) {
  auto [d, err] = decode(bytes, limits);
  if (err) return {{}, err};
  Image img;
  img.width = d.width;
  img.height = d.height;
  // Copied because stb's buffer goes away with d on return; until then both full-size buffers
  // exist.
  img.rgba.assign(d.px.get(), d.px.get() + size_t(d.width) * size_t(d.height) * 4);
  return {std::move(img), {}};
}

platform::Result<Image> DecodeFitted(std::string_view bytes, int width, int height, FitMode mode, const ImageLimits& limits) {
  auto [d, err] = decode(bytes, limits);
  if (err) return {{}, err};
  return {fitPixels(d.px.get(), d.width, d.height, width, height, mode), {}};
}

platform::Result<Image> LoadImage(const std::string& path) {
  auto [info, serr] = platform::Stat(path);
  if (serr) return {{}, serr};
  if (info.isDir) return {{}, platform::Errorf("%s: is a folder, not an image", path)};
  if (info.size > kMaxImageFileBytes) {
    return {{}, platform::Errorf("%s: %d bytes: an image file of more than %d bytes is not read", path, info.size,
                                 kMaxImageFileBytes)};
  }
  // decode measures the bytes actually read, so a file that grew after Stat is still held to the
  // cap.
  auto [bytes, err] = platform::ReadFile(path);
  if (err) return {{}, err};
  auto [img, derr] = DecodeImage(bytes);
  // decode sees only bytes, so the path is added here.
  if (derr) return {{}, platform::Errorf("%s: %w", path, derr)};
  return {std::move(img), {}};
}

std::string_view FitModeName(FitMode m) {
  switch (m) {
    case FitMode::Fit: return "fit";
    case FitMode::Fill: return "fill";
    case FitMode::Stretch: return "stretch";
  }
  return "?";
}

// Starts from whole source onto whole canvas, which is already Stretch. Fit then shrinks only the
// destination and Fill only the source.
Placement PlaceImage(int srcW, int srcH, int dstW, int dstH, FitMode mode) {
  Placement p{0, 0, double(srcW), double(srcH), 0, 0, dstW, dstH};
  double sx = double(dstW) / srcW, sy = double(dstH) / srcH;
  switch (mode) {
    case FitMode::Fit: {
      // The smaller scale lets both sides fit: 400 x 100 onto 256 x 256 gives 0.64 and 2.56, so
      // 256 x 64 is drawn with dstY = 96.
      double s = std::min(sx, sy);
      // 1000 x 1 onto 128 x 128 scales the height to 0.128, which rounds to 0 and is raised to 1.
      p.dstW = std::clamp(int(std::lround(srcW * s)), 1, dstW);
      p.dstH = std::clamp(int(std::lround(srcH * s)), 1, dstH);
      // An odd remainder leaves the extra pixel at the right or bottom: (128 - 1) / 2 puts 63 rows
      // above and 64 below.
      p.dstX = (dstW - p.dstW) / 2;
      p.dstY = (dstH - p.dstH) / 2;
      break;
    }
    case FitMode::Fill: {
      // The larger scale covers the canvas: 400 x 100 onto 256 x 256 uses 2.56, so 100 x 100
      // source pixels are taken from srcX = 150.
      double s = std::max(sx, sy);
      // Dividing by the scale can round to just above the source side; min keeps the region inside
      // the picture.
      p.srcW = std::min(double(srcW), dstW / s);
      p.srcH = std::min(double(srcH), dstH / s);
      // This may land on half a pixel: 5 x 4 onto 4 x 4 gives srcX = 0.5, and fitPixels then
      // resamples although the scale is 1.
      p.srcX = (srcW - p.srcW) / 2;
      p.srcY = (srcH - p.srcH) / 2;
      break;
    }
    case FitMode::Stretch: break;
  }
  return p;
}

namespace {

Image fitPixels(const uint8_t* px, int srcWidth, int srcHeight, int width, int height, FitMode mode) {
  // Only the placement's rectangle is written below, so whatever Fit leaves uncovered keeps these
  // zero bytes.
  Image out = BlankImage(width, height);
  Placement p = PlaceImage(srcWidth, srcHeight, width, height, mode);
  const size_t rowBytes = size_t(p.dstW) * 4;
  // One source pixel to one canvas pixel: copied, so a picture of the canvas's own size
  // comes out byte for byte.
  if (p.srcW == p.dstW && p.srcH == p.dstH && p.srcX == std::floor(p.srcX) && p.srcY == std::floor(p.srcY)) {
    for (int y = 0; y < p.dstH; y++) {
      // Source and canvas rows differ in length, so each row is copied on its own. Filling 256 x
      // 256 from 512 x 256 copies 1024 bytes per row, starting at column 128.
      std::memcpy(out.at(p.dstX, p.dstY + y), px + (size_t(int(p.srcY) + y) * size_t(srcWidth) + size_t(int(p.srcX))) * 4, rowBytes);
    }
    return out;
  }
  // Holds just the destination rectangle, rows packed without gaps. The source region is passed to
  // stb as fractions of the picture: srcX 150 and srcW 100 of 400 become 0.375 to 0.625.
  std::vector<uint8_t> scaled(rowBytes * size_t(p.dstH));
  // Flags 0: colours are weighted by alpha while filtering, and alpha stays linear.
  stbir_resize_region(px, srcWidth, srcHeight, 0, scaled.data(), p.dstW, p.dstH, 0, STBIR_TYPE_UINT8,
                      4, 3, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_MITCHELL, STBIR_FILTER_MITCHELL,
                      STBIR_COLORSPACE_SRGB, nullptr, float(p.srcX / srcWidth), float(p.srcY / srcHeight),
                      float((p.srcX + p.srcW) / srcWidth), float((p.srcY + p.srcH) / srcHeight));
  for (int y = 0; y < p.dstH; y++) {
    std::memcpy(out.at(p.dstX, p.dstY + y), &scaled[size_t(y) * rowBytes], rowBytes);
  }
  return out;
}

}  // namespace

Image FitImage(const Image& src, int width, int height, FitMode mode) {
  return fitPixels(src.rgba.data(), src.width, src.height, width, height, mode);
}

std::string CutTile(const Image& canvas, int col, int row) {
  std::string tile(kTileBytes, '\0');
  constexpr size_t kRow = size_t(kMapSide) * 4;
  for (int y = 0; y < kMapSide; y++) {
    // A tile's row is contiguous in the canvas, but its next row lies a full canvas width further
    // on. Tile (2, 1) starts at pixel (256, 128).
    std::memcpy(&tile[size_t(y) * kRow], canvas.at(col * kMapSide, row * kMapSide + y), kRow);
  }
  return tile;
}

platform::Result<std::string> EncodePng(const Image& img) {
  std::string png;
  // stb takes a plain function pointer, so the lambda captures nothing and reaches the string
  // through ctx. Appending keeps the result right however many pieces arrive.
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size_t(size));
  };
  if (!stbi_write_png_to_func(append, &png, img.width, img.height, 4, img.rgba.data(), img.width * 4)) {
    return {"", platform::Errorf("encode png: %d x %d image refused", img.width, img.height)};
  }
  return {std::move(png), {}};
}

platform::Error WritePng(const std::string& path, const Image& img) {
  // Encoded completely before the file is touched, so an encoding error leaves whatever is at path
  // as it was.
  auto [png, err] = EncodePng(img);
  if (err) return err;
  if (auto werr = platform::WriteFile(path, png, 0644)) return platform::Errorf("write %s: %w", path, werr);
  return {};
}

}  // namespace tools

// Tests of the picture layer: every format read back, the header caps checked before
// decoding, the three fitting geometries, resampling at transparent edges, tile cutting
// and PNG round trips.
#include "tools/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/tools_testing.h"

namespace tools {
namespace {

using testing::Encode;
using testing::Format;
using testing::Pattern;

// A picture of at most 256 distinct opaque colours, for GIF (and exact for every lossless
// format).
Image Paletted(int w, int h) {
  Image img = BlankImage(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = img.at(x, y);
      int k = (x / 8 + y / 8 * 16) % 256;
      p[0] = uint8_t(k), p[1] = uint8_t(255 - k), p[2] = uint8_t(k * 37), p[3] = 255;
    }
  return img;
}

TEST(Image, EveryFormatDecodes) {
  struct Case {
    Format f;
    bool keepsAlpha;
    bool exact;
  };
  const Case cases[] = {
      {Format::Png, true, true}, {Format::Tga, true, true}, {Format::Bmp, true, true},
      {Format::Gif, false, true}, {Format::Jpeg, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::FormatName(c.f));
    Image src = c.f == Format::Gif ? Paletted(131, 77) : Pattern(131, 77, /*opaque=*/!c.keepsAlpha);
    auto [img, err] = DecodeImage(Encode(src, c.f));
    ASSERT_FALSE(err) << err.message();
    ASSERT_EQ(img.width, 131);
    ASSERT_EQ(img.height, 77);
    ASSERT_EQ(img.rgba.size(), src.rgba.size());
    if (c.exact) {
      EXPECT_EQ(img.rgba, src.rgba);
    } else {
      // Lossy: close on average, and opaque.
      double diff = 0;
      for (size_t i = 0; i < img.rgba.size(); i++) diff += std::abs(int(img.rgba[i]) - int(src.rgba[i]));
      EXPECT_LT(diff / double(img.rgba.size()), 12.0);
      EXPECT_EQ(img.rgba[3], 255);
    }
  }
}

TEST(Image, RefusesWhatIsNoImageOrTooLarge) {
  // A PNG whose header claims a larger size: stb checks no chunk CRC, so the header alone
  // decides, and the refusal must come before any pixel is decoded.
  std::string png = Encode(Pattern(4, 4), Format::Png);
  auto withSize = [&png](uint32_t w, uint32_t h) {
    std::string p = png;
    for (int i = 0; i < 4; i++) {
      p[16 + i] = char(w >> (24 - 8 * i));
      p[20 + i] = char(h >> (24 - 8 * i));
    }
    return p;
  };
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"", "not an image this tool reads (PNG, JPEG, GIF, BMP or TGA)"},
      {"hello, world: plain text", "not an image this tool reads (PNG, JPEG, GIF, BMP or TGA)"},
      {png.substr(0, 40), "not an image this tool reads"},
      {withSize(20000, 4), "image is 20000 x 4 pixels: more than 16384 pixels on a side is not read"},
      {withSize(4, 16385), "image is 4 x 16385 pixels: more than 16384 pixels on a side is not read"},
      {withSize(10000, 10000), "image is 10000 x 10000 pixels: more than 67108864 pixels in all is not read"},
      {withSize(70000, 4), "not an image this tool reads"},  // past even the decoder's own guard
  };
  for (const auto& c : cases) {
    auto [img, err] = DecodeImage(c.bytes);
    ASSERT_TRUE(err) << c.want;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << err.message();
    auto [fitted, ferr] = DecodeFitted(c.bytes, 128, 128, FitMode::Fit);
    EXPECT_EQ(ferr.message(), err.message());
  }
}

TEST(Image, LoadImageNamesThePath) {
  testing::TempDir dir("load");
  std::string bad = dir / "notes.png";
  ASSERT_FALSE(platform::WriteFile(bad, "not a picture", 0644));
  auto [img, err] = LoadImage(bad);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with(bad + ": not an image this tool reads")) << err.message();
  auto [img2, err2] = LoadImage(dir / "missing.png");
  EXPECT_TRUE(err2 && platform::IsNotExist(err2)) << err2.message();
  auto [img3, err3] = LoadImage(dir.path.string());
  EXPECT_TRUE(err3 && err3.message().find("is a folder") != std::string::npos) << err3.message();
}

TEST(Image, Placement) {
  struct Case {
    int sw, sh, dw, dh;
    FitMode mode;
    Placement want;
  };
  const Case cases[] = {
      // Wider than the canvas: fit letterboxes top and bottom, fill cuts the sides.
      {400, 100, 256, 256, FitMode::Fit, {0, 0, 400, 100, 0, 96, 256, 64}},
      {400, 100, 256, 256, FitMode::Fill, {150, 0, 100, 100, 0, 0, 256, 256}},
      {400, 100, 256, 256, FitMode::Stretch, {0, 0, 400, 100, 0, 0, 256, 256}},
      // Taller than the canvas: fit pillarboxes, fill cuts top and bottom.
      {100, 300, 384, 384, FitMode::Fit, {0, 0, 100, 300, 128, 0, 128, 384}},
      {100, 300, 384, 384, FitMode::Fill, {0, 100, 100, 100, 0, 0, 384, 384}},
      // The canvas's own proportions: every mode takes all of it.
      {512, 256, 256, 128, FitMode::Fit, {0, 0, 512, 256, 0, 0, 256, 128}},
      {512, 256, 256, 128, FitMode::Fill, {0, 0, 512, 256, 0, 0, 256, 128}},
      // A single pixel line still gets one pixel.
      {1000, 1, 128, 128, FitMode::Fit, {0, 0, 1000, 1, 0, 63, 128, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " onto " << c.dw << "x" << c.dh << " "
                                      << FitModeName(c.mode));
    Placement p = PlaceImage(c.sw, c.sh, c.dw, c.dh, c.mode);
    EXPECT_DOUBLE_EQ(p.srcX, c.want.srcX);
    EXPECT_DOUBLE_EQ(p.srcY, c.want.srcY);
    EXPECT_DOUBLE_EQ(p.srcW, c.want.srcW);
    EXPECT_DOUBLE_EQ(p.srcH, c.want.srcH);
    EXPECT_EQ(p.dstX, c.want.dstX);
    EXPECT_EQ(p.dstY, c.want.dstY);
    EXPECT_EQ(p.dstW, c.want.dstW);
    EXPECT_EQ(p.dstH, c.want.dstH);
  }
}

// Three vertical bands: red [0, w/4), green [w/4, 3w/4), blue [3w/4, w), all opaque.
Image Bands(int w, int h) {
  Image img = BlankImage(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = img.at(x, y);
      int band = x < w / 4 ? 0 : x < 3 * w / 4 ? 1 : 2;
      p[band] = 255;
      p[3] = 255;
    }
  return img;
}

TEST(Image, FitModesOnTheCanvas) {
  Image src = Bands(512, 256);
  // Fit onto a square: a centred 256 x 128 strip, transparent above and below.
  Image fit = FitImage(src, 256, 256, FitMode::Fit);
  EXPECT_EQ(fit.at(128, 10)[3], 0);
  EXPECT_EQ(fit.at(128, 250)[3], 0);
  EXPECT_EQ(fit.at(10, 128)[3], 255);
  EXPECT_GE(fit.at(10, 128)[0], 250);   // red band at the left
  EXPECT_LE(fit.at(10, 128)[2], 5);
  EXPECT_GE(fit.at(250, 128)[2], 250);  // blue band at the right
  EXPECT_LE(fit.at(250, 128)[0], 5);
  // Fill onto a square of the picture's height: no scaling, the centre 256 columns cut
  // out unchanged, which are all green.
  Image fill = FitImage(src, 256, 256, FitMode::Fill);
  for (int y = 0; y < 256; y += 17)
    for (int x = 0; x < 256; x += 13) {
      const uint8_t* p = fill.at(x, y);
      ASSERT_EQ(p[0], 0);
      ASSERT_EQ(p[1], 255);
      ASSERT_EQ(p[2], 0);
      ASSERT_EQ(p[3], 255);
    }
  // Stretch onto a square: all three bands, edge to edge, opaque everywhere.
  Image stretch = FitImage(src, 256, 256, FitMode::Stretch);
  EXPECT_GE(stretch.at(5, 5)[0], 250);
  EXPECT_GE(stretch.at(128, 250)[1], 250);
  EXPECT_GE(stretch.at(250, 128)[2], 250);
  for (size_t i = 3; i < stretch.rgba.size(); i += 4) ASSERT_EQ(stretch.rgba[i], 255);

  // Decoding and fitting in one step gives the same bytes, scaled or copied.
  std::string png = Encode(src, Format::Png);
  for (FitMode mode : {FitMode::Fit, FitMode::Fill, FitMode::Stretch}) {
    auto [one, err] = DecodeFitted(png, 256, 256, mode);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(one.rgba, FitImage(DecodeImage(png).value, 256, 256, mode).rgba) << FitModeName(mode);
  }
}

TEST(Image, TransparentNeighboursDoNotDarkenEdges) {
  // White opaque left half, transparent black right half, shrunk by an odd factor so that
  // edge pixels mix both.
  Image src = BlankImage(300, 300);
  for (int y = 0; y < 300; y++)
    for (int x = 0; x < 150; x++) std::memset(src.at(x, y), 255, 4);
  Image out = FitImage(src, 128, 128, FitMode::Stretch);
  int edgePixels = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      const uint8_t* p = out.at(x, y);
      if (p[3] > 0 && p[3] < 255) edgePixels++;
      if (p[3] > 8) {
        ASSERT_GE(p[0], 240) << "dark fringe at (" << x << "," << y << ") alpha " << int(p[3]);
      }
    }
  EXPECT_GT(edgePixels, 0);  // the edge was resampled, not cut
}

TEST(Image, CutTileAndPngRoundTrip) {
  Image canvas = Pattern(3 * kMapSide, 2 * kMapSide);
  std::string tile = CutTile(canvas, 2, 1);
  ASSERT_EQ(tile.size(), kTileBytes);
  for (int y : {0, 77, 127})
    for (int x : {0, 64, 127})
      for (int k = 0; k < 4; k++)
        ASSERT_EQ(uint8_t(tile[(size_t(y) * kMapSide + size_t(x)) * 4 + size_t(k)]),
                  canvas.at(2 * kMapSide + x, kMapSide + y)[k]);
  auto [png, err] = EncodePng(canvas);
  ASSERT_FALSE(err);
  auto [back, derr] = DecodeImage(png);
  ASSERT_FALSE(derr);
  EXPECT_EQ(back.rgba, canvas.rgba);
}

}  // namespace
}  // namespace tools

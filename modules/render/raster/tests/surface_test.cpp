// Native surfaces, module-side surfaces over the device, handles and module memory spans.
#include "raster_fixture.h"

#include "raster/module_memory.h"

#include "gfx/shaders.h"
#include "gfx/surface.h"

#include <cstring>
#include <vector>

namespace tarvo::raster {
namespace {

TEST(SurfaceTest, FormatsStoreAndReadBackPremultipliedColour) {
  struct Case {
    PixelFormat format;
    int bpp;
  } cases[] = {{PixelFormat::kRGBA8888, 4}, {PixelFormat::kBGRA8888, 4}, {PixelFormat::kA8, 1}, {PixelFormat::kF16, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    RasterDevice device(1);
    uint32_t handle = device.createSurface(8, 4, c.format);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(device.surface(handle)->rowBytes(), size_t(8 * c.bpp));
    testing::DeviceSink sink(device, handle);
    gfx::RasterCanvas canvas(8, 4, &sink);
    canvas.drawRect(gfx::Rect::makeLTRB(2, 1, 6, 3), gfx::Paint(gfx::Color4f{1, 0.5f, 0, 0.5f}));
    ASSERT_TRUE(canvas.flush());
    uint8_t px[4 * 4 * 2];
    std::string error;
    ASSERT_TRUE(device.readPixels(handle, gfx::IRect::makeLTRB(1, 1, 5, 3), PixelFormat::kRGBA8888, px, 16, &error));
    // (1,1) is outside the rect, (2,1) inside: red 1·0.5, green 0.5·0.5, alpha 0.5.
    EXPECT_EQ(px[3], 0);
    const uint8_t* in = px + 4;
    EXPECT_NEAR(in[3], 128, 1);
    if (c.format != PixelFormat::kA8) {
      EXPECT_NEAR(in[0], 128, 1);
      EXPECT_NEAR(in[1], 64, 1);
      EXPECT_EQ(in[2], 0);
    }
  }
}

TEST(SurfaceTest, WrappedMemoryIsDrawnInPlaceAndSnapshotsCopy) {
  std::vector<uint8_t> window(16 * 10 * 4 + 64, 0xee);
  RasterDevice device(2);
  // Rows with padding, as a realm surface buffer may have.
  uint32_t handle = device.wrapSurface(window.data(), 10, 10, 16 * 4, PixelFormat::kBGRA8888);
  ASSERT_NE(handle, 0u);
  testing::DeviceSink sink(device, handle);
  gfx::RasterCanvas canvas(10, 10, &sink);
  canvas.clear(0xff0000ff);  // opaque blue
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(window[0], 0xff);  // B first
  EXPECT_EQ(window[2], 0x00);
  EXPECT_EQ(window[10 * 4], 0xee);  // padding untouched
  std::string error;
  uint32_t snap = device.snapshot(handle, gfx::IRect::makeLTRB(8, 8, 20, 20), &error);
  ASSERT_NE(snap, 0u) << error;
  EXPECT_EQ(device.image(snap)->width(), 2);
  canvas.clear(0xffff0000);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(device.image(snap)->rgba()[2], 0xff);  // the snapshot kept the blue
  EXPECT_EQ(device.snapshot(handle, gfx::IRect::makeLTRB(20, 20, 30, 30), &error), 0u);
}

TEST(SurfaceTest, StaleAndForeignHandlesAreRefused) {
  RasterDevice device(1);
  uint32_t a = device.createSurface(4, 4, PixelFormat::kRGBA8888);
  std::string error;
  ASSERT_TRUE(device.release(a, &error));
  uint32_t b = device.createSurface(4, 4, PixelFormat::kRGBA8888);
  EXPECT_NE(a, b);  // same slot, new generation
  uint8_t px[4];
  EXPECT_FALSE(device.readPixels(a, gfx::IRect::makeWH(1, 1), PixelFormat::kRGBA8888, px, 4, &error));
  EXPECT_NE(error.find("stale or unknown"), std::string::npos);
  EXPECT_FALSE(device.execute(12345, nullptr, 0, &error));
  EXPECT_FALSE(device.release(a, &error));
  EXPECT_EQ(device.createSurface(0, 4, PixelFormat::kRGBA8888), 0u);
  // An image handle is not a surface.
  uint8_t pixel[4] = {1, 2, 3, 255};
  uint32_t image = device.createImage(1, 1, PixelFormat::kRGBA8888, pixel, 4, true);
  EXPECT_FALSE(device.surface(image));
}

TEST(SurfaceTest, ImagesFromUnpremultipliedPixels) {
  uint8_t pixel[4] = {200, 100, 50, 128};
  auto image = RasterImage::makeFromPixels(1, 1, PixelFormat::kRGBA8888, pixel, 4, false);
  ASSERT_TRUE(image);
  EXPECT_NEAR(image->rgba()[0], 100, 1);
  EXPECT_NEAR(image->rgba()[3], 128, 0);
  EXPECT_FALSE(RasterImage::makeFromPixels(1, 1, PixelFormat::kA8, pixel, 1, false));
  EXPECT_EQ(image->levelCount(), 1);
}

// Premultiplied 8888 pixels become texels byte for byte (red and blue swapped from BGRA), as
// reading each channel as a unit value and storing it back gives: every byte value in every
// channel, colour above alpha included, across rows with padding between them.
TEST(SurfaceTest, ImagesFromPremultipliedBytesKeepEveryByte) {
  for (int v = 0; v < 256; ++v) {
    const uint8_t byte = uint8_t(v);
    const uint8_t in[4] = {byte, byte, byte, byte};
    uint8_t out[4];
    storePixel(PixelFormat::kRGBA8888, out, loadPixel(PixelFormat::kRGBA8888, in));
    ASSERT_EQ(out[0], byte);
  }
  constexpr int kWidth = 256, kHeight = 3;
  constexpr size_t kRowBytes = kWidth * 4 + 12;
  std::vector<uint8_t> pixels(kRowBytes * kHeight, 0xee);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = pixels.data() + size_t(y) * kRowBytes + size_t(x) * 4;
      p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t(x * 7 + y), p[3] = uint8_t(x / 2 + y);
    }
  for (PixelFormat format : {PixelFormat::kRGBA8888, PixelFormat::kBGRA8888}) {
    SCOPED_TRACE(format == PixelFormat::kRGBA8888 ? "RGBA" : "BGRA");
    auto image = RasterImage::makeFromPixels(kWidth, kHeight, format, pixels.data(), kRowBytes, true);
    ASSERT_TRUE(image);
    const bool bgra = format == PixelFormat::kBGRA8888;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = pixels.data() + size_t(y) * kRowBytes + size_t(x) * 4;
        const uint8_t* t = image->rgba() + (size_t(y) * kWidth + size_t(x)) * 4;
        const uint8_t expected[4] = {p[bgra ? 2 : 0], p[1], p[bgra ? 0 : 2], p[3]};
        ASSERT_EQ(std::memcmp(t, expected, 4), 0) << x << ", " << y;
      }
  }
}

TEST(ModuleSurfaceTest, SnapshotsFlushAndNestedSurfacesDrawThem) {
  RasterDevice device(2);
  testing::DeviceBackend backend(device);
  gfx::Ref<gfx::Surface> outer = gfx::Surface::makeRaster(&backend, 40, 20);
  ASSERT_TRUE(outer);
  outer->getCanvas()->clear(0xff00ff00);
  gfx::Ref<gfx::Image> green = outer->makeImageSnapshot();
  ASSERT_TRUE(green);
  EXPECT_EQ(green->width(), 40);
  outer->getCanvas()->clear(0xffff0000);  // the snapshot keeps green

  gfx::Ref<gfx::Surface> nested = outer->makeSurface(10, 10);
  ASSERT_TRUE(nested);
  nested->getCanvas()->drawImageRect(green.get(), gfx::Rect::makeWH(10, 10), gfx::SamplingOptions::linear());
  uint8_t px[4];
  ASSERT_TRUE(nested->readPixels(gfx::IRect::makeXYWH(5, 5, 1, 1), gfx::ColorType::kRGBA8888, px, 4));
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 255);
  ASSERT_TRUE(outer->readPixels(gfx::IRect::makeXYWH(0, 0, 1, 1), gfx::ColorType::kRGBA8888, px, 4));
  EXPECT_EQ(px[0], 255);

  uint32_t surfaceHandle = outer->nativeHandle(), imageHandle = green->nativeHandle();
  outer = nullptr;
  green = nullptr;
  EXPECT_FALSE(device.surface(surfaceHandle));  // released with their module objects
  EXPECT_FALSE(device.image(imageHandle));
  EXPECT_FALSE(gfx::Surface::makeRaster(&backend, 0, 10));
}

// A module image dropped before the flush keeps its native copy until the buffer that
// names it has run.
TEST(ModuleSurfaceTest, ImagesLiveUntilTheBufferNamingThemRuns) {
  RasterDevice device(2);
  testing::DeviceBackend backend(device);
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, 4, 4);
  ASSERT_TRUE(surface);
  uint32_t imageHandle = 0;
  {
    gfx::Ref<gfx::Image> red = gfx::Image::makeFromRGBA(1, 1, {255, 0, 0, 255});
    surface->getCanvas()->drawImageRect(red.get(), gfx::Rect::makeWH(4, 4), gfx::SamplingOptions::nearest());
    imageHandle = red->nativeHandle();
  }
  EXPECT_TRUE(device.image(imageHandle));
  uint8_t px[4];
  ASSERT_TRUE(surface->readPixels(gfx::IRect::makeXYWH(2, 2, 1, 1), gfx::ColorType::kRGBA8888, px, 4));
  EXPECT_EQ(px[0], 255);
  EXPECT_FALSE(device.image(imageHandle));  // released once the buffer ran
}

TEST(ModuleMemoryTest, SpansMustLieInsideTheMemory) {
  std::vector<uint8_t> memory(65536);
  struct Case {
    uint32_t address, length;
    bool ok;
  } cases[] = {{0, 16, true}, {65520, 16, true}, {65521, 16, false}, {0xfffffff0u, 32, false}, {16, 0, false}};
  for (const auto& c : cases) {
    ModuleSpan s = moduleSpan(memory.data(), memory.size(), c.address, c.length);
    EXPECT_EQ(bool(s), c.ok) << c.address << "+" << c.length;
    if (s) {
      EXPECT_EQ(s.data, memory.data() + c.address);
    }
  }
}

// An alpha-only image takes the paint's colour (alpha included), or its shader, where it
// covers; without a paint it is opaque black. As an image shader it takes the paint's colour.
TEST(ModuleSurfaceTest, AlphaOnlyImagesTakeThePaintColour) {
  RasterDevice device(2);
  testing::DeviceBackend backend(device);
  gfx::Ref<gfx::Surface> mask = gfx::Surface::makeRaster(&backend, 4, 4, gfx::ColorType::kAlpha8);
  ASSERT_TRUE(mask);
  mask->getCanvas()->clear(0);
  gfx::Paint half;
  half.setColor(0x80000000);
  mask->getCanvas()->drawRect(gfx::Rect::makeXYWH(0, 0, 2, 4), half);  // left: alpha 128
  gfx::Paint full;
  full.setColor(0xff000000);
  mask->getCanvas()->drawRect(gfx::Rect::makeXYWH(2, 0, 2, 4), full);  // right: alpha 255
  gfx::Ref<gfx::Image> image = mask->makeImageSnapshot();
  ASSERT_TRUE(image);

  gfx::Ref<gfx::Surface> target = gfx::Surface::makeRaster(&backend, 24, 4);
  ASSERT_TRUE(target);
  target->getCanvas()->clear(0xffffffff);
  gfx::Paint red;
  red.setColor(0xffff0000);
  target->getCanvas()->drawImageRect(image.get(), gfx::Rect::makeXYWH(0, 0, 4, 4), gfx::SamplingOptions::nearest(),
                                     &red);
  gfx::Paint halfBlue;
  halfBlue.setColor(0x800000ff);
  target->getCanvas()->drawImageRect(image.get(), gfx::Rect::makeXYWH(4, 0, 4, 4), gfx::SamplingOptions::nearest(),
                                     &halfBlue);
  target->getCanvas()->drawImageRect(image.get(), gfx::Rect::makeXYWH(8, 0, 4, 4), gfx::SamplingOptions::nearest());
  gfx::Paint shaded;
  shaded.setColor(0xffff0000);
  shaded.setShader(gfx::ColorShader::make({0, 1, 0, 1}));  // the shader wins over the colour
  target->getCanvas()->drawImageRect(image.get(), gfx::Rect::makeXYWH(12, 0, 4, 4), gfx::SamplingOptions::nearest(),
                                     &shaded);
  for (int k = 0; k < 2; ++k) {
    const float x = 16.f + 4.f * k;
    const gfx::Matrix local = gfx::Matrix::translate(x, 0);
    gfx::Paint imageShaded = k == 0 ? red : halfBlue;
    imageShaded.setShader(gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                                 gfx::SamplingOptions::nearest(), &local));
    target->getCanvas()->drawRect(gfx::Rect::makeXYWH(x, 0, 4, 4), imageShaded);
  }
  uint8_t px[24 * 4 * 4];
  ASSERT_TRUE(target->readPixels(gfx::IRect::makeWH(24, 4), gfx::ColorType::kRGBA8888, px, 24 * 4));
  auto at = [&](int x) { return std::vector<int>{px[x * 4], px[x * 4 + 1], px[x * 4 + 2], px[x * 4 + 3]}; };
  struct Case {
    int x;
    std::vector<int> rgba;
  };
  const Case cases[] = {
      {1, {255, 127, 127, 255}},                               // red at alpha ½ over white
      {3, {255, 0, 0, 255}},                                   // red, full coverage
      {5, {191, 191, 255, 255}},                               // blue at ½ · ½ over white
      {7, {127, 127, 255, 255}},                               // blue at ½
      {9, {127, 127, 127, 255}},                               // no paint: black at ½
      {11, {0, 0, 0, 255}},       {13, {127, 255, 127, 255}},  // the paint's shader at ½
      {15, {0, 255, 0, 255}},     {17, {255, 127, 127, 255}},  // as an image shader: red at ½
      {19, {255, 0, 0, 255}},     {21, {191, 191, 255, 255}},  // blue at ½ · ½
      {23, {127, 127, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const auto got = at(c.x);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.rgba[i], 2);
  }
}

}  // namespace
}  // namespace tarvo::raster

namespace tarvo::raster {
namespace {

// A draw after a restore whose matrix equals the one last sent inside the save still lands
// under that matrix: the restore took the rasteriser back to the matrix of the save.
TEST(SurfaceTest, ADrawAfterARestoreSendsItsMatrixAgain) {
  RasterDevice device(1);
  const uint32_t handle = device.createSurface(8, 4, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, handle);
  gfx::RasterCanvas canvas(8, 4, &sink);
  const gfx::Paint red(gfx::Color4f{1, 0, 0, 1});
  canvas.save();
  canvas.translate(4, 0);
  canvas.drawRect(gfx::Rect::makeLTRB(0, 0, 2, 2), red);
  canvas.restore();
  canvas.translate(4, 0);
  canvas.drawRect(gfx::Rect::makeLTRB(0, 2, 2, 4), red);
  ASSERT_TRUE(canvas.flush());
  uint8_t px[8 * 4 * 4];
  std::string error;
  ASSERT_TRUE(device.readPixels(handle, gfx::IRect::makeWH(8, 4), PixelFormat::kRGBA8888, px, 32, &error)) << error;
  auto alphaAt = [&](int x, int y) { return px[(y * 8 + x) * 4 + 3]; };
  EXPECT_EQ(alphaAt(4, 0), 255);
  EXPECT_EQ(alphaAt(4, 3), 255);
  EXPECT_EQ(alphaAt(0, 3), 0);
}

// Images drawn with a mode other than source-over, nearest, take their texels' bytes straight
// to the blend (a source draw, a cached composite, is a copy where nothing covers it partly):
// the pixels must be those of the same image sampled linearly at the texels' centres through
// an image shader, which goes through the sampled colours; a linear image draw there (an icon
// at its own size on whole pixels) is drawn as the nearest one and gives those bytes too,
// source-over included. Both image orders (the texels in sequence, and mirrored so each pixel
// names its texel), both byte orders, with and without a partial clip.
TEST(ModuleSurfaceTest, NearestImagesInEveryModeEqualTheirSampledDraws) {
  constexpr int kW = 37, kH = 9;
  const gfx::BlendMode modes[] = {gfx::BlendMode::kSrc,    gfx::BlendMode::kSrcOver, gfx::BlendMode::kMultiply,
                                  gfx::BlendMode::kScreen, gfx::BlendMode::kDstIn,   gfx::BlendMode::kXor,
                                  gfx::BlendMode::kPlus};
  for (gfx::ColorType type : {gfx::ColorType::kRGBA8888, gfx::ColorType::kBGRA8888})
    for (gfx::BlendMode mode : modes)
      for (bool mirrored : {false, true})
        for (bool clipped : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "bgra " << (type == gfx::ColorType::kBGRA8888) << " mode " << int(mode)
                                            << " mirrored " << mirrored << " clipped " << clipped);
          // shaded: the image as a linear image shader filling the same rectangle.
          auto draw = [&](const gfx::SamplingOptions& sampling, bool shaded = false) {
            RasterDevice device(1);
            testing::DeviceBackend backend(device);
            gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, kW + 4, kH + 2, type);
            EXPECT_TRUE(surface);
            gfx::Canvas* canvas = surface->getCanvas();
            // A half-transparent backdrop, so every mode's destination term counts.
            gfx::Ref<gfx::Image> under =
                gfx::Image::makeFromRGBA(kW + 4, kH + 2, testing::makeTestPattern(kW + 4, kH + 2));
            canvas->drawImageRect(under.get(), gfx::Rect::makeWH(kW + 4, kH + 2), gfx::SamplingOptions{});
            std::vector<uint8_t> texels = testing::makeTestPattern(kW, kH);
            for (size_t i = 3; i < texels.size(); i += 8) texels[i - 3] = texels[i - 2] = texels[i - 1] = texels[i] = 0;
            gfx::Ref<gfx::Image> image = gfx::Image::makeFromRGBA(kW, kH, std::move(texels));
            if (clipped)
              canvas->clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(3.3f, 0.6f, kW - 1.5f, kH + 0.7f), 4, 4),
                                true);
            if (mirrored) {
              canvas->translate(kW + 2, 0);
              canvas->scale(-1, 1);
            }
            gfx::Paint paint;
            paint.setBlendMode(mode);
            const gfx::Rect rect = gfx::Rect::makeXYWH(mirrored ? 0 : 2, 1, kW, kH);
            if (shaded) {
              const gfx::Matrix place = gfx::Matrix::translate(rect.left, rect.top);
              paint.setShader(gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                                     gfx::SamplingOptions::linear(), &place));
              canvas->drawRect(rect, paint);
            } else {
              canvas->drawImageRect(image.get(), rect, sampling, &paint);
            }
            std::vector<uint8_t> px(size_t(kW + 4) * (kH + 2) * 4);
            EXPECT_TRUE(surface->readPixels(gfx::IRect::makeWH(kW + 4, kH + 2), type, px.data(), size_t(kW + 4) * 4));
            return px;
          };
          const std::vector<uint8_t> sampled = draw({}, true);
          EXPECT_EQ(draw(gfx::SamplingOptions::nearest()), sampled);
          EXPECT_EQ(draw(gfx::SamplingOptions::linear()), sampled);
        }
}

}  // namespace
}  // namespace tarvo::raster

// Layers, pictures and drawables through the raster canvas, compared pixel for pixel.
#include "raster_fixture.h"

#include "blend.h"

#include "gfx/color_filters.h"
#include "gfx/image_filters.h"
#include "gfx/picture_recorder.h"

#include <functional>

namespace tarvo::raster {
namespace {
std::vector<uint8_t> renderWith(int w, int h, const std::function<void(gfx::Canvas&)>& draw,
                                PixelFormat format = PixelFormat::kRGBA8888) {
  RasterDevice device(2);
  uint32_t surface = device.createSurface(w, h, format);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(w, h, &sink);
  draw(canvas);
  EXPECT_TRUE(canvas.flush());
  Surface* s = device.surface(surface);
  return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * h);
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

void layerScene(gfx::Canvas& c, uint32_t flags) {
  c.clear(0xff204060);
  gfx::Paint half;
  half.setAlphaf(0.5f);
  gfx::Rect bounds = gfx::Rect::makeLTRB(4, 4, 60, 40);
  gfx::SaveLayerRec rec;
  rec.bounds = &bounds;
  rec.paint = &half;
  rec.flags = flags;
  c.saveLayer(rec);
  gfx::Paint red;
  red.setColor(0xffe03020);
  red.setAntiAlias(true);
  c.drawCircle(30, 22, 15, red);
  c.restore();
}

TEST(LayerTest, HalfFloatLayersCompositeLikeByteLayers) {
  auto bytes = renderWith(64, 44, [](gfx::Canvas& c) { layerScene(c, 0); });
  auto half = renderWith(64, 44, [](gfx::Canvas& c) { layerScene(c, gfx::kSaveLayerF16ColorType); });
  EXPECT_LE(maxDifference(bytes, half), 1);
  auto previous = renderWith(
      64, 44, [](gfx::Canvas& c) { layerScene(c, gfx::kSaveLayerF16ColorType | gfx::kSaveLayerInitWithPrevious); });
  // Starting from the background and then fading it by half changes nothing outside the circle.
  EXPECT_EQ(previous[0], bytes[0]);
  EXPECT_NE(maxDifference(bytes, previous), 0);
}

// Layers drawn back onto F16 and A8 surfaces (layers of the surface's format) with a blend
// mode and an alpha, through an anti-aliased clip: each pixel is blend() of the layer's
// colour times the alpha onto the surface's, mixed by the clip's coverage and stored, as
// one pixel at a time gives it; pixels outside the clip keep their bytes.
TEST(LayerTest, LayersOntoHalfFloatAndAlphaSurfacesBlendAsOnePixelDoes) {
  const int w = 70, h = 37;
  const gfx::RRect clip = gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(3.3f, 2.6f, 61.5f, 33.2f), 11, 9);
  // Channels of 0 and 1, which every format holds exactly, so the layer's draw at the clip's
  // edge (the colour times the coverage) is one rounding in every format.
  gfx::Paint colour;
  colour.setColor(0xffff00ff);
  const auto background = [](gfx::Canvas& c) { c.clear(0x9f4080b0); };
  for (PixelFormat format : {PixelFormat::kF16, PixelFormat::kA8})
    for (gfx::BlendMode mode : {gfx::BlendMode::kMultiply, gfx::BlendMode::kXor, gfx::BlendMode::kSrcOver}) {
      const int size = bytesPerPixel(format);
      // The parts: the surface's colour, the layer's colour and the clip's coverage (white
      // through the clip onto nothing: alpha is the coverage).
      const auto parent = renderWith(w, h, background, format);
      const auto layer = renderWith(
          w, h, [&](gfx::Canvas& c) { c.drawRect(gfx::Rect::makeWH(w, h), colour); }, format);
      const auto coverage = renderWith(
          w, h,
          [&](gfx::Canvas& c) {
            c.clipRRect(clip, true);
            gfx::Paint white;
            white.setColor(0xffffffff);
            c.drawRect(gfx::Rect::makeWH(w, h), white);
          },
          format);
      const auto got = renderWith(
          w, h,
          [&](gfx::Canvas& c) {
            background(c);
            c.clipRRect(clip, true);
            gfx::Paint paint;
            paint.setAlphaf(0.6f);
            paint.setBlendMode(mode);
            c.saveLayer(nullptr, &paint);
            c.drawRect(gfx::Rect::makeWH(w, h), colour);
            c.restore();
          },
          format);
      std::vector<uint8_t> want = parent;
      int partial = 0;
      for (int i = 0; i < w * h; ++i) {
        const unsigned cov = unsigned(std::lround(loadPixel(format, coverage.data() + i * size).a * 255));
        if (!cov) continue;
        partial += cov < 255;
        const float t = cov / 255.f;
        PremulColor s = loadPixel(format, layer.data() + i * size);
        if (cov < 255) {
          // The clip covers the layer's own draw too: its pixel is the colour over
          // nothing, mixed by the coverage, as stored.
          uint8_t stored[8];
          storePixel(format, stored, {0 + (s.r - 0) * t, 0 + (s.g - 0) * t, 0 + (s.b - 0) * t, 0 + (s.a - 0) * t});
          s = loadPixel(format, stored);
        }
        const float alpha = 0.6f;
        s = {s.r * alpha, s.g * alpha, s.b * alpha, s.a * alpha};
        const PremulColor d = loadPixel(format, parent.data() + i * size);
        PremulColor o = blend(mode, s, d);
        if (cov < 255) {
          o = {d.r + (o.r - d.r) * t, d.g + (o.g - d.g) * t, d.b + (o.b - d.b) * t, d.a + (o.a - d.a) * t};
        }
        storePixel(format, want.data() + i * size, o);
      }
      EXPECT_GT(partial, 50);  // the clip's edge is in the test
      int wrong = 0;
      for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
      EXPECT_EQ(wrong, 0) << (format == PixelFormat::kF16 ? "F16 " : "A8 ") << gfx::blendModeName(mode);
    }
}

// A layer's paint colour filter applies to the layer's pixels when it is composited (with and
// without an alpha on that paint), as the same filter on the draws themselves does for one draw.
TEST(LayerTest, ALayerPaintsColourFilterAppliesAtComposite) {
  const auto tint = gfx::BlendColorFilter::make(gfx::Color4f{0.9f, 0.1f, 0.1f, 1}, gfx::BlendMode::kSrcIn);
  for (float alpha : {1.f, 0.5f}) {
    auto direct = renderWith(40, 40, [&](gfx::Canvas& c) {
      c.clear(0xffffffff);
      gfx::Paint p;
      p.setColorFilter(tint);
      p.setAlphaf(alpha);
      c.drawRect(gfx::Rect::makeLTRB(8, 8, 32, 32), p);
    });
    auto layered = renderWith(40, 40, [&](gfx::Canvas& c) {
      c.clear(0xffffffff);
      gfx::Paint layer;
      layer.setColorFilter(tint);
      layer.setAlphaf(alpha);
      c.saveLayer(nullptr, &layer);
      gfx::Paint black;
      c.drawRect(gfx::Rect::makeLTRB(8, 8, 32, 32), black);
      c.restore();
    });
    EXPECT_LE(maxDifference(direct, layered), 1) << "alpha " << alpha;
    EXPECT_EQ(layered[(20 * 40 + 20) * 4 + 1], alpha == 1.f ? 26 : 140) << "alpha " << alpha;
  }
}

TEST(LayerTest, PicturesAndDrawablesDrawLikeTheirCalls) {
  auto direct = renderWith(80, 60, [](gfx::Canvas& c) {
    c.clear(0xffffffff);
    c.translate(10, 5);
    gfx::Paint p;
    p.setColor(0xff3366cc);
    p.setAntiAlias(true);
    c.drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeWH(50, 40), 8, 8), p);
  });
  gfx::PictureRecorder recorder;
  gfx::Canvas* rc = recorder.beginRecording(gfx::Rect::makeWH(80, 60), true);
  gfx::Paint p;
  p.setColor(0xff3366cc);
  p.setAntiAlias(true);
  rc->drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeWH(50, 40), 8, 8), p);
  gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
  auto played = renderWith(80, 60, [&](gfx::Canvas& c) {
    c.clear(0xffffffff);
    gfx::Matrix m = gfx::Matrix::translate(10, 5);
    c.drawPicture(picture.get(), &m, nullptr);
  });
  EXPECT_EQ(maxDifference(direct, played), 0);
  rc = recorder.beginRecording(gfx::Rect::makeWH(80, 60));
  rc->drawPicture(picture.get());
  gfx::Ref<gfx::Drawable> drawable = recorder.finishRecordingAsDrawable();
  auto drawn = renderWith(80, 60, [&](gfx::Canvas& c) {
    c.clear(0xffffffff);
    c.drawDrawable(drawable.get(), 10, 5);
  });
  EXPECT_EQ(maxDifference(direct, drawn), 0);
}

// A backdrop blur over 8888 pixels runs in their bytes; the same blur composed with a zero
// offset runs in floats. Both give the same bytes: under layers of every reach (the whole
// surface, a panel, one hanging off the surface's edges so its reach is clamped to them),
// inside a smaller layer whose pixels end before the blur's reach, under a rotated clip, in
// both byte orders, at an exact small kernel and at box passes, on one thread and on the pool.
TEST(LayerTest, BackdropBlursInBytesGiveTheFloatPathsBytes) {
  using gfx::ImageFilters;
  using gfx::Rect;
  constexpr int kWidth = 150, kHeight = 170;
  const auto scene = [](gfx::Canvas& c, const gfx::ImageFilter* frost, int layout) {
    c.clear(0xffffffff);
    for (int i = 0; i < 15; ++i) {
      gfx::Paint stripe;
      stripe.setColor(i % 3 ? 0xff007aff : 0x80ff9500);
      c.drawRect(Rect::makeXYWH(i * 10.f, 0, 5, kHeight), stripe);
    }
    gfx::Paint dot;
    dot.setColor(0xff34c759);
    dot.setAntiAlias(true);
    c.drawCircle(75, 85, 30, dot);
    const Rect panel = Rect::makeLTRB(20, 30, 120, 110), hanging = Rect::makeLTRB(-30, 100, 100, 200),
               inner = Rect::makeLTRB(40, 50, 110, 100);
    gfx::Paint tint;
    tint.setColor(0x40ffffff);
    gfx::SaveLayerRec rec;
    rec.backdrop = frost;
    switch (layout) {
      case 0: break;  // the whole surface
      case 1: rec.bounds = &panel; break;
      case 2: rec.bounds = &hanging; break;
      case 3: {
        // The backdrop reads a layer that holds only its own bounds.
        const Rect outer = Rect::makeLTRB(30, 40, 120, 110);
        c.saveLayer(&outer, nullptr);
        c.drawCircle(60, 70, 25, dot);
        rec.bounds = &inner;
        break;
      }
      case 4:
        c.save();
        c.rotate(9, 75, 85);
        c.clipRect(panel, gfx::ClipOp::kIntersect, true);
        rec.bounds = &panel;
        break;
    }
    c.saveLayer(rec);
    c.drawRect(Rect::makeWH(kWidth, kHeight), tint);
    c.restore();
    if (layout >= 3) c.restore();
  };
  for (float sigma : {2.f, 12.f})
    for (int layout = 0; layout < 5; ++layout)
      for (PixelFormat format : {PixelFormat::kRGBA8888, PixelFormat::kBGRA8888})
        for (int threads : {1, 16}) {
          const auto blur = ImageFilters::blur(sigma, sigma, gfx::TileMode::kClamp);
          const auto throughFloats = ImageFilters::compose(ImageFilters::offset(0, 0), blur);
          const auto render = [&](const gfx::ImageFilter* frost) {
            RasterDevice device(threads);
            device.executor().setPixelsPerThread(1);
            const uint32_t surface = device.createSurface(kWidth, kHeight, format);
            testing::DeviceSink sink(device, surface);
            gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
            scene(canvas, frost, layout);
            EXPECT_TRUE(canvas.flush());
            const Surface* s = device.surface(surface);
            return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * kHeight);
          };
          const std::vector<uint8_t> bytes = render(blur.get()), floats = render(throughFloats.get());
          EXPECT_TRUE(bytes == floats) << "sigma " << sigma << " layout " << layout << " on " << threads << " threads"
                                       << (format == PixelFormat::kBGRA8888 ? " bgra" : " rgba");
          EXPECT_NE(maxDifference(bytes, render(nullptr)), 0) << "the backdrop is blurred";
        }
}

}  // namespace
}  // namespace tarvo::raster

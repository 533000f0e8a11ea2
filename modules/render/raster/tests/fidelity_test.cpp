// Our raster against Skia's CanvasKit on the same calls: canvaskit_scenes.js draws each scene
// with the npm build in third_party (run by node), this test draws it through our canvas,
// and every channel is compared. Both images are written next to the build for looking at
// ("<scene>.ours.png", "<scene>.canvaskit.png").
#include "canvaskit_reference.h"
#include "raster_fixture.h"

#include "gfx/effects.h"
#include "gfx/image.h"
#include "gfx/image_filters.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace tarvo::raster {
namespace {

using namespace tarvo::gfx;

Paint fill(Color c, bool aa = true) {
  Paint p;
  p.setColor(c);
  p.setAntiAlias(aa);
  return p;
}

void checkerboard(Canvas& c, const Rect& r, float cell) {
  Paint dark = fill(0xff203040, false), light = fill(0xfff0e0a0, false);
  int nx = int(r.width() / cell), ny = int(r.height() / cell);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      c.drawRect(Rect::makeXYWH(r.left + x * cell, r.top + y * cell, cell, cell), (x + y) % 2 ? dark : light);
}

struct Scene {
  const char* name;
  int width, height;
  std::function<void(Canvas&)> draw;
  int tolerance;         // a channel this far from Skia's still matches
  double maxOffPercent;  // pixels allowed beyond it
  int maxWorst;          // and no channel further off than this
};

// A 32 × 32 image of ramps and a 4-texel checker, opaque (canvaskit_scenes.js makes the same).
Ref<Image> rampImage() {
  const int size = 32;
  std::vector<uint8_t> bytes(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* o = &bytes[size_t(y * size + x) * 4];
      o[0] = uint8_t((x * 23 + y * 7) & 255), o[1] = uint8_t((x * 5 + y * 29) & 255);
      o[2] = ((x >> 2) + (y >> 2)) % 2 ? 230 : 20, o[3] = 255;
    }
  return Image::makeFromRGBA(size, size, bytes);
}

// The ramp image upscaled into a rectangle off whole pixels, or turned 30° about the canvas
// centre, with the sampling given.
void upscaledRamp(Canvas& c, const SamplingOptions& sampling) {
  c.clear(0xffffffff);
  Ref<Image> image = rampImage();
  c.drawImageRect(image.get(), Rect::makeXYWH(3.5f, 2.25f, 90, 70), sampling);
}
void turnedRamp(Canvas& c, const SamplingOptions& sampling) {
  c.clear(0xffffffff);
  Ref<Image> image = rampImage();
  c.save();
  c.rotate(30, 50, 50);
  c.drawImageRect(image.get(), Rect::makeXYWH(10, 10, 80, 80), sampling);
  c.restore();
}

const Scene kScenes[] = {
    // A clamp blur bounded to its layer extends the layer's edges out to the clip: the same
    // bytes as Skia's box passes.
    {"clampBlur", 80, 80,
     [](Canvas& c) {
       c.clear(0xffffffff);
       c.scale(1.25f, 1.25f);
       Rect cell = Rect::makeXYWH(10, 10, 40, 40);
       c.save();
       c.clipRect(Rect::makeLTRB(3, 3, 57, 57));
       Paint layer;
       layer.setImageFilter(ImageFilters::blur(3, 3, TileMode::kClamp));
       c.saveLayer(&cell, &layer);
       checkerboard(c, cell, 8);
       c.restore();
       c.restore();
     },
     1, 0.0, 1},
    // A backdrop blur under a rotated, anti-aliased clip (the clip's edge pixels differ by
    // up to 13 levels).
    {"backdrop", 200, 150,
     [](Canvas& c) {
       c.clear(0xffffffff);
       for (int i = 0; i < 10; ++i)
         c.drawRect(Rect::makeXYWH(i * 20.f, 0, 10, 150), fill(i % 2 ? 0xff007aff : 0xffff9500));
       c.drawCircle(100, 75, 35, fill(0xff34c759));
       Rect panel = Rect::makeLTRB(30, 40, 170, 110);
       Ref<ImageFilter> frost = ImageFilters::blur(6, 6, TileMode::kClamp);
       c.save();
       c.rotate(4, 100, 75);
       c.clipRect(panel, ClipOp::kIntersect, true);
       SaveLayerRec rec;
       rec.bounds = &panel;
       rec.backdrop = frost.get();
       c.saveLayer(rec);
       c.drawRect(panel, fill(0x4dffffff));
       c.restore();
       c.restore();
     },
     3, 1.0, 16},
    // The solid blur style: shape + blur − shape·blur. Skia makes a rounded rect's and
    // a ring's masks its own way; their anti-aliased edges differ by up to 33 levels (the
    // style as max(shape, blur) is 64 off).
    {"solidBlur", 160, 100,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Paint p = fill(0xffd54a3a);
       p.setMaskFilter(BlurMaskFilter::make(BlurStyle::kSolid, 5));
       c.drawRRect(RRect::makeRectXY(Rect::makeLTRB(20, 20, 70, 80), 10, 10), p);
       Paint ring = fill(0xff3a7bd5);
       ring.setStyle(PaintStyle::kStroke);
       ring.setStrokeWidth(6);
       ring.setMaskFilter(BlurMaskFilter::make(BlurStyle::kSolid, 3));
       c.drawCircle(115, 50, 25, ring);
     },
     3, 2.0, 40},
    // Hairlines and one-pixel strokes follow Skia's hairline convention (one pixel
    // of coverage per step along the major axis), thinner strokes scaled by their width.
    // The straight lines match within 8 levels; the circle is flattened differently.
    {"hairlines", 160, 120,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Paint hair = fill(0xff202020), one = fill(0xff3a7bd5), half = fill(0xffd54a3a);
       for (Paint* p : {&hair, &one, &half}) p->setStyle(PaintStyle::kStroke);
       hair.setStrokeWidth(0);
       one.setStrokeWidth(1);
       half.setStrokeWidth(0.5f);
       const float degrees[] = {0, 30, 45};
       for (int i = 0; i < 3; ++i) {
         const float a = degrees[i] * float(M_PI) / 180, x = 10 + i * 50.f, y = 60;
         c.drawLine(x, y, x + 40 * std::cos(a), y - 40 * std::sin(a), hair);
         c.drawLine(x, y + 10, x + 40 * std::cos(a), y + 10 + 40 * std::sin(a), one);
       }
       c.drawCircle(80, 30, 20, hair);
       c.drawLine(10, 110, 150, 100, half);
     },
     24, 0.3, 64},
    // Non-anti-aliased rounded rects with edges on pixel centres: the pixels whose centres
    // lie inside (a centre on a left or top edge out, on a right or bottom edge in). Area
    // coverage took the left column and top row too (1.43 % of the pixels); what is left
    // are single corner pixels where the curves' flattening differs (0.1 %).
    {"aliasedRRect", 100, 60,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Paint p = fill(0xff34c759, false);
       c.drawRRect(RRect::makeRectXY(Rect::makeLTRB(10.5f, 10.5f, 40.5f, 50.5f), 6, 6), p);
       c.drawRRect(RRect::makeRectXY(Rect::makeLTRB(50.5f, 9.5f, 89.5f, 30.5f), 4, 8), p);
     },
     0, 0.2, 255},
    // Linear mipmaps pick Skia's levels (log2 of the texels per pixel, less half a
    // level): a one-pixel checker downscaled comes out as Skia's bytes (without the
    // bias 16 % of the pixels were more than 6 levels off).
    {"mipmapChecker", 80, 40,
     [](Canvas& c) {
       c.clear(0xffffffff);
       const int size = 64;
       std::vector<uint8_t> bytes(size_t(size) * size * 4);
       for (int y = 0; y < size; ++y)
         for (int x = 0; x < size; ++x) {
           const uint8_t v = (x + y) % 2 ? 0x20 : 0xf0;
           uint8_t* o = &bytes[size_t(y * size + x) * 4];
           o[0] = v, o[1] = v, o[2] = (x >> 3) % 2 ? 0xff : v, o[3] = 255;
         }
       Ref<Image> image = Image::makeFromRGBA(size, size, bytes);
       c.drawImageRect(image.get(), Rect::makeXYWH(4, 4, 24, 24), SamplingOptions::linear(MipmapMode::kLinear));
       c.drawImageRect(image.get(), Rect::makeXYWH(34, 10, 40, 16), SamplingOptions::linear(MipmapMode::kLinear));
     },
     1, 0.0, 1},
    // Dashes along curves laid out on Skia's measured contour: its chord sums run a
    // little short, so its dash ends drift up to 0.7 px along a circle from where the true
    // arc length puts them; the circle measured as its four conics, not as cubics, and its
    // dashes stroked as conic pieces (measured as cubics and stroked as cubics, 1.26 % of
    // the pixels were beyond 8 levels, worst 43; measured now 0.02 %, worst 10, at single
    // edge pixels).
    {"dashedCircle", 200, 110,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Paint p = fill(0xff202020);
       p.setStyle(PaintStyle::kStroke);
       p.setStrokeWidth(3);
       p.setPathEffect(DashPathEffect::make({9, 5}, 0));
       c.drawCircle(55, 55, 45, p);
       PathBuilder path;
       path.moveTo(110, 95);
       path.cubicTo(120, 0, 190, 120, 195, 10);
       c.drawPath(path.detach(), p);
     },
     8, 0.05, 16},
    // Dashes round a rounded rect's path (its corners' conics carried through the command
    // buffer), a turned oval with a phase and an arc at twice the scale (halved to a
    // quarter-unit tolerance).
    {"dashedArcs", 200, 120,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Paint border = fill(0xff2050a0);
       border.setStyle(PaintStyle::kStroke);
       border.setStrokeWidth(2);
       border.setPathEffect(DashPathEffect::make({6, 6}, 0));
       Path rounded;
       rounded.addRRect(RRect::makeRectXY(Rect::makeLTRB(10, 10, 90, 70), 14, 14));
       c.drawPath(rounded, border);
       Paint ring = fill(0xff202020);
       ring.setStyle(PaintStyle::kStroke);
       ring.setStrokeWidth(3);
       ring.setPathEffect(DashPathEffect::make({9, 5}, 2));
       c.save();
       c.rotate(15, 150, 35);
       c.drawOval(Rect::makeLTRB(110, 10, 190, 60), ring);
       c.restore();
       Paint arc = fill(0xffa03020);
       arc.setStyle(PaintStyle::kStroke);
       arc.setStrokeWidth(1.5f);
       arc.setStrokeCap(StrokeCap::kRound);
       arc.setPathEffect(DashPathEffect::make({5, 3}, 0));
       c.save();
       c.scale(2, 2);
       c.drawArc(Rect::makeLTRB(50, 38, 95, 58), 30, 200, false, arc);
       c.restore();
     },
     8, 0.05, 16},
    // The dashed_strokes golden: zigzags of lines under each cap and join, dashed with a
    // phase, where each dash starts and ends along a polyline and how its ends are capped
    // (measured: 0.02 % of the pixels beyond 8 levels, worst 9, at single edge pixels).
    {"dashedStrokes", 210, 150,
     [](Canvas& c) {
       c.clear(0xffffffff);
       const StrokeCap caps[] = {StrokeCap::kButt, StrokeCap::kRound, StrokeCap::kSquare};
       const StrokeJoin joins[] = {StrokeJoin::kMiter, StrokeJoin::kRound, StrokeJoin::kBevel};
       for (int row = 0; row < 3; ++row)
         for (int col = 0; col < 3; ++col) {
           Paint p = fill(0xff203040);
           p.setStyle(PaintStyle::kStroke);
           p.setStrokeWidth(7);
           p.setStrokeCap(caps[row]);
           p.setStrokeJoin(joins[col]);
           p.setPathEffect(DashPathEffect::make({18, 9}, 3));
           const float x = 15 + col * 65.f, y = 15 + row * 45.f;
           Path zig;
           zig.moveTo(x, y + 25).lineTo(x + 18, y).lineTo(x + 36, y + 25).lineTo(x + 52, y + 5);
           c.drawPath(zig, p);
         }
     },
     8, 0.05, 16},
    // A clamp blur whose layer bounds lie well inside the canvas: the clamped edges reach 3σ
    // past the bounds and stop there, Skia's bytes (tiled over the whole clip, the
    // second layer's edges covered the canvas: 86 % of the pixels off, worst 223).
    {"clampBlurBounds", 120, 100,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Rect cell = Rect::makeXYWH(30, 25, 48, 40);
       Paint layer;
       layer.setImageFilter(ImageFilters::blur(2, 2, TileMode::kClamp));
       c.saveLayer(&cell, &layer);
       checkerboard(c, cell, 8);
       c.restore();
       c.save();
       c.scale(1.25f, 1.25f);
       Rect small = Rect::makeXYWH(8, 60, 24, 16);
       c.saveLayer(&small, &layer);
       checkerboard(c, small, 4);
       c.restore();
       c.restore();
     },
     1, 0.0, 1},
    // A one-texel checker of 256 × 256 drawn with nearest sampling at 50 × 50 and 64 × 40:
    // pixel centres that map exactly onto texel edges take the texel before the edge, as
    // Skia's do (the texel after it left 2 rows and 2 columns of the first draw and every
    // pixel of the second off by 255).
    {"nearestDownscale", 120, 60,
     [](Canvas& c) {
       c.clear(0xffffffff);
       const int size = 256;
       std::vector<uint8_t> bytes(size_t(size) * size * 4);
       for (int y = 0; y < size; ++y)
         for (int x = 0; x < size; ++x) {
           uint8_t* o = &bytes[size_t(y * size + x) * 4];
           o[0] = (x + y) % 2 ? 0x00 : 0xff, o[1] = uint8_t((x * 7) & 255), o[2] = uint8_t((y * 5) & 255);
           o[3] = 255;
         }
       Ref<Image> image = Image::makeFromRGBA(size, size, bytes);
       c.drawImageRect(image.get(), Rect::makeXYWH(5, 5, 50, 50), SamplingOptions::nearest());
       c.drawImageRect(image.get(), Rect::makeXYWH(60, 10, 64, 40), SamplingOptions::nearest());
     },
     0, 0.0, 0},
    // Hairline circles of several radii, centred on and off pixel centres, stepped as
    // Skia steps them: each quarter's conic as quads, each quad in 2^k lines (flattened as
    // AGG flattens curves, 2.5 % of the pixels were beyond 24, worst 65).
    {"hairlineCircles", 140, 110,
     [](Canvas& c) {
       c.clear(0xffffffff);
       Paint hair = fill(0xff202020);
       hair.setStyle(PaintStyle::kStroke);
       hair.setStrokeWidth(0);
       c.drawCircle(30, 30, 20, hair);
       c.drawCircle(85.5f, 35.5f, 28, hair);
       c.drawCircle(30.3f, 80.7f, 12.4f, hair);
       c.drawCircle(95, 80, 6, hair);
       c.drawCircle(120, 85, 15.5f, hair);
     },
     24, 0.25, 52},
    // Bilinear and Mitchell image draws, upscaled and turned. Bilinear draws of 8-bit texels
    // weigh them in fixed point (whole bytes, as Skia's 8-bit pipeline does; CanvasKit's mix
    // floats, so 0.4 % of the upscale's pixels are 1 off, mean 0.004), cubic ones in floats.
    // The turned draws' two pixels beyond are corners of the turned image whose centres lie on
    // its edge, which Skia leaves out and we take or the other way round (not sampling).
    {"bilinearUpscale", 100, 80, [](Canvas& c) { upscaledRamp(c, SamplingOptions::linear()); }, 1, 0.0, 1},
    {"rotatedBilinear", 100, 100, [](Canvas& c) { turnedRamp(c, SamplingOptions::linear()); }, 1, 0.03, 240},
    {"bicubicUpscale", 100, 80, [](Canvas& c) { upscaledRamp(c, SamplingOptions::mitchell()); }, 1, 0.0, 1},
    {"rotatedBicubic", 100, 100, [](Canvas& c) { turnedRamp(c, SamplingOptions::mitchell()); }, 1, 0.03, 240},
    // Filtered layers under a clip that lies below all of their draws: an offset, a drop
    // shadow and a translating transform move the draws into it, where Skia draws them (the
    // shadow's blurred edge rounds 1 off in 0.5 % of the pixels).
    {"damageClipFilters", 120, 200,
     [](Canvas& c) {
       c.clear(0xffffffff);
       c.clipRect(Rect::makeLTRB(10, 110, 110, 190));
       Paint moved;
       moved.setImageFilter(ImageFilters::offset(0, 100));
       c.saveLayer(nullptr, &moved);
       checkerboard(c, Rect::makeXYWH(10, 10, 48, 40), 8);
       c.restore();
       Paint shadowed;
       shadowed.setImageFilter(ImageFilters::dropShadow(4, 100, 2, 2, Color4f{0, 0, 1, 0.5f}, false));
       c.saveLayer(nullptr, &shadowed);
       c.drawCircle(85, 40, 18, fill(0xffe03020));
       c.restore();
       Paint transformed;
       transformed.setImageFilter(ImageFilters::matrixTransform(Matrix::translate(0, 130), SamplingOptions()));
       c.saveLayer(nullptr, &transformed);
       c.drawRect(Rect::makeLTRB(20, 20, 100, 50), fill(0x8040c040));
       c.restore();
     },
     1, 0.0, 1},
};

class FidelityTest : public ::testing::TestWithParam<Scene> {};

TEST_P(FidelityTest, MatchesCanvasKit) {
  const Scene& scene = GetParam();
  RasterDevice device(4);
  uint32_t surface = device.createSurface(scene.width, scene.height, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  RasterCanvas canvas(scene.width, scene.height, &sink);
  scene.draw(canvas);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  const Surface& ours = *device.surface(surface);
  // The scenes are opaque, so premultiplied and unpremultiplied bytes are the same.
  const testing::PixelComparison diff = testing::compareWithReference(
      ours, testing::canvasKitPixels("canvaskit_scenes.js", scene.name, scene.name), scene.name);
  ASSERT_EQ(diff.pixels, size_t(scene.width) * scene.height);
  const double percent = diff.percentBeyond(scene.tolerance);
  const int worst = diff.worst;
  EXPECT_LE(percent, scene.maxOffPercent) << "worst channel difference " << worst;
  EXPECT_LE(worst, scene.maxWorst) << percent << "% of pixels beyond " << scene.tolerance;
  double sum = 0;
  for (int level = 0; level < 256; ++level) sum += double(level) * double(diff.pixelsAt[size_t(level)]);
  std::printf("%s: %.2f%% of pixels beyond %d, worst channel difference %d, mean %.3f\n", scene.name, percent,
              scene.tolerance, worst, sum / double(diff.pixels));
}

INSTANTIATE_TEST_SUITE_P(Scenes, FidelityTest, ::testing::ValuesIn(kScenes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::raster

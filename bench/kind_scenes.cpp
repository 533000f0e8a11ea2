/*
 * Draws a fixed set of test scenes, each centred on one kind of canvas work such as a blend, an
 * image filter, a gradient, a path fill or a clip. A caller builds the shared images once, walks
 * the scene table and calls each entry with a canvas, a size and those images. Each scene paints
 * the whole surface itself, starting from an opaque white clear, so scenes can run in any order.
 * Geometry comes from the width and height passed in, while the cells, strokes and blur keep fixed
 * pixel sizes, so a larger surface holds more shapes rather than bigger ones.
 */
#include "kind_scenes.h"

#include "gfx/image_filters.h"
#include "gfx/shaders.h"
#include "scenes.h"

#include <cmath>

namespace tarvo::bench {

namespace {

using namespace gfx;

Paint fill(Color c) {
  Paint p;
  p.setColor(c);
  p.setAntiAlias(true);
  return p;
}

// Small shapes laid out on a grid of 32 × 32 cells over the whole surface.
template <typename F>
void eachCell(int width, int height, F f) {
  // Only whole cells are visited: 390 × 844 gives 12 columns and 26 rows, leaving 6 pixels at the
  // right and 12 at the bottom bare. The index is constant along one diagonal, so side-by-side
  // cells differ in colour.
  for (int y = 0; y + 32 <= height; y += 32)
    for (int x = 0; x + 32 <= width; x += 32) f(float(x), float(y), (x / 32 + y / 32) % 4);
}

constexpr Color kCellColors[4] = {0xff007aff, 0xffff9500, 0xff34c759, 0xffaf52de};

Path star(float x, float y) {
  // A five-pointed star whose points cross: winding fills its centre, even-odd does not.
  Path p;
  for (int i = 0; i < 5; ++i) {
    // Each step turns 144°, two fifths of a circle, so the edges join every second point and
    // cross. The first point is straight up at (x + 16, y + 2), and radius 14 keeps the points
    // inside the 32-pixel cell.
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    const float px = x + 16 + 14 * float(std::cos(a)), py = y + 16 + 14 * float(std::sin(a));
    if (i == 0) p.moveTo(px, py);
    else p.lineTo(px, py);
  }
  p.close();
  return p;
}

void stripes(Canvas& c, int width, int height) {
  c.clear(0xffffffff);
  // At height 256 the bands start at 0, 32, … 224 and are 16 high, with white gaps of the same
  // height between them.
  for (int i = 0; i < 8; ++i)
    c.drawRect(Rect::makeXYWH(0, float(height) * i / 8, float(width), float(height) / 16), fill(kCellColors[i % 4]));
}

void multiplyLayer(Canvas& c, int w, int h, const KindImages&) {
  stripes(c, w, h);
  Paint layer;
  layer.setBlendMode(BlendMode::kMultiply);
  // The rectangle and circle are drawn into the layer with their own plain paints; the multiply
  // happens once, at restore. The stripes under the circle therefore meet the circle's colour
  // only, not the rectangle's as well.
  c.saveLayer(nullptr, &layer);
  c.drawRect(Rect::makeWH(float(w), float(h)), fill(0xffffd0a0));
  c.drawCircle(w / 2.f, h / 2.f, std::min(w, h) / 3.f, fill(0xff5ac8fa));
  c.restore();
}

// The image is stretched to the surface without keeping its proportions: 64 texels over 1170 ×
// 2532 grow about 18 times across and 40 times down.
void imageCover(Canvas& c, int w, int h, const Image* image, const SamplingOptions& s) {
  c.clear(0xffffffff);
  c.drawImageRect(image, Rect::makeWH(float(w), float(h)), s);
}

void bicubicUpscale(Canvas& c, int w, int h, const KindImages& im) {
  imageCover(c, w, h, im.small.get(), SamplingOptions::mitchell());
}

void bilinearUpscale(Canvas& c, int w, int h, const KindImages& im) {
  imageCover(c, w, h, im.small.get(), SamplingOptions::linear());
}

void mipmapDownscale(Canvas& c, int w, int h, const KindImages& im) {
  // The 1024-texel image into 128 × 128 cells: an eighth of its size.
  c.clear(0xffffffff);
  for (int y = 0; y + 128 <= h; y += 128)
    for (int x = 0; x + 128 <= w; x += 128)
      c.drawImageRect(im.large.get(), Rect::makeXYWH(float(x), float(y), 128, 128),
                      SamplingOptions::linear(MipmapMode::kLinear));
}

void rotatedImage(Canvas& c, int w, int h, const KindImages& im) {
  c.clear(0xffffffff);
  c.save();
  c.rotate(30, w / 2.f, h / 2.f);
  // A square as wide as the surface's diagonal covers every corner at any angle. For 256 × 256 the
  // side is about 362, so a 256-texel image is enlarged about 1.41 times.
  const float reach = std::hypot(float(w), float(h));
  c.drawImageRect(im.medium.get(), Rect::makeXYWH(w / 2.f - reach / 2, h / 2.f - reach / 2, reach, reach),
                  SamplingOptions::linear());
  c.restore();
}

void rotatedBicubic(Canvas& c, int w, int h, const KindImages& im) {
  c.clear(0xffffffff);
  c.save();
  c.rotate(30, w / 2.f, h / 2.f);
  const float reach = std::hypot(float(w), float(h));
  // The geometry matches rotatedImage, so the two scenes differ only in sampling.
  c.drawImageRect(im.medium.get(), Rect::makeXYWH(w / 2.f - reach / 2, h / 2.f - reach / 2, reach, reach),
                  SamplingOptions::mitchell());
  c.restore();
}

void gradientPaint(Canvas& c, int w, int h, Ref<Shader> shader) {
  c.clear(0xffffffff);
  Paint p;
  p.setShader(std::move(shader));
  c.drawRect(Rect::makeWH(float(w), float(h)), p);
}

// The first three cell colours as rounded float components, all opaque.
const std::vector<Color4f> kStops = {{0, 0.48f, 1, 1}, {1, 0.58f, 0, 1}, {0.2f, 0.78f, 0.35f, 1}};

void sweepGradient(Canvas& c, int w, int h, const KindImages&) {
  gradientPaint(c, w, h, GradientShader::makeSweep({w / 2.f, h / 2.f}, 0, 360, kStops, {}, TileMode::kClamp));
}

void linearGradient(Canvas& c, int w, int h, const KindImages&) {
  gradientPaint(c, w, h, GradientShader::makeLinear({0, 0}, {float(w), float(h)}, kStops, {}, TileMode::kClamp));
}

// A quarter of the screen's width a period, repeated or mirrored over the rest.
void tiledLinearGradient(Canvas& c, int w, int h, TileMode tile) {
  // On 256 × 256 the gradient line runs from (0, 0) to (64, 32). The far corner projects to (256 ·
  // 64 + 256 · 32) / 5120 = 4.8 line lengths, so the tiling covers nearly five periods.
  gradientPaint(c, w, h, GradientShader::makeLinear({0, 0}, {w / 4.f, h / 8.f}, kStops, {}, tile));
}
void linearGradientRepeat(Canvas& c, int w, int h, const KindImages&) {
  tiledLinearGradient(c, w, h, TileMode::kRepeat);
}
void linearGradientMirror(Canvas& c, int w, int h, const KindImages&) {
  tiledLinearGradient(c, w, h, TileMode::kMirror);
}

void alphaGradient(Canvas& c, int w, int h, const KindImages&) {
  // Both end stops are fully transparent, so the white underneath shows through and the shader has
  // to be blended rather than copied.
  gradientPaint(c, w, h,
                GradientShader::makeLinear({0, 0}, {float(w), 0}, {{0, 0, 0, 0}, {1, 0.58f, 0, 1}, {0, 0, 0, 0}}, {},
                                           TileMode::kClamp));
}

void radialGradient(Canvas& c, int w, int h, const KindImages&) {
  // Clamping gives everything outside the circle the last stop; on a tall surface that is the
  // whole area above and below it.
  gradientPaint(c, w, h,
                GradientShader::makeRadial({w / 2.f, h / 2.f}, std::min(w, h) / 2.f, kStops, {}, TileMode::kClamp));
}

void conicalGradient(Canvas& c, int w, int h, const KindImages&) {
  // On 256 × 256 the circles are centred at (96, 96) and (128, 128) with radii 16 and 128. The
  // centres are about 45 apart, and 45 + 16 is below 128, so the first circle lies inside the
  // second.
  gradientPaint(c, w, h,
                GradientShader::makeTwoPointConical({w * 0.375f, h * 0.375f}, std::min(w, h) / 16.f, {w / 2.f, h / 2.f},
                                                    std::min(w, h) / 2.f, kStops, {}, TileMode::kClamp));
}

void blendedCircles(Canvas& c, int w, int h, BlendMode mode) {
  stripes(c, w, h);
  eachCell(w, h, [&](float x, float y, int k) {
    Paint p = fill(kCellColors[(k + 1) % 4]);
    p.setBlendMode(mode);
    // Radius 20 reaches 4 pixels past each side of the cell, so neighbouring circles overlap and
    // blend with each other as well as with the stripes. The drawing order can thus affect the
    // result.
    c.drawCircle(x + 16, y + 16, 20, p);
  });
}

void separableBlend(Canvas& c, int w, int h, const KindImages&) { blendedCircles(c, w, h, BlendMode::kMultiply); }
// Xor of two opaque colours leaves alpha 1 · (1 − 1) + 1 · (1 − 1) = 0, so a circle cuts a hole in
// the stripes, and a later circle overlapping that hole shows its own colour there.
void porterDuffBlend(Canvas& c, int w, int h, const KindImages&) { blendedCircles(c, w, h, BlendMode::kXor); }

void stars(Canvas& c, int w, int h, PathFillType rule, bool stroke) {
  c.clear(0xffffffff);
  eachCell(w, h, [&](float x, float y, int k) {
    Path p = star(x, y);
    p.setFillType(rule);
    Paint paint = fill(kCellColors[k]);
    if (stroke) {
      paint.setStyle(PaintStyle::kStroke);
      paint.setStrokeWidth(2);
    }
    c.drawPath(p, paint);
  });
}

void fills(Canvas& c, int w, int h, const KindImages&) { stars(c, w, h, PathFillType::kWinding, false); }
void evenOddFills(Canvas& c, int w, int h, const KindImages&) { stars(c, w, h, PathFillType::kEvenOdd, false); }
void strokes(Canvas& c, int w, int h, const KindImages&) { stars(c, w, h, PathFillType::kWinding, true); }

void ovals(Canvas& c, int w, int h, const KindImages&) {
  c.clear(0xffffffff);
  eachCell(w, h,
           [&](float x, float y, int k) { c.drawOval(Rect::makeXYWH(x + 2, y + 6, 28, 20), fill(kCellColors[k])); });
}

void roundedRects(Canvas& c, int w, int h, const KindImages&) {
  c.clear(0xffffffff);
  eachCell(w, h, [&](float x, float y, int k) {
    c.drawRRect(RRect::makeRectXY(Rect::makeXYWH(x + 2, y + 2, 28, 28), 8, 8), fill(kCellColors[k]));
  });
}

void rotatedClip(Canvas& c, int w, int h, const KindImages&) {
  c.clear(0xffffffff);
  c.save();
  c.rotate(20, w / 2.f, h / 2.f);
  c.clipRect(Rect::makeLTRB(w * 0.15f, h * 0.15f, w * 0.85f, h * 0.85f), true);
  // The clip keeps the tilt it was given under the rotation, so the stripes drawn after the reset
  // stay level inside it. The reset also drops any transform the caller had set, until restore
  // brings it back.
  c.resetMatrix();
  stripes(c, w, h);
  c.restore();
}

void roundedClip(Canvas& c, int w, int h, const KindImages&) {
  c.clear(0xffffffff);
  c.save();
  c.clipRRect(RRect::makeRectXY(Rect::makeLTRB(w * 0.1f, h * 0.1f, w * 0.9f, h * 0.9f), 40, 40), true);
  stripes(c, w, h);
  c.restore();
}

void backdropBlur(Canvas& c, int w, int h, const KindImages&) {
  // A frosted layer over the whole screen: what lies under it read back and blurred.
  stripes(c, w, h);
  const Ref<ImageFilter> frost = ImageFilters::blur(20, 20, TileMode::kClamp);
  SaveLayerRec rec;
  // The record takes a bare pointer, so frost has to stay alive while the record is in use.
  // Nothing is drawn into the layer before restore.
  rec.backdrop = frost.get();
  c.saveLayer(rec);
  c.restore();
}

}  // namespace

KindImages kindImages() {
  auto make = [](int size) { return Image::makeFromRGBA(size, size, scenes::testPatternPixels(size, size)); };
  // The order must follow the fields of KindImages: small, medium, large.
  return {make(64), make(256), make(1024)};
}

const std::vector<KindScene>& kindScenes() {
  // Built on the first call and kept for the rest of the program, so references to it and its
  // entries stay valid.
  static const std::vector<KindScene> scenes = {
      {"multiplyLayer", multiplyLayer},
      {"bicubicUpscale", bicubicUpscale},
      {"sweepGradient", sweepGradient},
      {"rotatedImage", rotatedImage},
      {"alphaGradient", alphaGradient},
      {"conicalGradient", conicalGradient},
      {"radialGradient", radialGradient},
      {"linearGradient", linearGradient},
      {"separableBlend", separableBlend},
      {"porterDuffBlend", porterDuffBlend},
      {"mipmapDownscale", mipmapDownscale},
      {"bilinearUpscale", bilinearUpscale},
      {"fills", fills},
      {"evenOddFills", evenOddFills},
      {"strokes", strokes},
      {"ovals", ovals},
      {"roundedRects", roundedRects},
      {"rotatedClip", rotatedClip},
      {"roundedClip", roundedClip},
      {"rotatedBicubic", rotatedBicubic},
      {"backdropBlur", backdropBlur},
      {"linearGradientRepeat", linearGradientRepeat},
      {"linearGradientMirror", linearGradientMirror},
  };
  return scenes;
}

}  // namespace tarvo::bench

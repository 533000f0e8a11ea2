// The glass body over a checkerboard and over a picture of our own making (sky, sun, hills
// and coloured shapes), at scale 3, against goldens that were looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "gfx/effect_programs.h"
#include "gfx/paint.h"
#include "gfx/rrect.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/surface.h"
#include "glass/effect_library.h"
#include "glass/tests/glass_body_uniforms.h"
#include "glass/tests/glass_device_fixture.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass {
namespace {

using testing::Block;
using testing::glassUniforms;

// Draws glass programs at fixed places over two generated backdrops and compares the finished
// surfaces with stored goldens. Each test takes its effects once from the fixture's library. For
// each backdrop it then makes an image and a raster surface, paints the image, fills uniform
// blocks by name and draws every program as the shader of a rectangle. A block has to be laid out
// from the descriptor of the program it is handed to. The surface is flushed before the
// comparison, which reads the device's own surface through the native handle.
constexpr int kScale = 3;
constexpr int kW = 400, kH = 140;  // points

// Premultiplied RGBA of the two backdrops at device size.
std::vector<std::uint8_t> checkerboard(int w, int h) {
  // The size is computed in std::size_t from the first factor on, so the product does not pass
  // through int.
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Squares are 30 device pixels wide, or 10 points at scale 3. Pixel (0, 0) gives 0 + 0 and
      // is light; (30, 0) gives 1 + 0 and is dark; (30, 30) gives 2 and is light again.
      const bool dark = ((x / 30) + (y / 30)) % 2 != 0;
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = dark ? 40 : 235, p[1] = dark ? 44 : 235, p[2] = dark ? 52 : 228, p[3] = 255;
    }
  return px;
}

std::vector<std::uint8_t> picture(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  const auto put = [&](int x, int y, float r, float g, float b) {
    std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
    // The clamp comes first because converting an out-of-range float to a byte is undefined.
    // Adding 0.5 rounds to nearest: 0.15 gives 38.75 and so 38, while 1 gives 255.5 and still fits
    // as 255.
    const auto byte = [](float v) { return std::uint8_t(std::clamp(v, 0.f, 1.f) * 255 + 0.5f); };
    p[0] = byte(r), p[1] = byte(g), p[2] = byte(b), p[3] = 255;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Shapes are placed in fractions of the image, with v growing downwards. The tests below are
      // painted in order, so a later one overwrites the colour left by an earlier one.
      const float u = float(x) / w, v = float(y) / h;
      // Sky from deep blue to a warm horizon, a sun, two rolling hills, a lake of stripes.
      float r = 0.15f + 0.75f * v, g = 0.3f + 0.45f * v, b = 0.75f - 0.25f * v;
      // The distance is taken in fractions, not pixels, so at 1200 × 420 the sun is an ellipse
      // reaching 108 pixels sideways and about 38 up and down.
      const float sun = std::hypot(u - 0.72f, v - 0.3f);
      if (sun < 0.09f) r = 1, g = 0.9f, b = 0.55f;
      // These are the upper edges of the hills: the first moves between 0.54 and 0.70, the second
      // between 0.68 and 0.80, so the nearer hill has to be painted second.
      const float hill1 = 0.62f + 0.08f * std::sin(u * 9.f), hill2 = 0.74f + 0.06f * std::sin(u * 5.f + 1.f);
      if (v > hill1) r = 0.2f, g = 0.5f + 0.2f * std::sin(u * 40.f) * 0.3f, b = 0.25f;
      if (v > hill2) r = 0.1f, g = 0.3f, b = 0.15f;
      if (v > 0.86f) {
        // The stripes use pixel coordinates, unlike the other shapes, so they keep a period of
        // about 18 device pixels along x whatever the image size.
        const float wave = 0.5f + 0.5f * std::sin(x * 0.35f + y * 0.9f);
        r = 0.1f + 0.2f * wave, g = 0.35f + 0.2f * wave, b = 0.6f + 0.3f * wave;
      }
      // A red and a yellow square and a white bar to refract.
      if (u > 0.12f && u < 0.2f && v > 0.2f && v < 0.45f) r = 0.9f, g = 0.15f, b = 0.1f;
      if (u > 0.42f && u < 0.5f && v > 0.15f && v < 0.4f) r = 0.95f, g = 0.85f, b = 0.1f;
      // The bar ends at 0.53, just above the highest point of the first hill at 0.54, so it
      // crosses sky only.
      if (v > 0.5f && v < 0.53f) r = g = b = 0.97f;
      put(x, y, r, g, b);
    }
  return px;
}

class GlassBodyPixels : public testing::GlassDeviceTest {};

// A dock-like body (360 × 80 points, 28-point corners) and a small round one over each
// backdrop, light appearance, with rim light, a lens fold and dispersion.
TEST_F(GlassBodyPixels, OverACheckerboardAndAPicture) {
  struct Case {
    const char* golden;
    std::vector<std::uint8_t> (*backdrop)(int, int);
  };
  const Case cases[] = {{"glass_body_checkerboard", &checkerboard}, {"glass_body_picture", &picture}};
  // The effect is fetched once and shared by both backdrops; only the uniform block and the
  // children differ from draw to draw.
  EffectRef body = library.materialEffect(static_cast<std::int32_t>(EffectProgram::kGlassBody));
  ASSERT_TRUE(body);
  // Block keeps a reference to this descriptor and takes its offsets from it, so the number here
  // must name the same program as the effect above.
  const gfx::EffectDescriptor& d = *gfx::findEffectDescriptor(gfx::kEffectGlassProgramBase + 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const int w = kW * kScale, h = kH * kScale;
    auto image = gfx::Image::makeFromRGBA(w, h, c.backdrop(w, h));
    auto out = gfx::Surface::makeRaster(&backend, w, h);
    ASSERT_TRUE(image && out);
    gfx::Canvas& canvas = *out->getCanvas();
    canvas.drawImage(image.get(), 0, 0);
    // No local matrix is given, so the image stays in device pixels. The uniforms carry the
    // mapping instead: the glass at (20, 40) gets iScreenPixelPos (60, 120), and a step of one
    // point is 3 pixels.
    const auto backdrop =
        gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
    // Scaling starts only after the backdrop is drawn, so the image lands pixel for pixel while
    // the glasses are placed in points.
    canvas.scale(kScale, kScale);
    struct Glass {
      float x, y, w, h, r;
    };
    // The small glass ends at y = 34 and the large one starts at 40, so their rectangles stay
    // apart even with the 2-point margin. A radius of 14 is half of 28, which makes the small
    // one's ends fully round.
    for (const Glass& g : {Glass{20, 40, 360, 80, 28}, Glass{150, 6, 44, 28, 14}}) {
      Block block(d);
      glassUniforms(block, g.x, g.y, g.w, g.h, g.r, w, h);
      std::string error;
      // All four children are the same unblurred image. The glass samples that image and not the
      // canvas, so neither glass can show the other.
      auto shader = body->makeShader(block.bytes(), {backdrop, backdrop, backdrop, backdrop}, nullptr, &error);
      ASSERT_TRUE(shader) << error;
      gfx::Paint paint;
      paint.setShader(shader);
      canvas.save();
      canvas.translate(g.x, g.y);
      // The rectangle reaches 2 points, or 6 device pixels, past the glass on each side, so what
      // the program draws just outside its edge is not cut off.
      canvas.drawRect(gfx::Rect::makeXYWH(-2, -2, g.w + 4, g.h + 4), paint);
      canvas.restore();
    }
    ASSERT_TRUE(out->flush());
    raster::testing::expectMatchesGolden(*device.surface(out->nativeHandle()), c.golden);
  }
}

// The refraction lens (a pill) and ends (a wide capsule with a rim fold and the wall) over
// the same backdrops.
TEST_F(GlassBodyPixels, RefractionLensAndEnds) {
  struct Case {
    const char* golden;
    std::vector<std::uint8_t> (*backdrop)(int, int);
  };
  const Case cases[] = {{"glass_refraction_checkerboard", &checkerboard}, {"glass_refraction_picture", &picture}};
  EffectRef lens = library.materialEffect(static_cast<std::int32_t>(EffectProgram::kRefractionLens));
  EffectRef ends = library.materialEffect(static_cast<std::int32_t>(EffectProgram::kRefractionEnds));
  ASSERT_TRUE(lens && ends);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const int w = kW * kScale, h = kH * kScale;
    auto image = gfx::Image::makeFromRGBA(w, h, c.backdrop(w, h));
    auto out = gfx::Surface::makeRaster(&backend, w, h);
    ASSERT_TRUE(image && out);
    gfx::Canvas& canvas = *out->getCanvas();
    canvas.drawImage(image.get(), 0, 0);
    const auto backdrop =
        gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, gfx::SamplingOptions::linear());
    canvas.scale(kScale, kScale);
    struct Glass {
      // This points at the effect held by the test, which outlives the loop; number must be the
      // descriptor number of that same program.
      const EffectRef* program;
      std::uint32_t number;
      float x, y, w, h, r;
    };
    for (const Glass& g : {Glass{&lens, 16, 24, 30, 150, 70, 35}, Glass{&ends, 17, 200, 40, 180, 60, 30}}) {
      Block block(*gfx::findEffectDescriptor(gfx::kEffectGlassProgramBase + g.number));
      glassUniforms(block, g.x, g.y, g.w, g.h, g.r, w, h);
      // This has to follow glassUniforms, because for the ends it replaces iSoftFold, changing its
      // third value from 18 to 10. The lens keeps 18.
      testing::lensUniforms(block, g.number == 17);
      std::string error;
      auto shader = (*g.program)->makeShader(block.bytes(), {backdrop, backdrop, backdrop, backdrop}, nullptr, &error);
      ASSERT_TRUE(shader) << error;
      gfx::Paint paint;
      paint.setShader(shader);
      canvas.save();
      canvas.translate(g.x, g.y);
      canvas.drawRect(gfx::Rect::makeXYWH(-2, -2, g.w + 4, g.h + 4), paint);
      canvas.restore();
    }
    ASSERT_TRUE(out->flush());
    raster::testing::expectMatchesGolden(*device.surface(out->nativeHandle()), c.golden);
  }
}

// The lighter programs over the same backdrops: a container (body, then edge) on the left and
// a lens fold of the backdrop itself on the right, at scale 3.
TEST_F(GlassBodyPixels, ContainerAndLensFold) {
  struct Case {
    const char* golden;
    std::vector<std::uint8_t> (*backdrop)(int, int);
  };
  const Case cases[] = {{"glass_container_lens_checkerboard", &checkerboard},
                        {"glass_container_lens_picture", &picture}};
  const auto effect = [&](EffectProgram program) { return library.materialEffect(static_cast<std::int32_t>(program)); };
  EffectRef containerBody = effect(EffectProgram::kContainerBody),
            containerEdge = effect(EffectProgram::kContainerEdge), lensFold = effect(EffectProgram::kLensFold);
  ASSERT_TRUE(containerBody && containerEdge && lensFold);
  // The return type is spelled out as a reference because plain auto would return a copy, and the
  // reference stored in Block would then outlive it.
  const auto descriptor = [](std::uint32_t number) -> const gfx::EffectDescriptor& {
    return *gfx::findEffectDescriptor(gfx::kEffectGlassProgramBase + number);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const int w = kW * kScale, h = kH * kScale;
    auto image = gfx::Image::makeFromRGBA(w, h, c.backdrop(w, h));
    auto out = gfx::Surface::makeRaster(&backend, w, h);
    ASSERT_TRUE(image && out);
    gfx::Canvas& canvas = *out->getCanvas();
    canvas.drawImage(image.get(), 0, 0);
    canvas.scale(kScale, kScale);
    const auto fill = [&](const EffectRef& program, const Block& block, std::vector<gfx::Ref<gfx::Shader>> children,
                          float x, float y, float width, float height) {
      std::string error;
      // A failed assertion below leaves only this lambda: the failure is recorded and the test
      // goes on to its next draw.
      auto shader = program->makeShader(block.bytes(), std::move(children), nullptr, &error);
      ASSERT_TRUE(shader) << error;
      gfx::Paint paint;
      paint.setShader(shader);
      canvas.save();
      canvas.translate(x, y);
      canvas.drawRect(gfx::Rect::makeXYWH(-2, -2, width + 4, height + 4), paint);
      canvas.restore();
    };
    // A 170 × 100 container with 24-point corners.
    Block body(descriptor(14));
    // Uniforms not named here stay zero, since Block starts zero-filled, and a name the program
    // does not declare fails the test.
    body.set("iSize", {170, 100})
        .set("iRadius", {24})
        .set("iGlassColor", {0.95f, 0.97f, 1, 0.35f})
        .set("iDarkGlassColor", {0.1f, 0.12f, 0.15f, 0.3f})
        .set("iBodyOpacity", {1})
        .set("iThickness", {1.2f})
        .set("iLightDir", {-0.5f, -0.85f})
        .set("iLightIntensity", {0.9f})
        .set("iAmbientStrength", {0.6f})
        .set("iEdgeAmbient", {0.12f})
        .set("iPixelsPerPoint", {kScale});
    fill(containerBody, body, {}, 20, 20, 170, 100);
    Block edge(descriptor(15));
    edge.set("iSize", {170, 100})
        .set("iRadius", {24})
        .set("iLightDir", {-0.5f, -0.85f})
        .set("iLightIntensity", {1})
        .set("iOpacity", {1})
        .set("iPixelsPerPoint", {kScale})
        .set("iDevicePixelsPerPoint", {kScale});
    // The edge goes over the same rectangle after the body, so it lands on top of it.
    fill(containerEdge, edge, {}, 20, 20, 170, 100);
    // A 170 × 70 lens fold of the backdrop (in points: the image scaled down by 3, from the
    // lens's own origin at (215, 35)).
    const gfx::Matrix toPoints =
        gfx::Matrix::concat(gfx::Matrix::translate(-215, -35), gfx::Matrix::scale(1.f / kScale, 1.f / kScale));
    // With this matrix image pixel (645, 105) scales to (215, 35) and then moves to (0, 0), the
    // lens's origin once fill has translated the canvas. The content therefore lines up with the
    // backdrop already drawn.
    auto content = gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                          gfx::SamplingOptions::linear(), &toPoints);
    Block lens(descriptor(18));
    lens.set("iSize", {170, 70})
        .set("iRadius", {35})
        .set("iLensStrength", {0.15f})
        .set("iSoftFold", {1, 0, 8, 0.45f})
        .set("iRefractionExponent", {2})
        .set("iRefractionAnisotropy", {1, 1})
        .set("iInteractionIntensity", {1})
        .set("iLensOptics", {1, 1, 0.5f, 0})
        .set("iRimFold", {3, 0, 0});
    // The lens fold draws its whole rectangle; its surface clips it to the shape.
    canvas.save();
    // The clip is set in canvas points, before fill translates, and also removes the 2-point
    // margin that fill adds.
    canvas.clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(215, 35, 170, 70), 35, 35), true);
    fill(lensFold, lens, {content}, 215, 35, 170, 70);
    canvas.restore();
    ASSERT_TRUE(out->flush());
    raster::testing::expectMatchesGolden(*device.surface(out->nativeHandle()), c.golden);
  }
}

}  // namespace
}  // namespace tarvo::render::glass

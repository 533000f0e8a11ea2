#include "raster_fixture.h"

#include "scenes.h"
#include "raster/frame_executor.h"
#include "gfx/color_filters.h"
#include "gfx/image_filters.h"
#include "gfx/rrect.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/vertices.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <ostream>

namespace tarvo::gfx::scenes {
// Test names and failure messages show the scene by name.
void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }
}  // namespace tarvo::gfx::scenes

namespace tarvo::raster {
namespace {

class GoldenTest : public ::testing::TestWithParam<gfx::scenes::Scene> {};

// Each scene through the raster canvas, the command buffer and the banded executor.
TEST_P(GoldenTest, MatchesItsGolden) {
  const auto& scene = GetParam();
  RasterDevice device(4);
  uint32_t surface = device.createSurface(scene.width, scene.height, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(scene.width, scene.height, &sink);
  scene.draw(canvas);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  testing::expectMatchesGolden(*device.surface(surface), scene.name);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenTest, ::testing::ValuesIn(gfx::scenes::goldenScenes()),
                         [](const auto& info) { return std::string(info.param.name); });

// spread: every band on the pool, however little the frame draws.
std::vector<uint8_t> render(int threads, int width, int height, const std::function<void(gfx::Canvas&)>& draw,
                            bool spread = false) {
  RasterDevice device(threads);
  if (spread) device.executor().setPixelsPerThread(1);
  uint32_t surface = device.createSurface(width, height, PixelFormat::kBGRA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(width, height, &sink);
  draw(canvas);
  EXPECT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  Surface* s = device.surface(surface);
  return std::vector<uint8_t>(s->pixels(), s->pixels() + s->rowBytes() * s->height());
}

// One picture drawn with cubic sampling, as an image and as an image shader filling the same
// square under the same matrix: the same bytes inside the square (its edges are left out, as
// a rectangle's coverage is not an image's), upscaled off whole pixels, turned and with other
// coefficients.
TEST(CubicSampling, DrawnImagesAndImageShadersGiveTheSameBytes) {
  const int size = 24;
  std::vector<uint8_t> bytes(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      uint8_t* o = &bytes[size_t(y * size + x) * 4];
      o[0] = uint8_t((x * 23 + y * 7) & 255), o[1] = uint8_t((x * 5 + y * 29) & 255);
      o[2] = ((x >> 2) + (y >> 2)) % 2 ? 230 : 20, o[3] = 255;
    }
  const struct {
    const char* name;
    gfx::Matrix matrix;
    gfx::SamplingOptions sampling;
  } cases[] = {
      {"upscaled", gfx::Matrix::concat(gfx::Matrix::translate(3.5f, 2.25f), gfx::Matrix::scale(3.7f, 2.9f)),
       gfx::SamplingOptions::mitchell()},
      {"turned", gfx::Matrix::concat(gfx::Matrix::translate(40, -8), gfx::Matrix::rotateDeg(30)),
       gfx::SamplingOptions::mitchell()},
      {"turned and scaled", gfx::Matrix::concat(gfx::Matrix::rotateDeg(-20), gfx::Matrix::scale(3.1f, 2.6f)),
       gfx::SamplingOptions::cubic(0, 0.5f)},
      {"sharper", gfx::Matrix::concat(gfx::Matrix::translate(0.25f, 0.75f), gfx::Matrix::scale(4.3f, 4.3f)),
       gfx::SamplingOptions::cubic(-0.5f, 0.75f)},
  };
  const gfx::Rect square = gfx::Rect::makeWH(float(size), float(size));
  for (const auto& c : cases) {
    const auto draw = [&](bool asShader) {
      return render(1, 100, 80, [&](gfx::Canvas& canvas) {
        const gfx::Ref<gfx::Image> image = gfx::Image::makeFromRGBA(size, size, bytes);
        canvas.clear(0xffffffff);
        canvas.concat(c.matrix);
        canvas.clipRect(square.makeInset(1.5f, 1.5f));
        if (!asShader) {
          canvas.drawImage(image.get(), 0, 0, c.sampling);
          return;
        }
        gfx::Paint paint;
        paint.setShader(gfx::ImageShader::make(image, gfx::TileMode::kClamp, gfx::TileMode::kClamp, c.sampling));
        canvas.drawRect(square, paint);
      });
    };
    const std::vector<uint8_t> drawn = draw(false), shaded = draw(true);
    ASSERT_EQ(drawn.size(), shaded.size());
    size_t differing = 0;
    for (size_t i = 0; i < drawn.size(); ++i) differing += drawn[i] != shaded[i];
    EXPECT_EQ(differing, 0u) << c.name;
  }
}

// Large draws shaded by a program (whose colours the pool works out for all bands at once):
// a checkerboard over a gradient, scaled, under a rounded clip that cuts into it, as a circle
// at half alpha through a colour filter, inside a layer, and unclipped across the bottom,
// each spanning many bands and reaching past the surface's edge.
void drawProgramShaded(gfx::Canvas& c) {
  c.clear(0xff203040);
  auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  const float cell = 7;
  const float tint[5] = {cell, 0.9f, 0.3f, 0.1f, 1};
  std::vector<uint8_t> uniforms(sizeof tint);
  std::memcpy(uniforms.data(), tint, sizeof tint);
  auto ramp =
      gfx::GradientShader::makeLinear({0, 0}, {300, 400}, {{0, 0.6f, 1, 1}, {1, 1, 0, 1}}, {}, gfx::TileMode::kClamp);
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setShader(effect->makeShader(uniforms, {ramp}, nullptr, nullptr));
  c.save();
  c.clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(10, 20, 290, 230), 40, 40), true);
  c.translate(5.25f, -30.5f);
  c.scale(1.5f, 1.25f);
  c.drawRect(gfx::Rect::makeWH(190, 190), paint);
  c.restore();
  gfx::Paint filtered = paint;
  filtered.setAlphaf(0.5f);
  filtered.setColorFilter(gfx::BlendColorFilter::make(gfx::Color4f{0.2f, 0.8f, 0.4f, 1}, gfx::BlendMode::kModulate));
  gfx::Path circle;
  circle.addCircle(220, 300, 130);
  c.drawPath(circle, filtered);
  c.saveLayer(nullptr, nullptr);
  c.rotate(8);
  c.drawRect(gfx::Rect::makeXYWH(-20, 250, 200, 180), paint);
  c.restore();
  // Unclipped, on whole pixels, at full paint alpha: the program's colours go onto the bytes
  // in one pass in bands (and through the shared shaded rows where the pool shades them
  // apart); the second tint is translucent, so its cells blend with what is under them.
  c.drawRect(gfx::Rect::makeXYWH(0, 330, 300, 40), paint);
  const float loud[5] = {cell, 1.4f, 0.3f, -0.2f, 0.6f};
  std::memcpy(uniforms.data(), loud, sizeof loud);
  gfx::Paint clamped;
  clamped.setShader(effect->makeShader(uniforms, {ramp}, nullptr, nullptr));
  c.drawRect(gfx::Rect::makeXYWH(0, 300, 300, 100), clamped);
}

// The kinds of draw whose rows run in lanes, each across many bands: a layer drawn back with
// multiply under a rounded clip, shapes blended with xor and colour-dodge, sweep, two-point
// conical and radial gradients, a cubic upscale and a mipmapped downscale.
void drawLaneKinds(gfx::Canvas& c) {
  c.clear(0xfff2f2f7);
  const std::vector<gfx::Color4f> stops = {{0, 0.48f, 1, 1}, {1, 0.58f, 0, 0.6f}, {0.2f, 0.78f, 0.35f, 1}};
  gfx::Paint shade;
  shade.setShader(gfx::GradientShader::makeSweep({150, 100}, 0, 360, stops, {}, gfx::TileMode::kClamp));
  c.drawRect(gfx::Rect::makeLTRB(0, 0, 300, 200), shade);
  shade.setShader(
      gfx::GradientShader::makeTwoPointConical({100, 250}, 10, {150, 300}, 120, stops, {}, gfx::TileMode::kMirror));
  c.drawRect(gfx::Rect::makeLTRB(0, 200, 150, 400), shade);
  shade.setShader(gfx::GradientShader::makeRadial({225, 300}, 60, stops, {}, gfx::TileMode::kRepeat));
  c.drawRect(gfx::Rect::makeLTRB(150, 200, 300, 400), shade);
  const gfx::Ref<gfx::Image> small = gfx::Image::makeFromRGBA(16, 16, gfx::scenes::testPatternPixels(16, 16));
  const gfx::Ref<gfx::Image> large = gfx::Image::makeFromRGBA(256, 256, gfx::scenes::testPatternPixels(256, 256));
  c.drawImageRect(small.get(), gfx::Rect::makeXYWH(10, 20, 130, 170), gfx::SamplingOptions::mitchell());
  c.drawImageRect(large.get(), gfx::Rect::makeXYWH(160, 30, 50, 90),
                  gfx::SamplingOptions::linear(gfx::MipmapMode::kLinear));
  for (int i = 0; i < 12; ++i) {
    gfx::Paint dot;
    dot.setAntiAlias(true);
    dot.setColor(i % 2 ? 0xc0ff9500 : 0xff5856d6);
    dot.setBlendMode(i % 3 ? gfx::BlendMode::kXor : gfx::BlendMode::kColorDodge);
    c.drawCircle(25.f + 23 * i, 60.f + 27 * i, 28, dot);
  }
  c.save();
  c.clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(20, 40, 280, 380), 30, 30), true);
  gfx::Paint layer;
  layer.setBlendMode(gfx::BlendMode::kMultiply);
  layer.setAlphaf(0.8f);
  c.saveLayer(nullptr, &layer);
  gfx::Paint fill;
  fill.setAntiAlias(true);
  fill.setColor(0xffffd0a0);
  c.drawRect(gfx::Rect::makeLTRB(0, 100, 300, 300), fill);
  fill.setColor(0x805ac8fa);
  c.drawCircle(150, 200, 110, fill);
  c.restore();
  c.restore();
}

// Bands do not depend on the thread count, and filters and blurred masks run once over what
// all bands drew: the same bytes at 1, 2, 4 and 16 threads, for plain frames, frames with
// shadows, blurred layers and mask blurs that reach across many bands, and every golden
// scene; both with the bands on as many threads as the frame's drawing is worth and with
// every band on the pool.
TEST(BandedRasterTest, ThreadCountDoesNotChangeAByte) {
  struct Case {
    std::string name;
    int width, height;
    std::function<void(gfx::Canvas&)> draw;
  };
  // Images are made per device (each keeps the handle its device gave it).
  std::vector<Case> cases = {
      {"app frame", 585, 1266,
       [](gfx::Canvas& c) { gfx::scenes::drawAppFrame(c, 585, 1266, gfx::scenes::appFrameImages()); }},
      {"effects frame", 585, 1266,
       [](gfx::Canvas& c) { gfx::scenes::drawEffectsFrame(c, 585, 1266, gfx::scenes::appFrameImages()); }},
      {"shadowed card", 390, 844, [](gfx::Canvas& c) { gfx::scenes::drawShadowedCard(c, 390, 844); }},
      {"blurred screen", 300, 400, [](gfx::Canvas& c) { gfx::scenes::drawBlurredScreen(c, 300, 400, 150); }},
      {"program-shaded draws", 300, 400, drawProgramShaded},
      {"draws in lanes", 300, 400, drawLaneKinds},
  };
  for (const auto& scene : gfx::scenes::goldenScenes())
    cases.push_back({scene.name, scene.width, scene.height, [&scene](gfx::Canvas& c) { scene.draw(c); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> one = render(1, c.width, c.height, c.draw);
    for (int threads : {2, 4, 16})
      for (bool spread : {false, true})
        EXPECT_TRUE(render(threads, c.width, c.height, c.draw, spread) == one)
            << threads << (spread ? " threads, every band on the pool" : " threads");
    // And the frame is not blank.
    size_t distinct = 0;
    for (size_t i = 4; i < one.size(); i += 4) distinct += std::memcmp(&one[i], &one[i - 4], 4) != 0;
    EXPECT_GT(distinct, size_t(c.width));
  }
}

// A program's colours shaded for all bands are kept in a store between frames and draws: a
// later, smaller draw elsewhere reads only what it shaded itself. Frames after a large
// program-shaded one on a spread pool are the bytes of the same frames on one thread.
TEST(BandedRasterTest, ProgramColoursKeptBetweenFramesAreTheNextDrawsOwn) {
  constexpr int kWidth = 300, kHeight = 400;
  auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  ASSERT_TRUE(effect);
  const auto smaller = [&](gfx::Canvas& c, float left, float cell) {
    c.clear(0xff102030);
    const float tint[5] = {cell, 0.2f, 0.7f, 0.9f, 1};
    std::vector<uint8_t> uniforms(sizeof tint);
    std::memcpy(uniforms.data(), tint, sizeof tint);
    auto ramp = gfx::GradientShader::makeLinear({0, 0}, {0, 400}, {{1, 0.3f, 0.2f, 1}, {0.1f, 0.4f, 1, 1}}, {},
                                                gfx::TileMode::kClamp);
    gfx::Paint paint;
    paint.setAntiAlias(true);
    paint.setShader(effect->makeShader(uniforms, {ramp}, nullptr, nullptr));
    c.drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(left, 150.5f, 120, 130), 24, 24), paint);
  };
  const std::vector<std::function<void(gfx::Canvas&)>> frames = {
      drawProgramShaded,
      [&](gfx::Canvas& c) { smaller(c, 150.25f, 5); },
      [&](gfx::Canvas& c) { smaller(c, 20.75f, 9); },
  };
  const auto run = [&](int threads) {
    RasterDevice device(threads);
    device.executor().setPixelsPerThread(1);
    const uint32_t surface = device.createSurface(kWidth, kHeight, PixelFormat::kBGRA8888);
    testing::DeviceSink sink(device, surface);
    std::vector<std::vector<uint8_t>> shown;
    for (const auto& frame : frames) {
      gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
      frame(canvas);
      EXPECT_TRUE(canvas.flush());
      const Surface* s = device.surface(surface);
      shown.emplace_back(s->pixels(), s->pixels() + s->rowBytes() * s->height());
    }
    return shown;
  };
  const std::vector<std::vector<uint8_t>> one = run(1), pool = run(16);
  ASSERT_EQ(one.size(), pool.size());
  for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(one[i] == pool[i]) << "frame " << i;
  EXPECT_FALSE(one[1] == one[2]);
}

// What the executor reckons a frame drawn by draw on a surface of width × height is worth.
FrameWork frameWork(int width, int height, const std::function<void(gfx::Canvas&)>& draw) {
  testing::CommandCapture sink;
  gfx::RasterCanvas canvas(width, height, &sink);
  draw(canvas);
  EXPECT_TRUE(canvas.flush());
  DecodedBuffer buffer;
  std::string error;
  EXPECT_TRUE(decodeCommandBuffer(sink.bytes.data(), sink.bytes.size(), ImageLookup{}, &buffer, &error)) << error;
  return frameWorkOf(buffer, gfx::IRect::makeWH(width, height));
}

// What a frame is worth to the pool follows what its draws cost. A small blurred draw, a
// small blurred mask and a small blurred layer under a surface-wide clip are worth their shape
// grown by the blur's reach, not the clip, and stay far below a plain full-surface fill; a
// blur costs several times drawing the pixels it covers, and a layer blurred over the whole
// surface (its content, its filter, its composite) far more than that fill. A backdrop costs
// what it filters.
TEST(BandedRasterTest, FrameWorkFollowsWhatDrawsCost) {
  constexpr int kSize = 1000;
  auto workOf = [](const std::function<void(gfx::Canvas&)>& draw) { return frameWork(kSize, kSize, draw); };
  auto filterCost = [](const FrameWork& work) {
    int64_t sum = 0;
    for (int64_t pixels : work.filterPixels) sum += pixels;
    return sum;
  };
  const gfx::Rect box = gfx::Rect::makeXYWH(100, 100, 20, 20);
  gfx::Paint plain;
  plain.setColor(0xff336699);
  gfx::Paint blurred = plain;
  blurred.setImageFilter(gfx::ImageFilters::blur(4, 4, gfx::TileMode::kDecal));
  gfx::Paint masked = plain;
  masked.setMaskFilter(gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 4));
  const gfx::Rect surface = gfx::Rect::makeWH(kSize, kSize);

  const FrameWork fill = workOf([&](gfx::Canvas& c) { c.drawRect(surface, plain); });
  const FrameWork box1 = workOf([&](gfx::Canvas& c) { c.drawRect(box, plain); });
  EXPECT_EQ(fill.pixels, int64_t(kSize) * kSize);
  EXPECT_GE(box1.pixels, 400);  // its bounds and the anti-aliased edge's margin
  EXPECT_LE(box1.pixels, 800);
  EXPECT_EQ(filterCost(fill) + filterCost(box1), 0);
  // A blur's reach is ceil(3σ) = 12 pixels; a mask's two more; both beyond the edge's margin.
  const int64_t reach = 48 * 48, maskReach = 52 * 52;
  struct Small {
    const char* name;
    std::function<void(gfx::Canvas&)> draw;
    int64_t area;
  } small[] = {
      {"blurred draw", [&](gfx::Canvas& c) { c.drawRect(box, blurred); }, reach},
      {"blurred mask", [&](gfx::Canvas& c) { c.drawRect(box, masked); }, maskReach},
      {"blurred layer",
       [&](gfx::Canvas& c) {
         c.saveLayer(&box, &blurred);
         c.drawRect(box, plain);
         c.restore();
       },
       800},  // drawn into the layer and composited
  };
  for (const Small& s : small) {
    SCOPED_TRACE(s.name);
    const FrameWork work = workOf(s.draw);
    EXPECT_LE(work.pixels, 2 * s.area);
    EXPECT_GE(filterCost(work), 2 * s.area);
    EXPECT_LT(work.pixels + filterCost(work), fill.pixels / 20);
  }
  const FrameWork screen = workOf([&](gfx::Canvas& c) {
    c.saveLayer(&surface, &blurred);
    c.drawRect(surface, plain);
    c.restore();
  });
  EXPECT_GE(filterCost(screen), 5 * fill.pixels);
  EXPECT_EQ(screen.pixels, 2 * fill.pixels);  // drawn into the layer, then composited
  const auto frost = gfx::ImageFilters::blur(6, 6, gfx::TileMode::kClamp);
  const FrameWork backdrop = workOf([&](gfx::Canvas& c) {
    gfx::SaveLayerRec rec;
    rec.bounds = &box;
    rec.backdrop = frost.get();
    c.saveLayer(rec);
    c.restore();
  });
  // The layer's 400 pixels grown by the reach of 18 each side, filtered.
  EXPECT_GE(filterCost(backdrop), 2 * 56 * 56);
  EXPECT_LT(filterCost(backdrop), fill.pixels / 20);
  // A program shades each pixel it covers by running its kernel: a quarter of the surface
  // shaded by one is worth more than the whole surface filled plainly, so the pool spreads
  // it over the bands beneath it.
  auto program = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard);
  ASSERT_TRUE(program.effect) << program.error;
  std::vector<uint8_t> uniforms(program.effect->uniformSize(), 0);
  gfx::Paint shaded;
  shaded.setShader(
      program.effect->makeShader(uniforms, {gfx::ColorShader::make(gfx::Color4f{1, 0, 0, 1})}, nullptr, nullptr));
  ASSERT_TRUE(shaded.shader());
  const gfx::Rect quarter = gfx::Rect::makeWH(kSize / 2, kSize / 2);
  const FrameWork plainQuarter = workOf([&](gfx::Canvas& c) { c.drawRect(quarter, plain); });
  const FrameWork shadedQuarter = workOf([&](gfx::Canvas& c) { c.drawRect(quarter, shaded); });
  EXPECT_LT(plainQuarter.pixels, fill.pixels / 3);  // its quarter and the edge's margin
  EXPECT_GT(shadedQuarter.pixels, 2 * fill.pixels);
}

// Draws under a later fill that hides the whole surface leave no trace and are not drawn:
// the frame is the one drawn without them, the state they leave (a matrix, a save) still
// holding after the fill, and they are not reckoned as work. Under fills that leave some
// pixel to see (translucent, an edge half covered, one column short, under a rounded clip,
// inside a translucent layer) they show.
TEST(BandedRasterTest, DrawsUnderAWholeSurfaceFillLeaveNoTrace) {
  constexpr int kWidth = 64, kHeight = 48;
  gfx::Paint red, green, opaque, half;
  red.setColor(0xffff0000);
  green.setColor(0xff00aa00);
  opaque.setColor(0xff2040ff);
  half.setColor(0x802040ff);
  gfx::Paint smooth = opaque;
  smooth.setAntiAlias(true);
  gfx::Paint blurred = red;
  blurred.setImageFilter(gfx::ImageFilters::blur(3, 3, gfx::TileMode::kDecal));
  const gfx::Rect surface = gfx::Rect::makeWH(kWidth, kHeight);
  // The frame: the early draws (or only the state they set), the fill, then a draw placed by
  // the early matrix.
  auto frame = [&](bool early, const std::function<void(gfx::Canvas&)>& fill) {
    return [=, &red, &blurred, &green](gfx::Canvas& c) {
      c.save();
      c.translate(5, 3);
      if (early) {
        c.drawRect(gfx::Rect::makeXYWH(-10, -10, 200, 200), red);
        c.drawCircle(20, 20, 10, blurred);
        c.saveLayer(nullptr, nullptr);
        c.drawRect(gfx::Rect::makeXYWH(0, 0, 30, 30), green);
        c.restore();
      }
      fill(c);
      c.drawRect(gfx::Rect::makeXYWH(10, 10, 12, 12), green);
      c.restore();
    };
  };
  struct Case {
    const char* name;
    bool hides;
    std::function<void(gfx::Canvas&)> fill;
  } cases[] = {
      {"paint", true, [&](gfx::Canvas& c) { c.drawPaint(opaque); }},
      {"rect under the matrix", true,
       [&](gfx::Canvas& c) { c.drawRect(gfx::Rect::makeXYWH(-5, -3, kWidth, kHeight), opaque); }},
      {"rect past the edges, anti-aliased", true,
       [&](gfx::Canvas& c) { c.drawRect(gfx::Rect::makeXYWH(-5.5f, -3.5f, kWidth + 1, kHeight + 1), smooth); }},
      {"translucent paint", false, [&](gfx::Canvas& c) { c.drawPaint(half); }},
      {"edge half covered", false,
       [&](gfx::Canvas& c) { c.drawRect(gfx::Rect::makeXYWH(-4.5f, -3, kWidth, kHeight), smooth); }},
      {"a column short", false,
       [&](gfx::Canvas& c) { c.drawRect(gfx::Rect::makeXYWH(-5, -3, kWidth - 1, kHeight), opaque); }},
      {"rounded clip", false,
       [&](gfx::Canvas& c) {
         c.save();
         c.clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(-5, -3, kWidth, kHeight), 8, 8), true);
         c.drawPaint(opaque);
         c.restore();
       }},
      {"translucent layer", false,
       [&](gfx::Canvas& c) {
         gfx::Paint alpha;
         alpha.setAlphaf(0.5f);
         c.saveLayer(&surface, &alpha);
         c.drawPaint(opaque);
         c.restore();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> with = render(4, kWidth, kHeight, frame(true, c.fill));
    const std::vector<uint8_t> without = render(4, kWidth, kHeight, frame(false, c.fill));
    EXPECT_EQ(with == without, c.hides);
    const int64_t workWith = frameWork(kWidth, kHeight, frame(true, c.fill)).pixels;
    const int64_t workWithout = frameWork(kWidth, kHeight, frame(false, c.fill)).pixels;
    if (c.hides) EXPECT_EQ(workWith, workWithout);
    else EXPECT_GT(workWith, workWithout);
  }
}

// A mesh drawn source-over onto 8888 is walked as row spans; drawn with source mode it still
// goes through a coverage mask per triangle from the rasteriser. With opaque colours the two
// modes give the same pixel wherever a triangle covers it, so the spans must cover exactly
// the rasteriser's pixels: shared edges neither doubled nor left open, centres exactly on
// edges and corners, slivers, triangles reaching off the surface, under a rounded clip (partial
// coverage) and a matrix.
TEST(BandedRasterTest, MeshSpansTakeTheRasterisersPixels) {
  std::vector<gfx::Point> positions;
  std::vector<gfx::Color> colors;
  std::vector<uint16_t> indices;
  // A grid of triangles whose corners sit on pixel corners, pixel centres and between.
  const float xs[] = {-7.5f, 3, 10.5f, 17.25f, 30.5f, 41, 66.75f, 90.5f, 130};
  const float ys[] = {-4, 2.5f, 9.5f, 14, 25.75f, 33.5f, 50, 71.5f, 96.25f, 140};
  const int cols = int(std::size(xs)), rows = int(std::size(ys));
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      positions.push_back({xs[i] + (j % 3) * 0.5f, ys[j] + (i % 2) * 0.25f});
      colors.push_back(0xff000000u | uint32_t((i * 37) & 255) << 16 | uint32_t((j * 23) & 255) << 8 |
                       uint32_t(((i + j) * 51) & 255));
    }
  for (int j = 0; j + 1 < rows; ++j)
    for (int i = 0; i + 1 < cols; ++i) {
      const uint16_t a = uint16_t(j * cols + i), b = uint16_t(a + 1), c = uint16_t(a + cols), d = uint16_t(c + 1);
      if ((i + j) % 2) indices.insert(indices.end(), {a, b, d, a, d, c});
      else indices.insert(indices.end(), {a, b, c, b, d, c});
    }
  // Slivers: one pixel wide and a long thin fan from one corner.
  const uint16_t base = uint16_t(positions.size());
  for (gfx::Point p : {gfx::Point{20.5f, 100}, {21.5f, 100}, {20.5f, 139}, {100, 20}, {125, 22}, {125, 24.5f}}) {
    positions.push_back(p);
    colors.push_back(0xff3366ccu);
  }
  indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 3), uint16_t(base + 4),
                                 uint16_t(base + 5)});
  const auto mesh = gfx::Vertices::make(gfx::Vertices::Mode::kTriangles, positions, {}, colors, indices);
  ASSERT_TRUE(mesh);
  auto draw = [&](gfx::BlendMode mode) {
    return [&, mode](gfx::Canvas& c) {
      c.clear(0xff808080u);
      gfx::Paint paint;
      paint.setBlendMode(mode);
      for (int pass = 0; pass < 2; ++pass) {
        c.save();
        if (pass == 1) {
          c.translate(0, 150);
          c.clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeXYWH(6, 4, 100, 120), 30, 30), gfx::ClipOp::kIntersect,
                      true);
          c.scale(1.25f, 0.875f);
        }
        c.drawVertices(mesh.get(), gfx::BlendMode::kModulate, paint);
        c.restore();
      }
    };
  };
  EXPECT_TRUE(render(4, 120, 300, draw(gfx::BlendMode::kSrcOver)) == render(4, 120, 300, draw(gfx::BlendMode::kSrc)));
}

// w = 1 + x/100: everything left of x = -100 lies behind the eye. Divided unclipped it
// would reappear mirrored on the right (around device x 350…400).
TEST(PerspectiveTest, GeometryBehindTheEyeIsNotDrawn) {
  for (bool stroke : {false, true}) {
    SCOPED_TRACE(stroke ? "stroke" : "fill");
    RasterDevice device(1);
    uint32_t surface = device.createSurface(400, 200, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(400, 200, &sink);
    canvas.clear(0xffffffff);
    canvas.translate(200, 100);
    canvas.concat(gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.01f, 0, 1));
    gfx::Paint p;
    p.setColor(0xff000000);
    p.setAntiAlias(true);
    if (stroke) {
      p.setStyle(gfx::PaintStyle::kStroke);
      p.setStrokeWidth(20);
    }
    canvas.drawRect(gfx::Rect::makeLTRB(-300, 0, 100, 50), p);
    ASSERT_TRUE(canvas.flush());
    const Surface* s = device.surface(surface);
    auto pixel = [&](int x, int y) { return s->row(y)[x * 4]; };
    // Inside, in front of the eye; and just left of the near edge at device x 250.
    if (!stroke) {
      EXPECT_EQ(pixel(150, 110), 0);
    }
    EXPECT_EQ(pixel(248, 110), 0);
    for (int x = 300; x < 400; x += 5)
      for (int y = 60; y < 100; y += 5) EXPECT_EQ(pixel(x, y), 255) << x << "," << y;
  }
}

}  // namespace
}  // namespace tarvo::raster

// Leaf content through node paint and the walk into the native rasteriser, against a golden
// that was looked at: one small image leaf magnified with nearest, linear and automatic
// (cubic) sampling, a picture leaf, and the same picture tinted by a gradient ink.
#include "scene/paint/leaf_content.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <iterator>

#include "device_paint_fixture.h"
#include "engine_paragraphs.h"
#include "gfx/path.h"
#include "gfx/picture_recorder.h"
#include "gfx/shaders.h"
#include "glass/effect_library.h"

namespace tarvo::render::scene {
namespace {

// The walk hands every node to the painter with leaf content.
struct LeafWalkServices final : public WalkServices {
  gfx::Canvas* target = nullptr;
  NodePainter* painter = nullptr;
  testing::StandInParts* parts = nullptr;
  gfx::Canvas* canvas(std::int32_t) override { return target; }
  bool nodeBounded(const WalkState&, std::int32_t) override { return false; }
  void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double ox, double oy,
                 double cox, double coy, double stamp) override {
    painter->paint(state, slot, cull, kind, ox, oy, cox, coy, stamp);
  }
  std::uintptr_t stackPointer() override { return 4000000; }
};

class LeafPaintParts final : public NodePaintServices {
 public:
  LeafContent* content = nullptr;
  std::optional<gfx::Rect> extentRect(const WalkState&, std::int32_t, const NodePaintRect&) override {
    return std::nullopt;
  }
  bool nodeBounded(const WalkState&, std::int32_t) override { return false; }
  void leafContent(WalkState& state, std::int32_t slot, std::int32_t kind, const NodePaintRect& rect, double alpha,
                   const LeafPlacement& place) override {
    content->paint(state, slot, kind, rect, alpha, place);
  }
  bool foldablePicture(const WalkState& state, std::int32_t slot) override {
    return content->foldablePicture(state, slot);
  }
};

class GradientInk final : public LeafContentServices {
 public:
  gfx::Ref<gfx::Shader> inkShader(double, double, double) override {
    return gfx::GradientShader::makeLinear({230, 110}, {300, 180}, {{0.1f, 0.4f, 1, 1}, {1, 0.2f, 0.6f, 1}}, {},
                                           gfx::TileMode::kClamp);
  }
};

class NoLeafServices final : public LeafServices {
 public:
  void retainedChanged(std::int32_t) override {}
};

// An 8 x 8 image: a two-colour checkerboard of 2 x 2 cells with a diagonal line.
gfx::Ref<gfx::Image> smallImage() {
  std::vector<std::uint8_t> pixels(8 * 8 * 4);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint8_t* p = &pixels[std::size_t(y * 8 + x) * 4];
      const bool dark = ((x / 2) + (y / 2)) % 2 == 0;
      p[0] = dark ? 30 : 240, p[1] = dark ? 60 : 200, p[2] = dark ? 120 : 60, p[3] = 255;
      if (x == y) p[0] = 220, p[1] = 20, p[2] = 20;
    }
  }
  return gfx::Image::makeFromRGBA(8, 8, std::move(pixels));
}

gfx::Ref<gfx::Picture> shapes() {
  gfx::PictureRecorder recorder;
  gfx::Canvas* canvas = recorder.beginRecording(gfx::Rect::makeWH(70, 70));
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setColor(gfx::Color4f{0.95f, 0.55f, 0.1f, 1});
  gfx::Path circle;
  circle.addCircle(26, 26, 22);
  canvas->drawPath(circle, paint);
  paint.setColor(gfx::Color4f{0.2f, 0.3f, 0.8f, 1});
  canvas->drawRect(gfx::Rect::makeXYWH(30, 34, 36, 30), paint);
  return recorder.finishRecordingAsPicture();
}

class LeafPixels : public DevicePaintFixture<LeafWalkServices> {
 protected:
  LeafPixels() {
    services.painter = &leafPainter;
    leafParts.content = &content;
  }
  LeafPaintParts leafParts;
  GradientInk ink;
  SceneLeaves leaves;
  NoLeafServices noLeafServices;
  LeafContent content{{context, walk, leaves, ink, nullptr, nullptr}};
  NodePainter leafPainter{{context, walk, boxPainting, leafParts, nullptr, nullptr, &shadows}};
};

TEST_F(LeafPixels, ImagesAtThreeSamplingsAPictureAndAnInkedPicture) {
  node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
  canvas.clear(0xffffffff);

  // The same 8 x 8 image in 80 x 80 boxes: nearest, linear, automatic (cubic when magnified).
  ImageLeafValues values;
  values.srcRight = values.srcBottom = 8;
  values.drawWidth = values.drawHeight = 80;
  for (std::int32_t mode = 0; mode < 3; ++mode) {
    const std::int32_t slot = 1 + mode;
    node(slot, 0, 16 + 100 * mode, 10, 80, 80, {0, 0, 0, 0}, mode == 2 ? 12 : 0);
    fixture.node(slot).kind = 7;
    values.samplingMode = mode == 0 ? 2 : mode == 1 ? 1 : 0;
    leaves.setImage(scene, noLeafServices, slot, smallImage(), values);
  }

  // A picture leaf, and the same picture (time-stamped, so its ink is bounded) under an ink.
  node(4, 0, 60, 115, 70, 70, {0, 0, 0, 0});
  fixture.node(4).kind = 8;
  leaves.setPicture(scene, noLeafServices, 4, shapes(), -1, 0);
  node(5, 0, 230, 115, 70, 70, {0, 0, 0, 0});
  fixture.node(5).kind = 8;
  leaves.setPicture(scene, noLeafServices, 5, shapes(), 0, 0);
  leaves.setInk(noLeafServices, 5, 0, 1);

  PaintWalkParameters p;
  p.canvas = 1;
  p.node = 0;
  p.scale = 1;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.flags = 0x2;
  walk.run(p);
  EXPECT_TRUE(imports.leafRequests.empty());
  EXPECT_EQ(globals.paintedImages.words(), (std::vector<std::int32_t>{3, 1, 2, 3}));
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), "leaf_content");
}

// Ink over a red rectangle at half opacity and a bitmap whose second texel has alpha 0.4, in
// the two ink modes and without ink. With bounds the picture is drawn into a layer that the
// ink fills source-in: both take the ink where they are, at their alpha. Without bounds the
// ink canvas rewrites each draw: the rectangle's plain colour becomes the ink at half opacity
// (the same pixels), while the bitmap keeps its alpha and takes, through the adaptive ink
// filter, the ink's colour at the ink's own origin (blue, whatever its place).
TEST_F(LeafPixels, InkBoundsModeAndInkCanvasModeOnARedRectAndABitmap) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* recording = recorder.beginRecording(gfx::Rect::makeWH(100, 30));
  recording->drawRect(gfx::Rect::makeWH(30, 30), gfx::Paint(gfx::Color4f{1, 0, 0, 0.5f}));
  const std::uint8_t a = 102;
  auto bitmap = gfx::Image::makeFromRGBA(2, 1, {0, 255, 0, 255, 0, a, 0, a});
  recording->drawImageRect(bitmap.get(), gfx::Rect::makeXYWH(40, 0, 60, 30), gfx::SamplingOptions::nearest());
  const gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
  // Blue at x = 0 to yellow at x = 100.
  const gfx::Ref<gfx::Shader> ink =
      gfx::GradientShader::makeLinear({0, 0}, {100, 0}, {{0, 0, 1, 1}, {1, 1, 0, 1}}, {}, gfx::TileMode::kClamp);
  glass::RegistryCompiler compiler;
  glass::EffectLibrary library(compiler);
  const gfx::Ref<gfx::ColorFilter> filter = library.adaptiveInkColorFilter(ink);
  ASSERT_TRUE(filter);

  canvas.clear(0);
  const gfx::Rect bounds = gfx::Rect::makeWH(100, 30);
  for (int mode = 0; mode < 3; ++mode) {
    canvas.save();
    canvas.translate(0, 40.f * mode);
    inkDrawPicture(&canvas, picture.get(), mode == 2 ? nullptr : ink, mode == 0, bounds, mode == 1 ? filter : nullptr);
    canvas.restore();
  }
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);

  const raster::Surface& pixels = *device.surface(surface);
  const auto expectPixel = [&](int x, int y, gfx::Color4f want) {
    const std::uint8_t* p = pixels.row(y) + x * 4;
    SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
    EXPECT_NEAR(p[0], want.r * want.a * 255, 2);
    EXPECT_NEAR(p[1], want.g * want.a * 255, 2);
    EXPECT_NEAR(p[2], want.b * want.a * 255, 2);
    EXPECT_NEAR(p[3], want.a * 255, 2);
  };
  const auto inkAt = [](float x, float alpha) {
    const float t = x / 100;
    return gfx::Color4f{t, t, 1 - t, alpha};
  };
  const float secondAlpha = a / 255.f;
  // Bounds mode: the ink's own colours everywhere, at each draw's alpha.
  expectPixel(15, 15, inkAt(15.5f, 0.5f));
  expectPixel(55, 15, inkAt(55.5f, 1));
  expectPixel(85, 15, inkAt(85.5f, secondAlpha));
  // Ink canvas mode: the rectangle as above; the bitmap in the ink's colour at its origin.
  expectPixel(15, 55, inkAt(15.5f, 0.5f));
  expectPixel(55, 55, inkAt(0, 1));
  expectPixel(85, 55, inkAt(0, secondAlpha));
  // No ink: red and green.
  expectPixel(15, 95, {1, 0, 0, 0.5f});
  expectPixel(85, 95, {0, 1, 0, secondAlpha});
}

// Image leaves with negative, NaN, infinite and huge sizes, offsets and source rectangles reach
// the rasteriser without harm: the frame flushes and what cannot be drawn is not.
TEST_F(LeafPixels, BrokenImageGeometryDrawsNothingHarmful) {
  node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
  canvas.clear(0xffffffff);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double inset, offset, draw;
    float src;
    std::int32_t tile;
  };
  const Case cases[] = {{0, 0, -40, 8, 0},    {nan, 0, 40, 8, 0},  {0, nan, 40, 8, 0}, {0, 0, nan, 8, 0},
                        {0, 0, inf, 8, 0},    {0, 1e30, 40, 8, 0}, {0, 0, 1e30, 8, 0}, {0, 0, 40, -8, 0},
                        {0, 0, 40, 1e30f, 0}, {0, 0, -40, 8, 1},   {0, 0, nan, 8, 1},  {0, 0, 1e-30, 8, 1},
                        {-1e9, 0, 40, 8, 0}};
  std::int32_t slot = 1;
  for (const Case& c : cases) {
    node(slot, 0, 10 + 20 * (slot % 12), 10, 18, 18, {0, 0, 0, 0});
    fixture.node(slot).kind = 7;
    ImageLeafValues values;
    values.insetLeft = values.insetTop = c.inset;
    values.xOffset = values.yOffset = c.offset;
    values.drawWidth = values.drawHeight = c.draw;
    values.srcRight = values.srcBottom = c.src;
    values.tile = c.tile;
    leaves.setImage(scene, noLeafServices, slot, smallImage(), values);
    ++slot;
  }
  PaintWalkParameters p;
  p.canvas = 1;
  p.node = 0;
  p.scale = 1;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.flags = 0x2;
  walk.run(p);
  EXPECT_TRUE(canvas.flush());
}

// Text leaves at device scale 3 drawn through the paragraph engine: labels with the paragraph
// grid switches off (top row) and on (middle row, at fractional positions), a label drawn from
// its raster backing, and a clipped label with an attachment placed after it.
class TextLeafPixels : public DevicePaintFixture<LeafWalkServices> {
 protected:
  TextLeafPixels() {
    services.painter = &leafPainter;
    leafParts.content = &content;
    fonts->setUseSystemFonts(false);
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fonts->registerTypeface(std::move(bytes), "DejaVu Sans"));
  }
  // A label node of kind 6 whose leaf holds a centred paragraph of the text.
  void label(std::int32_t slot, double x, double y, const char16_t* words, bool grid, std::int32_t flags,
             double width = 50, std::int32_t attachments = 0, double layoutWidth = 50) {
    node(slot, 0, x, y, width, 18, {0, 0, 0, 0});
    fixture.node(slot).kind = 6;
    text::ParagraphStyle style;
    style.textStyle.fontFamilies = {"DejaVu Sans"};
    style.textStyle.fontSize = 11;
    style.textStyle.color = {0.1f, 0.12f, 0.2f, 1};
    style.textAlign = text::TextAlign::Center;
    if (grid) {
      style.coreTextGlyphs = true;
      style.advanceRoundingScale = 1;
    }
    text::ParagraphBuilder builder(style, fonts);
    builder.addText(std::u16string(words));
    auto paragraph = builder.build();
    paragraph->layout(static_cast<float>(layoutWidth));
    const std::uint32_t handle = 100 + static_cast<std::uint32_t>(slot);
    paragraphs.add(handle, std::move(paragraph));
    media::TextLeafValues v;
    v.paragraph = handle;
    v.rasterScale = 3;
    v.textY = 2;
    v.boxWidth = width;
    v.boxHeight = 18;
    std::int32_t* list = text.setText(scene, textServices, slot, flags, attachments, v);
    if (attachments > 0) attached = list;
  }

  LeafPaintParts leafParts;
  LeafContentServices leafServices;
  SceneLeaves leaves;
  std::shared_ptr<text::FontCollection> fonts = std::make_shared<text::FontCollection>();
  testing::EngineParagraphs paragraphs;
  testing::EngineTextLeafServices textServices{paragraphs};
  media::TextLeafStore text;
  std::int32_t* attached = nullptr;
  LeafContent content{{context, walk, leaves, leafServices, &text, &paragraphs}};
  NodePainter leafPainter{{context, walk, boxPainting, leafParts, nullptr, nullptr, &shadows}};
};

TEST_F(TextLeafPixels, LabelsAtScaleThreeWithTheGridSwitchesOffAndOn) {
  node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
  canvas.clear(0xffffffff);
  label(1, 2, 2, u"Photos", false, 0);
  label(2, 54.3, 2.4, u"Camera", false, 0);
  label(3, 2.35, 23.2, u"Photos", true, 0);
  label(4, 54.3, 23.4, u"Camera", true, 0);
  label(5, 2, 44, u"Settings", false, media::text_flag::kRaster);
  // Clipped to 30 of its 50 points, with a small box placed after it by the text flow.
  label(6, 54, 44, u"Weather", false, media::text_flag::kClip, 30, 1);
  node(7, 6, 32, 5, 8, 8, {0.9f, 0.3f, 0.1f, 1}, 2);
  fixture.node(7).flags |= tree_flag::kPaintedElsewhere;
  ASSERT_NE(attached, nullptr);
  attached[0] = 7;
  ASSERT_TRUE(text.leaf(5).raster);

  canvas.scale(3, 3);
  PaintWalkParameters p;
  p.canvas = 1;
  p.node = 0;
  p.scale = 3;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.flags = 0x2 | 0x2000;
  walk.run(p);
  EXPECT_TRUE(imports.leafRequests.empty());
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), "text_leaves_scale3");
}

}  // namespace
}  // namespace tarvo::render::scene

// Leaf content through node paint and the walk onto the op-log canvas: the sampling an image
// leaf is drawn with, the painted-image list, stale leaves asked for again, picture alpha and
// folding, ink scopes and text leaves with their inspection labels and attachments.
#include "scene/paint/leaf_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/color_filters.h"
#include "gfx/op_log_canvas.h"
#include "gfx/shaders.h"
#include "gfx/picture_recorder.h"
#include "layout/box/tests/box_fakes.h"
#include "layout/leaf_shadows.h"
#include "scene/paint/node_paint.h"
#include "recording_imports.h"
#include "scene_fixture.h"
#include "walk_world.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
namespace pf = node_paint_flag;

// Node paint's parts with the real leaf content; nodes are unbounded and have no extents.
class LeafParts final : public NodePaintServices {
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

class PainterServices final : public WalkServices {
 public:
  gfx::Canvas* target = nullptr;
  NodePainter* painter = nullptr;
  gfx::Canvas* canvas(std::int32_t) override { return target; }
  bool nodeBounded(const WalkState&, std::int32_t) override { return false; }
  void paintNode(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double ox, double oy,
                 double cox, double coy, double stamp) override {
    painter->paint(state, slot, cull, kind, ox, oy, cox, coy, stamp);
  }
  std::uintptr_t stackPointer() override { return 4000000; }
};

// Ink shaders by key (recording where they were centred) and inspection reports.
class TestLeafServices final : public LeafContentServices {
 public:
  std::map<double, gfx::Ref<gfx::Shader>> inks;
  std::vector<std::pair<double, double>> centres;
  bool inspecting = false;
  std::vector<std::string> reports;
  gfx::Ref<gfx::Shader> inkShader(double key, double cx, double cy) override {
    const auto found = inks.find(key);
    if (found == inks.end()) return nullptr;
    centres.emplace_back(cx, cy);
    return found->second;
  }
  bool inspectionWants(const gfx::Canvas*, std::int32_t) override { return inspecting; }
  void inspect(const gfx::Canvas*, std::int32_t slot, const char* label, std::uint32_t identity,
               const gfx::Rect& r) override {
    reports.push_back(std::to_string(slot) + " " + label + " " + (identity != 0 ? "id" : "0") + " " + gfx::describe(r));
  }
};

// A paragraph that draws one rectangle of its size where it is painted.
class BoxParagraphs final : public TextParagraphs {
 public:
  std::vector<std::string> paints;
  void paint(gfx::Canvas& canvas, std::uint32_t paragraph, double x, double y, double scale) override {
    paints.push_back(std::to_string(paragraph) + " at " + std::to_string(int(x)) + "," + std::to_string(int(y)) +
                     " scale " + std::to_string(int(scale)));
    gfx::Paint paint;
    canvas.drawRect(gfx::Rect::makeXYWH(float(x), float(y), 20, 10), paint);
  }
  gfx::Rect visualBounds(std::uint32_t) override { return gfx::Rect::makeLTRB(0, -8, 20, 3); }
  std::optional<gfx::Rect> glyphInk(std::uint32_t) override { return gfx::Rect::makeLTRB(1, -7, 19, 2); }
};

gfx::Ref<gfx::Image> testImage(int width, int height) {
  return gfx::Image::makeFromRGBA(width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255));
}

gfx::Ref<gfx::Picture> circlePicture() {
  gfx::PictureRecorder recorder;
  gfx::Canvas* canvas = recorder.beginRecording(gfx::Rect::makeWH(40, 30));
  gfx::Path path;
  path.addCircle(10, 10, 6);
  gfx::Paint paint;
  paint.setColor(gfx::Color4f{1, 0, 0, 1});
  canvas->drawPath(path, paint);
  return recorder.finishRecordingAsPicture();
}

class NoLeafServices final : public LeafServices {
 public:
  void retainedChanged(std::int32_t) override {}
};

class LeafContentTest : public ::testing::Test, protected testing::WalkWorld<PainterServices> {
 protected:
  LeafContentTest() : WalkWorld(8) {
    services.target = &canvas;
    services.painter = &painter;
    parts.content = &content;
    fixture.add(0, -1, 0, 0, 200, 200);
    fixture.add(1, 0, 10, 20, 60, 40);
    for (std::int32_t slot = 0; slot < 6; ++slot) {
      fixture.geometry(slot)[g::kFillSmoothing] = -1;
      fixture.geometry(slot)[g::kBorderSmoothing] = -1;
    }
  }
  std::int32_t run(std::int32_t flags = 0x2, double contentTime = 0) {
    PaintWalkParameters p;
    p.canvas = 1;
    p.node = 0;
    p.scale = 1;
    p.pixelWidth = p.pixelHeight = 200;
    p.flags = flags;
    p.contentTime = contentTime;
    return walk.run(p);
  }
  std::string linesWith(const std::string& op) const {
    std::string out;
    for (const std::string& line : canvas.lines()) {
      if (line.rfind(op, 0) == 0) out += line.substr(0, line.find(" | m=")) + "\n";
    }
    return out;
  }
  std::string names() const {
    std::string out;
    for (const std::string& line : canvas.lines()) out += (out.empty() ? "" : " ") + line.substr(0, line.find(' '));
    return out;
  }
  void setImage(std::int32_t slot, gfx::Ref<gfx::Image> image, const ImageLeafValues& values) {
    leaves.setImage(scene, noLeafServices, slot, std::move(image), values);
  }

  box::testing::FakeServices boxServices;
  box::BoxPainting boxPainting{boxServices};
  LeafParts parts;
  NoLeafServices noLeafServices;
  SceneLeaves leaves;
  TestLeafServices leafServices;
  media::TextLeafStore text;
  BoxParagraphs paragraphs;
  LeafContent content{{context, walk, leaves, leafServices, &text, &paragraphs}};
  NodePainter painter{{context, walk, boxPainting, parts, nullptr, nullptr, nullptr}};
  gfx::OpLogCanvas canvas{200, 200};
};

TEST(ImageLeafSampling, FollowsTheModeAndTheMipmapRule) {
  struct Case {
    const char* name;
    std::int32_t mode;
    bool walkMipmaps, leafMipmap;
    double drawWidth, drawHeight;
    gfx::SamplingOptions expected;
  };
  const gfx::SamplingOptions nearest = gfx::SamplingOptions::nearest(), linear = gfx::SamplingOptions::linear(),
                             mipmapped = gfx::SamplingOptions::linear(gfx::MipmapMode::kLinear),
                             cubic = gfx::SamplingOptions::cubic(1.f / 3, 1.f / 3);
  // The image is 100 x 50.
  const Case cases[] = {
      {"mode 2 is nearest, even when smaller", 2, true, true, 10, 5, nearest},
      {"mode 1 is linear, even when smaller", 1, true, true, 10, 5, linear},
      {"automatic, smaller, mipmaps allowed by both", 0, true, true, 10, 5, mipmapped},
      {"automatic, smaller in height only", 0, true, true, 100, 49.4, mipmapped},
      {"automatic, within half a pixel", 0, true, true, 99.5, 49.5, cubic},
      {"automatic, the walk does not allow mipmaps", 0, false, true, 10, 5, cubic},
      {"automatic, the leaf does not allow mipmaps", 0, true, false, 10, 5, cubic},
      {"automatic, larger", 0, true, true, 300, 150, cubic},
      {"another mode number is automatic", 7, true, true, 10, 5, mipmapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageLeafSampling(c.mode, c.walkMipmaps, c.leafMipmap, c.drawWidth, c.drawHeight, 100, 50), c.expected);
  }
}

TEST_F(LeafContentTest, ImageLeavesDrawInTheirBoxAndAreListedEvenWhenTheBoxIsEmpty) {
  fixture.node(1).kind = 7;
  fixture.add(2, 0, 100, 20, 40, 40);
  fixture.node(2).kind = 7;
  ImageLeafValues values;
  values.insetLeft = 5, values.insetTop = 4, values.insetRight = 5, values.insetBottom = 4;
  values.srcRight = 100, values.srcBottom = 50;
  values.xOffset = 1, values.xShift = 2, values.yOffset = 3, values.yShift = 4;
  values.drawWidth = 20, values.drawHeight = 10;
  values.mipmap = 1;
  values.alpha = 0.5f;
  setImage(1, testImage(100, 50), values);
  // Insets that leave no box: nothing is drawn, but the image counts as painted.
  values.insetLeft = values.insetRight = 20;
  setImage(2, testImage(8, 8), values);

  run(0x2 | 0x100);  // mipmaps allowed
  EXPECT_EQ(linesWith("drawImageRect"),
            "drawImageRect 100x50 [0 0 100 50] -> [18 31 38 41] linear+mip-linear fast paint{#80000000 SrcOver fill "
            "aa}\n");
  EXPECT_EQ(linesWith("clipRect"), "clipRect [15 24 65 56] intersect\n");
  EXPECT_EQ(globals.paintedImages.words(), (std::vector<std::int32_t>{2, 1, 2}));
  EXPECT_TRUE(content.paintedImagesListed());
  // Valid leaves are not asked for again.
  EXPECT_TRUE(imports.leafRequests.empty());
}

TEST_F(LeafContentTest, APaintedImageListTheScriptEmptiedHoldsOnlyTheNextWalksImages) {
  fixture.node(1).kind = 7;
  fixture.add(2, 0, 100, 20, 40, 40);
  fixture.node(2).kind = 7;
  ImageLeafValues values;
  values.srcRight = values.srcBottom = 8;
  values.drawWidth = values.drawHeight = 8;
  setImage(1, testImage(8, 8), values);
  setImage(2, testImage(8, 8), values);
  // Frame after frame the script reads the list and sets its count back to 0: the list never
  // holds more than one walk's entries, and the entries it holds are that walk's.
  for (int frame = 0; frame < 100; ++frame) {
    run(0x2);
    ASSERT_EQ(globals.paintedImages.words(), (std::vector<std::int32_t>{2, 1, 2})) << frame;
    globals.paintedImages.data()[0] = 0;
  }
  fixture.node(1).kind = 0;
  run(0x2);
  EXPECT_EQ(globals.paintedImages.words(), (std::vector<std::int32_t>{1, 2}));
  // A count the script set beyond the entries there are, or below zero, is taken as far as it
  // can be.
  globals.paintedImages.data()[0] = 9;
  run(0x2);
  EXPECT_EQ(globals.paintedImages.words(), (std::vector<std::int32_t>{2, 2, 2}));
  globals.paintedImages.data()[0] = -4;
  run(0x2);
  EXPECT_EQ(globals.paintedImages.words(), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(LeafContentTest, ATiledImageFillsItsBoxWithTheShader) {
  fixture.node(1).kind = 7;
  ImageLeafValues values;
  values.tile = 1;
  values.drawWidth = 20, values.drawHeight = 8;
  values.tintRed = 1, values.tintAlpha = 1;
  setImage(1, testImage(10, 4), values);
  run();
  EXPECT_EQ(names(), "save clipRect translate scale drawRect restore");
  EXPECT_EQ(linesWith("drawRect"), "drawRect [0 0 30 20] paint{#FF000000 SrcOver fill aa shader colorfilter}\n");
}

TEST_F(LeafContentTest, StaleLeavesAreAskedForAndStaticOnesAreNot) {
  fixture.node(1).kind = 8;
  fixture.add(2, 0, 100, 20, 40, 40);
  fixture.node(2).kind = 8;
  fixture.add(3, 0, 10, 100, 40, 40);
  fixture.node(3).kind = 7;
  // Image 3 has no record: asked for; the script answers 0 for it and sets nothing.
  imports.onWalkLeaf = [&](std::int32_t slot) { return slot == 3 ? 0 : 1; };
  leaves.setPicture(scene, noLeafServices, 1, circlePicture(), -1, 0);  // static
  leaves.setPicture(scene, noLeafServices, 2, circlePicture(), 5, 0);   // made for content time 5
  const std::int32_t withoutCounts = run(0x2, 5);
  leaves.setPicture(scene, noLeafServices, 1, circlePicture(), -1, 30);
  leaves.setPicture(scene, noLeafServices, 2, circlePicture(), 5, 20);
  imports.leafRequests.clear();
  const std::int32_t painted = run(0x2, 5);
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{3}));
  // Both pictures were reused, each adding its painted-node count.
  EXPECT_EQ(painted - withoutCounts, 50);
  EXPECT_EQ(globals.paintedImages.words(), std::vector<std::int32_t>{0});
  EXPECT_FALSE(content.paintedImagesListed());

  // At another content time picture 2 is stale, the static one is not.
  imports.leafRequests.clear();
  run(0x2, 6);
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{2, 3}));
  // Bit 6 refreshes time-stamped pictures even at their own time; the static one still stands.
  imports.leafRequests.clear();
  run(0x2 | 0x40, 5);
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{2, 3}));
  // A resized node asks again.
  imports.leafRequests.clear();
  fixture.geometry(1)[g::kWidth] = 61;
  run(0x2, 5);
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{1, 3}));
  // A request stamps the node natively: its own entry takes the raised subtree counter.
  EXPECT_EQ(stamps.stampsOf(3).own, stamps.subtreeCounter());
  EXPECT_EQ(stamps.stampsOf(0).subtree, stamps.subtreeCounter());
}

TEST_F(LeafContentTest, ALeafSetDuringTheRequestIsDrawnAtOnce) {
  fixture.node(1).kind = 8;
  imports.onWalkLeaf = [&](std::int32_t slot) {
    leaves.setPicture(scene, noLeafServices, slot, circlePicture(), -1, 0);
    return 1;
  };
  run();
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(names(), "save translate drawPicture drawPath restore");
}

TEST_F(LeafContentTest, APictureUnderWalkAlphaPlaysThroughTheAlphaCanvas) {
  // Opacity 0.5 on a container whose only child is a static foldable picture: no layer, the
  // picture's draw takes the alpha.
  fixture.add(2, 1, 0, 0, 60, 40);
  fixture.node(2).kind = 8;
  fixture.node(1).paintFlags = pf::kOpacityGroup;
  fixture.geometry(1)[g::kOpacity] = 0.5;
  leaves.setPicture(scene, noLeafServices, 2, circlePicture(), -1, 0);
  ASSERT_TRUE(leaves.picture(2)->fold);
  run();
  EXPECT_EQ(names(), "save translate drawPath restore");
  EXPECT_NE(linesWith("drawPath").find("#80FF0000"), std::string::npos);

  // At opacity 1 the picture is drawn as it is.
  canvas.clearLog();
  fixture.geometry(1)[g::kOpacity] = 1;
  run();
  EXPECT_EQ(names(), "save translate drawPicture drawPath restore");
}

TEST_F(LeafContentTest, InkTintsAPictureInsideItsBoundsWithSourceIn) {
  fixture.node(1).kind = 8;
  fixture.add(2, 0, 100, 100, 50, 50);                                 // the ink source
  leaves.setPicture(scene, noLeafServices, 1, circlePicture(), 0, 0);  // time-stamped: bounded ink
  leaves.setInk(noLeafServices, 1, 2, 9);
  leafServices.inks[9] = gfx::ColorShader::make(gfx::Color4f{0, 0, 1, 1});
  run();
  // The node's centre in the ink source's coordinates: (30 + 10 - 100, 20 + 20 - 100).
  EXPECT_EQ(leafServices.centres, (std::vector<std::pair<double, double>>{{-60, -60}}));
  // The picture's cull rectangle at the node, outset by 1.
  EXPECT_EQ(names(), "saveLayer save translate drawPicture drawPath restore drawRect restore");
  EXPECT_EQ(linesWith("saveLayer"), "saveLayer bounds=[9 19 51 51]\n");
  EXPECT_NE(linesWith("drawRect").find("[9 19 51 51] paint{#FF000000 SrcIn fill shader}"), std::string::npos)
      << linesWith("drawRect");

  // Without the effect record there is no ink.
  canvas.clearLog();
  leafServices.inks.clear();
  run();
  EXPECT_EQ(names(), "save translate drawPicture drawPath restore");
}

TEST(InkShader, NeedsAnImageAndAnEffect) {
  InkEffectRecord record;
  EXPECT_FALSE(glass::effectFillShader(record, 1, 2));
  record.image = testImage(2, 2);
  EXPECT_FALSE(glass::effectFillShader(record, 1, 2));
  // An effect whose block is not the ink's fifteen floats with one child makes no shader.
  record.effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  ASSERT_TRUE(record.effect);
  EXPECT_FALSE(glass::effectFillShader(record, 1, 2));
  // The adaptive foreground takes them.
  record.effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 10).effect;
  EXPECT_TRUE(glass::effectFillShader(record, 1, 2));
}

// The ink canvas rewrites each draw of a picture played through it: a plain colour (also a
// constant-colour shader, and a colour through a matrix filter) becomes the ink at the colour's
// alpha; an image and a gradient keep their colours and take the ink filter after their own.
TEST(InkScopes, TheUnboundedPathRewritesEveryDrawWithTheInk) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* recording = recorder.beginRecording(gfx::Rect::makeWH(40, 30));
  recording->drawRect(gfx::Rect::makeWH(4, 4), gfx::Paint(gfx::Color4f{1, 0, 0, 0.5f}));
  gfx::Paint constant;
  constant.setShader(gfx::ColorShader::make(gfx::Color4f{0, 1, 0, 0.5f}));
  constant.setAlphaf(0.5f);
  recording->drawRect(gfx::Rect::makeWH(4, 4), constant);
  gfx::Paint halved(gfx::Color4f{0, 0, 1, 1});
  halved.setColorFilter(gfx::MatrixColorFilter::make({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0}));
  recording->drawRect(gfx::Rect::makeWH(4, 4), halved);
  recording->drawImageRect(testImage(2, 2).get(), gfx::Rect::makeWH(4, 4), gfx::SamplingOptions::linear());
  gfx::Paint gradient;
  gradient.setShader(
      gfx::GradientShader::makeLinear({0, 0}, {4, 0}, {{1, 0, 0, 1}, {0, 0, 1, 1}}, {}, gfx::TileMode::kClamp));
  recording->drawRect(gfx::Rect::makeWH(4, 4), gradient);
  const gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();

  gfx::OpLogCanvas canvas(50, 50);
  gfx::Ref<gfx::Shader> ink = gfx::ColorShader::make(gfx::Color4f{0, 0, 1, 1});
  const gfx::Ref<gfx::ColorFilter> filter =
      gfx::MatrixColorFilter::make({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0});
  inkDrawPicture(&canvas, picture.get(), ink, false, gfx::Rect::makeWH(10, 10), filter);
  std::vector<std::string> draws;
  for (const std::string& line : canvas.lines()) {
    const auto paint = line.find("paint{");
    draws.push_back(line.substr(0, line.find(' ')) +
                    (paint == std::string::npos ? "" : " " + line.substr(paint, line.find('}', paint) + 1 - paint)));
  }
  // The picture is played through the ink canvas, not handed to the target whole.
  ASSERT_EQ(draws.size(), 7u) << ::testing::PrintToString(canvas.lines());
  EXPECT_EQ(draws[0], "save");
  EXPECT_EQ(draws[1], "drawRect paint{#80FF0000 SrcOver fill shader}");
  EXPECT_EQ(draws[2], "drawRect paint{#4000FF00 SrcOver fill shader}");
  EXPECT_EQ(draws[3], "drawRect paint{#800000FF SrcOver fill shader}");
  EXPECT_EQ(draws[4].substr(0, draws[4].find(' ')), "drawImageRect");
  EXPECT_NE(draws[4].find("colorfilter"), std::string::npos) << draws[4];
  EXPECT_EQ(draws[5], "drawRect paint{#FF000000 SrcOver fill shader colorfilter}");
  EXPECT_EQ(draws[6], "restore");

  // With bounds: layer, picture, ink rect with source-in, restore.
  canvas.clearLog();
  inkDrawPicture(&canvas, circlePicture().get(), ink, true, gfx::Rect::makeWH(10, 10), nullptr);
  std::string names;
  for (const std::string& line : canvas.lines()) names += line.substr(0, line.find(' ')) + " ";
  EXPECT_EQ(names, "saveLayer drawPicture drawPath drawRect restore ");
  // Without an ink, or without the adaptive ink filter, the picture is drawn as it is.
  for (const gfx::Ref<gfx::Shader>& maybe : {gfx::Ref<gfx::Shader>(), ink}) {
    canvas.clearLog();
    inkDrawPicture(&canvas, circlePicture().get(), maybe, false, gfx::Rect::makeWH(10, 10), nullptr);
    ASSERT_EQ(canvas.lines().size(), 2u);
    EXPECT_EQ(canvas.lines()[1].find("shader"), std::string::npos);
  }
}

class TextLeafContentTest : public LeafContentTest {
 protected:
  TextLeafContentTest() {
    fixture.node(1).kind = 6;
    fixture.add(2, 1, 0, 0, 8, 8);  // an attachment, placed by the text flow
    fixture.node(2).flags |= tree_flag::kPaintedElsewhere;
    fixture.node(2).paintFlags = pf::kFill;
    scene.paintOf(2)[3] = 1;
  }
  std::int32_t* set(std::int32_t flags, double rasterScale = 1) {
    media::TextLeafValues v;
    v.paragraph = 7;
    v.rasterScale = rasterScale;
    v.walkKey = 0;
    v.boxX = 2, v.boxY = 3;
    v.textX = 4, v.textXAdjust = 1, v.textY = 12;
    v.boxWidth = 50, v.boxHeight = 30;
    return text.setText(scene, textServices, 1, flags, 1, v);
  }
  class Services final : public media::TextLeafServices {
   public:
    void retainedChanged(std::int32_t) override {}
    gfx::Picture* pictureOf(std::uint32_t) override { return nullptr; }
    gfx::Ref<gfx::Image> rasterize(std::uint32_t, double, std::int32_t w, std::int32_t h, double, double,
                                   const gfx::Picture*) override {
      return testImage(w, h);
    }
  } textServices;
};

TEST_F(TextLeafContentTest, TheParagraphPaintsAtItsOffsetsWithItsAttachments) {
  std::int32_t* attachments = set(media::text_flag::kClip);
  attachments[0] = 2;
  leafServices.inspecting = true;
  run();
  EXPECT_EQ(paragraphs.paints, (std::vector<std::string>{"7 at 17,35 scale 1"}));
  EXPECT_EQ(linesWith("clipRect"), "clipRect [12 23 62 53] intersect\n");
  // The paragraph, then the attachment's fill at the node's content origin.
  EXPECT_EQ(linesWith("drawRect"),
            "drawRect [17 35 37 45] paint{#FF000000 SrcOver fill}\n"
            "drawRect [10 20 18 28] paint{#FF000000 SrcOver fill}\n");
  // Visual bounds at the paint offsets, clipped to the box, at the text origin.
  EXPECT_EQ(leafServices.reports, (std::vector<std::string>{"1 direct-text 0 [17 27 37 38]"}));
  EXPECT_TRUE(imports.leafRequests.empty());

  // Device-scale text paints at the device scale (the leaf made for it stays valid).
  paragraphs.paints.clear();
  set(media::text_flag::kClip, 2);
  PaintWalkParameters p;
  p.canvas = 1, p.node = 0, p.scale = 2, p.pixelWidth = p.pixelHeight = 400, p.flags = 0x2 | 0x2000;
  walk.run(p);
  EXPECT_EQ(paragraphs.paints, (std::vector<std::string>{"7 at 17,35 scale 2"}));
}

TEST_F(TextLeafContentTest, ARasterBackingIsDrawnInsteadAndReportedAsSuch) {
  set(media::text_flag::kRaster);
  leafServices.inspecting = true;
  run();
  EXPECT_TRUE(paragraphs.paints.empty());
  EXPECT_EQ(linesWith("drawImageRect"), "drawImageRect 50x30 [0 0 50 30] -> [12 23 62 53] linear fast\n");
  ASSERT_EQ(leafServices.reports.size(), 1u);
  EXPECT_EQ(leafServices.reports[0].rfind("1 text-backing id ", 0), 0u);
}

TEST_F(TextLeafContentTest, AStaleTextLeafIsAskedForAndAZeroAnswerDrawsNothing) {
  set(0, 3);  // made for device scale 3, the walk runs at 1
  imports.onWalkLeaf = [](std::int32_t) { return 0; };
  run();
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(paragraphs.paints.empty());
}

// A leaf that keeps its ancestor offsets stays current while the top ancestor is touched
// without the text moving: the offsets are summed up to the top as the setter summed them, not
// only up to the position root. A real move makes it stale.
TEST_F(TextLeafContentTest, AncestorOffsetsAreCheckedAsTheyWereSet) {
  fixture.add(4, 0, 7, 1, 150, 150);
  fixture.add(6, 4, 2, 2, 120, 120);
  fixture.node(6).flags |= 0x1;  // the position root
  fixture.node(1).parent = 6;    // the text: 0 -> 4 -> 6 -> 1
  fixture.node(1).nextSibling = -1;
  fixture.node(6).firstChild = 1;
  fixture.node(0).firstChild = 4;
  media::TextLeafValues v;
  v.paragraph = 7;
  v.rasterScale = 1;
  v.boxWidth = 60, v.boxHeight = 40;
  text.setText(scene, textServices, 1, media::text_flag::kAncestorOffsets, 0, v);
  ASSERT_EQ(text.leaf(1).topSlot, 0);
  ASSERT_EQ(text.leaf(1).offsetX, 10 + 2 + 7);

  // The position root is painted by a walk of its own.
  const auto runRoot = [&] {
    PaintWalkParameters p;
    p.canvas = 1, p.node = 6, p.subtree = 1, p.scale = 1, p.pixelWidth = p.pixelHeight = 200, p.flags = 0x2;
    walk.run(p);
  };
  runRoot();
  EXPECT_EQ(paragraphs.paints.size(), 1u);
  fixture.geometry(0)[g::kGeometryStamp] = 5;  // touched, not moved
  runRoot();
  EXPECT_TRUE(imports.leafRequests.empty());
  EXPECT_EQ(text.leaf(1).topStamp, 5);
  fixture.geometry(0)[g::kGeometryStamp] = 6;
  fixture.geometry(4)[g::kX] = 8;  // an ancestor above the position root moved
  runRoot();
  EXPECT_EQ(imports.leafRequests, (std::vector<std::int32_t>{1}));
}

TEST_F(TextLeafContentTest, InkOnTextWidensItsBoundsByTwo) {
  set(0);
  fixture.add(3, 0, 0, 0, 10, 10);
  leaves.setInk(noLeafServices, 1, 3, 4);
  leafServices.inks[4] = gfx::ColorShader::make(gfx::Color4f{0, 0, 1, 1});
  run();
  EXPECT_EQ(linesWith("saveLayer"), "saveLayer bounds=[8 18 72 62]\n");
  EXPECT_NE(linesWith("drawRect").find("[8 18 72 62] paint{#FF000000 SrcIn fill shader}"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::render::scene

// Retained pictures' shape coverage kept between frames: a frame that plays a picture again
// takes its draws' coverage back only where everything the coverage is made from is the same,
// and every frame shows what a fresh device draws, on one thread and on the pool.
#include "raster_fixture.h"
#include "raster/frame_coverage_memo.h"
#include "raster/frame_executor.h"
#include "gfx/effects.h"
#include "gfx/picture_recorder.h"

#include <cstring>
#include <string>
#include <vector>

namespace tarvo::raster {
namespace {

using detail::CoverageInputs;
using detail::CoverageMemo;

constexpr int kWidth = 160, kHeight = 150;

// What one frame plays: the picture's shapes and how, and where and through what it is played.
struct Scene {
  std::string name;
  float bend = 30;  // a control point of the curved path
  float strokeWidth = 6;
  gfx::StrokeJoin join = gfx::StrokeJoin::kRound;
  bool dashed = false;
  gfx::PathFillType fillType = gfx::PathFillType::kWinding;
  bool antiAlias = true;
  float dx = 10.25f, dy = 7.5f;  // the picture's placement
  float scale = 1;
  float clipRight = kWidth;
  bool retained = true;  // drawn from a picture; false: the same draws made afresh
};

// Shapes that cross the 32-row bands: a rounded rect, a curved star filled by the fill type
// (its points overlap), its stroke, a hairline and an oval.
void drawShapes(gfx::Canvas& c, const Scene& s) {
  gfx::Paint fill;
  fill.setAntiAlias(s.antiAlias);
  fill.setColor(0xcc2060d0);
  c.drawRRect(gfx::RRect::makeRectXY(gfx::Rect::makeLTRB(4, 6, 90, 70), 14, 14), fill);
  gfx::PathBuilder star(s.fillType);
  star.moveTo(70, 20)
      .lineTo(110, 120)
      .quadTo(s.bend, 40, 130, 50)
      .lineTo(20, 110)
      .cubicTo(40, 10, 90, 90, 70, 20)
      .close();
  const gfx::Path path = star.detach();
  fill.setColor(0xb0e04010);
  c.drawPath(path, fill);
  gfx::Paint stroke;
  stroke.setAntiAlias(s.antiAlias);
  stroke.setStyle(gfx::PaintStyle::kStroke);
  stroke.setStrokeWidth(s.strokeWidth);
  stroke.setStrokeJoin(s.join);
  stroke.setColor(0xff108030);
  if (s.dashed) stroke.setPathEffect(gfx::DashPathEffect::make({9, 5}, 2));
  c.drawPath(path, stroke);
  stroke.setStrokeWidth(0);
  stroke.setPathEffect(nullptr);
  stroke.setColor(0xff000000);
  c.drawLine(2, 140, 150, 60, stroke);
  fill.setColor(0x9000a0a0);
  c.drawOval(gfx::Rect::makeLTRB(60, 80, 140, 135), fill);
}

// The scene's picture, recorded once for equal shapes (as the walk keeps a retained record).
class Pictures {
 public:
  const gfx::Picture* of(const Scene& s) {
    for (auto& [key, picture] : made_)
      if (key.bend == s.bend && key.strokeWidth == s.strokeWidth && key.join == s.join && key.dashed == s.dashed &&
          key.fillType == s.fillType && key.antiAlias == s.antiAlias)
        return picture.get();
    gfx::PictureRecorder recorder;
    drawShapes(*recorder.beginRecording(gfx::Rect::makeLTRB(0, 0, kWidth, kHeight)), s);
    made_.push_back({s, recorder.finishRecordingAsPicture()});
    return made_.back().second.get();
  }

 private:
  std::vector<std::pair<Scene, gfx::Ref<gfx::Picture>>> made_;
};

void drawFrame(gfx::Canvas& c, const Scene& s, Pictures& pictures) {
  c.clear(0xfff0f0e8);
  c.save();
  c.clipRect(gfx::Rect::makeLTRB(0, 0, s.clipRight, kHeight));
  c.translate(s.dx, s.dy);
  c.scale(s.scale, s.scale);
  if (s.retained) c.drawPicture(pictures.of(s));
  else drawShapes(c, s);
  c.restore();
}

struct Shown {
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<size_t> entries;  // the memo's entries after each frame
  uint64_t hits = 0;
};

// The frames on one device (fresh: a new device for every frame, which keeps nothing).
Shown render(const std::vector<Scene>& frames, int threads, bool fresh) {
  Shown shown;
  Pictures pictures;
  std::unique_ptr<RasterDevice> device;
  std::unique_ptr<testing::DeviceSink> sink;
  std::unique_ptr<gfx::RasterCanvas> canvas;
  uint32_t surface = 0;
  for (const Scene& frame : frames) {
    // The surface's canvas lives as long as the device, as a frame surface's does.
    if (!device || fresh) {
      canvas.reset();
      sink.reset();
      device = std::make_unique<RasterDevice>(threads);
      // Every frame on the whole pool, small as it is.
      device->executor().setPixelsPerThread(1);
      surface = device->createSurface(kWidth, kHeight, PixelFormat::kRGBA8888);
      sink = std::make_unique<testing::DeviceSink>(*device, surface);
      canvas = std::make_unique<gfx::RasterCanvas>(kWidth, kHeight, sink.get());
    }
    drawFrame(*canvas, frame, pictures);
    EXPECT_TRUE(canvas->flush()) << sink->lastError();
    const Surface* s = device->surface(surface);
    shown.pixels.emplace_back(s->pixels(), s->pixels() + s->rowBytes() * s->height());
    shown.entries.push_back(device->executor().coverageMemo().entries());
    shown.hits = device->executor().coverageMemo().hits();
  }
  return shown;
}

// Each frame plays the picture again or changes one thing its coverage is made from: the path,
// the matrix (by a fraction of a pixel, and in scale), the clip, the stroke's width, join and
// dash, the fill type, anti-aliasing. Every frame equals a fresh device's, at 1 and 16 threads.
TEST(CoverageMemoTest, RetainedDrawsRedrawEveryChangeAsAFreshDevice) {
  std::vector<Scene> frames = {{"first"}, {"the same again"}, {"and again"}};
  auto change = [&](std::string name, auto edit) {
    Scene s;
    s.name = std::move(name);
    edit(s);
    frames.push_back(s);
  };
  change("path changed", [](Scene& s) { s.bend = 34; });
  change("moved a quarter pixel", [](Scene& s) { s.dx += 0.25f; });
  change("scaled", [](Scene& s) { s.scale = 0.8f; });
  change("clipped narrower", [](Scene& s) { s.clipRight = 97; });
  change("stroke wider", [](Scene& s) { s.strokeWidth = 9; });
  change("miter joins", [](Scene& s) { s.join = gfx::StrokeJoin::kMiter; });
  change("dashed", [](Scene& s) { s.dashed = true; });
  change("even-odd", [](Scene& s) { s.fillType = gfx::PathFillType::kEvenOdd; });
  change("inverse fill", [](Scene& s) { s.fillType = gfx::PathFillType::kInverseWinding; });
  change("aliased", [](Scene& s) { s.antiAlias = false; });
  frames.push_back({"the first again"});
  frames.push_back({"and once more"});

  const Shown alone = render(frames, 1, true);
  ASSERT_EQ(alone.pixels.size(), frames.size());
  EXPECT_TRUE(alone.pixels[1] == alone.pixels[0] && alone.pixels[2] == alone.pixels[0]);
  for (size_t i = 3; i + 2 < frames.size(); ++i) EXPECT_FALSE(alone.pixels[i] == alone.pixels[0]) << frames[i].name;
  for (int threads : {1, 16}) {
    const Shown kept = render(frames, threads, false);
    ASSERT_EQ(kept.pixels.size(), alone.pixels.size());
    for (size_t i = 0; i < kept.pixels.size(); ++i)
      EXPECT_TRUE(kept.pixels[i] == alone.pixels[i]) << frames[i].name << " on " << threads << " threads";
    // The played-again frames took their coverage back.
    EXPECT_GT(kept.hits, 0u) << threads << " threads";
    // A picture's first buffer keeps nothing (it may be one made afresh every frame).
    EXPECT_EQ(kept.entries[0], 0u);
    EXPECT_GT(kept.entries[1], 0u);
  }
}

// The same draws made afresh every frame (not from a picture) keep nothing and draw as before.
TEST(CoverageMemoTest, DrawsMadeAfreshKeepNothing) {
  std::vector<Scene> frames = {{"first"}, {"again"}, {"moved"}};
  for (Scene& s : frames) s.retained = false;
  frames[2].dx += 3;
  const Shown alone = render(frames, 1, true);
  for (int threads : {1, 16}) {
    const Shown kept = render(frames, threads, false);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(kept.pixels[i] == alone.pixels[i]) << frames[i].name << " on " << threads << " threads";
      EXPECT_EQ(kept.entries[i], 0u);
    }
    EXPECT_EQ(kept.hits, 0u);
  }
}

// A drawable that draws afresh each time it is played (as a live part of a retained picture).
class FreshDraw final : public gfx::Drawable {
 protected:
  gfx::Rect onGetBounds() override { return gfx::Rect::makeLTRB(0, 0, 20, 20); }
  void onDraw(gfx::Canvas* canvas) override { canvas->drawRect(gfx::Rect::makeLTRB(1, 1, 9, 9), gfx::Paint()); }
};

// A picture's shape draws reach the raster named by the picture's id, the op's index and the
// draw's ordinal in it; a nested picture's by its own; a drawable's and the canvas's own draws
// by none.
TEST(CoverageMemoTest, PictureDrawsCarryTheirIdentity) {
  gfx::PictureRecorder inner;
  inner.beginRecording(gfx::Rect::makeLTRB(0, 0, 50, 50))->drawOval(gfx::Rect::makeLTRB(2, 2, 30, 20), gfx::Paint());
  const gfx::Ref<gfx::Picture> nested = inner.finishRecordingAsPicture();
  gfx::PictureRecorder outer;
  gfx::Canvas* c = outer.beginRecording(gfx::Rect::makeLTRB(0, 0, 100, 100));
  c->drawRect(gfx::Rect::makeLTRB(3, 3, 40.5f, 20), gfx::Paint());  // op 0
  c->translate(5, 5);                                               // op 1
  c->drawPicture(nested.get());                                     // op 2
  const gfx::Ref<FreshDraw> fresh = gfx::makeRef<FreshDraw>();
  c->drawDrawable(fresh.get());  // op 3
  const gfx::Point line[] = {{0, 0}, {10, 10}, {20, 0}};
  c->drawPoints(gfx::PointMode::kPolygon, line, 3, gfx::Paint());  // op 4
  const gfx::Ref<gfx::Picture> picture = outer.finishRecordingAsPicture();

  // The first buffer that plays a picture sends no identities; the next ones do.
  testing::CommandCapture capture;
  gfx::RasterCanvas canvas(100, 100, &capture);
  std::vector<std::vector<uint8_t>> buffers;
  for (int i = 0; i < 2; ++i) {
    canvas.drawPicture(picture.get());
    canvas.drawRect(gfx::Rect::makeLTRB(50, 50, 60.5f, 60), gfx::Paint());
    ASSERT_TRUE(canvas.flush());
    buffers.push_back(capture.bytes);
  }
  DecodedBuffer first;
  std::string error;
  ASSERT_TRUE(decodeCommandBuffer(buffers[0].data(), buffers[0].size(), nullptr, &first, &error)) << error;
  for (const DecodedOp& op : first.ops) EXPECT_EQ(op.retained.picture, 0u);
  DecodedBuffer buffer;
  ASSERT_TRUE(decodeCommandBuffer(buffers[1].data(), buffers[1].size(), nullptr, &buffer, &error)) << error;
  std::vector<RetainedDraw> draws;
  for (const DecodedOp& op : buffer.ops)
    if (uint32_t(op.op) >= uint32_t(gfx::cmd::Op::kDrawRect)) draws.push_back(op.retained);
    else EXPECT_EQ(op.retained.picture, 0u) << "state op " << uint32_t(op.op);
  const std::vector<RetainedDraw> expected = {
      {picture->uniqueID(), 0, 0}, {nested->uniqueID(), 0, 0}, {}, {picture->uniqueID(), 4, 0}, {}};
  ASSERT_EQ(draws.size(), expected.size());
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].picture, expected[i].picture) << "draw " << i;
    EXPECT_EQ(draws[i].op, expected[i].op) << "draw " << i;
    EXPECT_EQ(draws[i].ordinal, expected[i].ordinal) << "draw " << i;
  }
}

// The memo gives coverage back only for inputs equal to the byte, keeps within its bytes, and
// drops what no buffer took back for kKeptBuffers buffers.
TEST(CoverageMemoTest, KeepsEqualInputsWithinItsBytesAndForgetsUnusedOnes) {
  auto inputsOf = [](uint32_t identity, float x) {
    CoverageInputs in;
    in.put(identity);
    in.put(x);
    return in;
  };
  const auto coverage = std::make_shared<const Mask>(Mask{{0, 0, 40, 25}, std::vector<uint8_t>(1000, 77)});
  const size_t entryBytes = 1000 + 8;
  CoverageMemo memo(2 * entryBytes);
  EXPECT_FALSE(memo.find(inputsOf(1, 0.5f)));
  memo.keep(inputsOf(1, 0.5f), coverage);
  const std::shared_ptr<const Mask> got = memo.find(inputsOf(1, 0.5f));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->coverage, coverage->coverage);
  EXPECT_FALSE(memo.find(inputsOf(1, 0.25f)));
  EXPECT_FALSE(memo.find(inputsOf(2, 0.5f)));
  EXPECT_FALSE(memo.find(inputsOf(1, -0.0f)));
  memo.keep(inputsOf(2, 0.5f), coverage);
  memo.keep(inputsOf(3, 0.5f), coverage);  // past the limit: not kept
  EXPECT_EQ(memo.entries(), 2u);
  EXPECT_EQ(memo.bytes(), 2 * entryBytes);
  EXPECT_FALSE(memo.find(inputsOf(3, 0.5f)));

  // Entry 1 is taken back every buffer; entry 2 never again.
  for (uint64_t b = 0; b < CoverageMemo::kKeptBuffers; ++b) {
    memo.endBuffer();
    EXPECT_TRUE(memo.find(inputsOf(1, 0.5f)));
  }
  memo.endBuffer();
  EXPECT_EQ(memo.entries(), 1u);
  EXPECT_FALSE(memo.find(inputsOf(2, 0.5f)));
  EXPECT_EQ(memo.bytes(), entryBytes);
}

}  // namespace
}  // namespace tarvo::raster

#include "gfx/nway_canvas.h"
#include "gfx/op_log_canvas.h"
#include "gfx/picture.h"
#include "gfx/image_filters.h"
#include "gfx/effects.h"
#include "gfx/picture_recorder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <tuple>

namespace tarvo::gfx {
namespace {

// Records which canvas each draw ran on, and draws a marker rect there.
class ProbeDrawable final : public Drawable {
 public:
  std::vector<Canvas*> drawnOn;
  std::vector<Matrix> matrices;

 protected:
  Rect onGetBounds() override { return Rect::makeLTRB(0, 0, 10, 10); }
  void onDraw(Canvas* canvas) override {
    drawnOn.push_back(canvas);
    matrices.push_back(canvas->getTotalMatrix());
    Paint p;
    p.setColor(0xff00ff00);
    canvas->drawRect(Rect::makeLTRB(1, 2, 3, 4), p);
  }
};

TEST(RecordingTest, PlaybackCallsDrawablesWithThePlaybackCanvas) {
  auto probe = makeRef<ProbeDrawable>();
  PictureRecorder recorder;
  Canvas* rc = recorder.beginRecording(Rect::makeWH(100, 100));
  rc->translate(20, 30);
  rc->drawDrawable(probe.get());
  Ref<Picture> picture = recorder.finishRecordingAsPicture();
  // Recording only keeps the reference: nothing was drawn yet.
  EXPECT_TRUE(probe->drawnOn.empty());
  EXPECT_EQ(probe->refCount(), 2);

  OpLogCanvas target(100, 100);
  target.scale(2, 2);
  picture->playback(&target);
  ASSERT_EQ(probe->drawnOn.size(), 1u);
  EXPECT_EQ(probe->drawnOn[0], &target);
  EXPECT_EQ(probe->matrices[0], Matrix::concat(Matrix::scale(2, 2), Matrix::translate(20, 30)));
  picture->playback(&target);
  EXPECT_EQ(probe->drawnOn.size(), 2u);
  EXPECT_EQ(target.getSaveCount(), 1);
  picture = nullptr;
  EXPECT_EQ(probe->refCount(), 1);
}

// The forwarding canvas of the paint walk: drawables nested in what it plays run at
// once against its single target.
class ForwardingCanvas final : public PaintFilterCanvas {
 public:
  using PaintFilterCanvas::PaintFilterCanvas;

 protected:
  bool onFilter(Paint&) const override { return true; }
  void onDrawDrawable(Drawable* drawable, const Matrix* matrix) override { drawable->draw(targets_[0], matrix); }
};

TEST(RecordingTest, ForwardingCanvasRunsNestedDrawablesAtOnce) {
  auto inner = makeRef<ProbeDrawable>();
  PictureRecorder recorder;
  Canvas* rc = recorder.beginRecording(Rect::makeWH(50, 50));
  rc->translate(5, 0);
  rc->drawDrawable(inner.get());
  Ref<Drawable> outer = recorder.finishRecordingAsDrawable();

  // Into a recording target the drawable would stay a reference …
  PictureRecorder outerRecorder;
  Canvas* recordingTarget = outerRecorder.beginRecording(Rect::makeWH(50, 50));
  recordingTarget->drawDrawable(outer.get());
  EXPECT_TRUE(inner->drawnOn.empty());

  // … through a forwarding canvas it runs now, against the real target.
  OpLogCanvas target(100, 100);
  target.translate(1, 1);
  target.clipRect(Rect::makeLTRB(0, 0, 60, 60));
  ForwardingCanvas forwarding(&target);
  EXPECT_EQ(forwarding.getDeviceClipBounds(), IRect::makeLTRB(1, 1, 61, 61));
  EXPECT_EQ(forwarding.getTotalMatrix(), Matrix::translate(1, 1));
  outer->draw(&forwarding);
  ASSERT_EQ(inner->drawnOn.size(), 1u);
  EXPECT_EQ(inner->drawnOn[0], &target);
  EXPECT_EQ(inner->matrices[0], Matrix::translate(6, 1));
  EXPECT_EQ(target.getSaveCount(), 1);
}

TEST(RecordingTest, UniqueIdsIncreaseAcrossPicturesAndImages) {
  uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    PictureRecorder r;
    r.beginRecording(Rect::makeWH(1, 1));
    Ref<Picture> p = r.finishRecordingAsPicture();
    EXPECT_GT(p->uniqueID(), last);
    last = p->uniqueID();
    Ref<Image> image = Image::makeFromRGBA(1, 1, {0, 0, 0, 0});
    EXPECT_GT(image->uniqueId(), last);
    last = image->uniqueId();
  }
  PictureRecorder idle;
  EXPECT_FALSE(idle.finishRecordingAsPicture());
}

// A picture using every op kind, a nested picture, a drawable, an image and a dash.
Ref<Picture> recordEverything(bool withIndex, Ref<ProbeDrawable> probe) {
  PictureRecorder nestedRecorder;
  Canvas* n = nestedRecorder.beginRecording(Rect::makeWH(20, 20));
  n->drawCircle(10, 10, 5, Paint());
  Ref<Picture> nested = nestedRecorder.finishRecordingAsPicture();

  PictureRecorder recorder;
  Canvas* c = recorder.beginRecording(Rect::makeLTRB(0, 0, 300, 200), withIndex);
  Paint stroke;
  stroke.setStyle(PaintStyle::kStroke);
  stroke.setStrokeWidth(3);
  stroke.setStrokeCap(StrokeCap::kRound);
  stroke.setStrokeJoin(StrokeJoin::kBevel);
  stroke.setAntiAlias(true);
  stroke.setPathEffect(DashPathEffect::make({4, 2}, 1));
  c->save();
  c->translate(3, 4);
  c->scale(2, 2);
  c->clipRect(Rect::makeLTRB(0, 0, 100, 80), ClipOp::kIntersect, true);
  c->clipRRect(RRect::makeRectXY(Rect::makeLTRB(5, 5, 90, 70), 6, 6), ClipOp::kDifference, false);
  Path tri;
  tri.moveTo(0, 0).lineTo(30, 0).lineTo(0, 30).close();
  tri.setFillType(PathFillType::kEvenOdd);
  c->clipPath(tri, ClipOp::kIntersect, true);
  c->drawColor(0xff112233);
  c->drawRect(Rect::makeLTRB(1, 2, 3, 4), stroke);
  c->restore();
  Rect layerBounds = Rect::makeLTRB(10, 10, 200, 150);
  Paint layerPaint;
  layerPaint.setAlphaf(0.25f);
  c->saveLayer(&layerBounds, &layerPaint);
  c->drawRRect(RRect::makeRectXY(Rect::makeLTRB(20, 20, 60, 60), 8, 8), stroke);
  c->drawDRRect(RRect::makeRectXY(Rect::makeLTRB(20, 20, 80, 80), 8, 8),
                RRect::makeRectXY(Rect::makeLTRB(30, 30, 70, 70), 4, 4), Paint());
  c->drawOval(Rect::makeLTRB(0, 0, 40, 20), Paint());
  c->drawArc(Rect::makeLTRB(0, 0, 40, 40), 30, 120, true, stroke);
  c->drawPath(tri, stroke);
  const Point pts[3] = {{1, 1}, {5, 5}, {9, 1}};
  c->drawPoints(PointMode::kPolygon, pts, 3, stroke);
  c->drawLine(0, 0, 10, 10, stroke);
  c->restore();
  Ref<Image> image = Image::makeFromRGBA(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
  c->drawImageRect(image.get(), Rect::makeWH(1, 1), Rect::makeLTRB(200, 100, 240, 140), SamplingOptions::mitchell(),
                   &stroke, SrcRectConstraint::kStrict);
  Matrix m = Matrix::translate(250, 150);
  c->drawPicture(nested.get(), &m, &layerPaint);
  c->setMatrix(Matrix::rotateDeg(10));
  c->drawDrawable(probe.get(), 100, 20);
  return recorder.finishRecordingAsPicture();
}

TEST(RecordingTest, SerialisedPictureReplaysTheSameOpLog) {
  auto probe = makeRef<ProbeDrawable>();
  Ref<Picture> picture = recordEverything(false, probe);
  OpLogCanvas original(300, 200);
  original.translate(7, 9);
  picture->playback(&original);

  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(picture->serialize(&bytes, &error)) << error;
  Ref<Picture> back = Picture::deserialize(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->cullRect(), picture->cullRect());
  EXPECT_NE(back->uniqueID(), picture->uniqueID());
  OpLogCanvas replay(300, 200);
  replay.translate(7, 9);
  back->playback(&replay);
  EXPECT_EQ(replay.text(), original.text());
  EXPECT_GT(original.lines().size(), 25u);

  // Every truncation is refused with a message, never read past.
  for (size_t cut : {size_t(0), size_t(7), bytes.size() / 3, bytes.size() / 2, bytes.size() - 4}) {
    std::string err;
    EXPECT_FALSE(Picture::deserialize(bytes.data(), cut, &err)) << cut;
    EXPECT_FALSE(err.empty());
  }
  // A corrupted op code is refused too.
  std::vector<uint8_t> corrupt = bytes;
  corrupt[7 * 4] = 0x7f;  // first op's code
  EXPECT_FALSE(Picture::deserialize(corrupt.data(), corrupt.size(), &error));
}

// Mutated serialised pictures (fixed seed) are refused or play; they never read out of
// bounds (the sanitizer build runs this too).
TEST(RecordingTest, MutatedSerialisedPicturesAreRefusedOrPlay) {
  auto probe = makeRef<ProbeDrawable>();
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(recordEverything(true, probe)->serialize(&bytes, &error)) << error;
  uint32_t state = 987654321;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bad = bytes;
    int flips = 1 + int(next() % 3);
    for (int k = 0; k < flips; ++k) bad[next() % bad.size()] = uint8_t(next() >> 24);
    Ref<Picture> p = Picture::deserialize(bad.data(), bad.size(), &error);
    if (!p) {
      ++refused;
      EXPECT_FALSE(error.empty());
      continue;
    }
    OpLogCanvas c(300, 200);
    p->playback(&c);
    EXPECT_EQ(c.getSaveCount(), 1);
  }
  EXPECT_GT(refused, 100);
}

// Blur mask filters (a text shadow's blur among them) travel with a serialised picture: each
// style and sigma reads back as written; a style or switch out of range, or a sigma that is
// not positive, is refused.
TEST(RecordingTest, BlurMaskFiltersSerialiseAndBadOnesAreRefused) {
  class MaskProbe final : public Canvas {
   public:
    MaskProbe() : Canvas(IRect{0, 0, 10, 10}) {}
    std::vector<std::vector<uint8_t>> seen;

   protected:
    void onDrawRect(const Rect&, const Paint& p) override {
      std::vector<uint8_t> bytes;
      ByteWriter w(bytes);
      if (p.maskFilter()) p.maskFilter()->encode(w);
      seen.push_back(bytes);
    }
  };
  PictureRecorder r;
  Canvas* c = r.beginRecording(Rect::makeWH(10, 10));
  MaskProbe expected;
  for (auto [style, sigma, respect] : {std::tuple{BlurStyle::kNormal, 2.5f, true},
                                       {BlurStyle::kSolid, 0.75f, false},
                                       {BlurStyle::kOuter, 12.f, true},
                                       {BlurStyle::kInner, 40.f, false}}) {
    Paint p;
    p.setMaskFilter(BlurMaskFilter::make(style, sigma, respect));
    c->drawRect(Rect::makeWH(4, 4), p);
    expected.drawRect(Rect::makeWH(4, 4), p);
  }
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(r.finishRecordingAsPicture()->serialize(&bytes, &error)) << error;
  Ref<Picture> back = Picture::deserialize(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(back) << error;
  MaskProbe replay;
  back->playback(&replay);
  EXPECT_EQ(replay.seen, expected.seen);

  // The picture ends with its four blurs, each a kind word and 12 bytes; the first blur's bytes.
  const size_t record = bytes.size() - 4 * 16 + 4;
  const struct {
    const char* what;
    size_t offset;
    uint32_t value;
  } bad[] = {{"style", 0, 4},
             {"sigma 0", 4, 0},
             {"NaN sigma", 4, 0x7fc00000},
             {"negative sigma", 4, 0xbf800000},
             {"matrix switch", 8, 2}};
  for (const auto& b : bad) {
    std::vector<uint8_t> corrupt = bytes;
    std::memcpy(corrupt.data() + record + b.offset, &b.value, 4);
    std::string err;
    EXPECT_FALSE(Picture::deserialize(corrupt.data(), corrupt.size(), &err)) << b.what;
    EXPECT_EQ(err, "serialised picture has a bad mask filter") << b.what;
  }
}

// Found by fuzzing: a picture holding only a dash of two huge intervals and a negative phase, once
// written, read back as another phase (the phase brought within its period rounded up to the
// period); and its object's kind word, 0x43000007, was read as kind 7.
TEST(RecordingTest, ADashsPhaseWithinItsPeriodReadsBackTheSame) {
  const uint8_t found[] = {0x54, 0x47, 0x50, 0x43, 0x02, 0x00, 0x00, 0x00, 0x4d, 0x50, 0x47, 0x54, 0xff, 0x00, 0x00,
                           0x00, 0x44, 0x09, 0x00, 0x54, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x43, 0x02,
                           0x00, 0x00, 0x00, 0x26, 0x01, 0x00, 0x61, 0x50, 0x00, 0x0f, 0x5f, 0x80, 0x21, 0x43, 0xcf};
  std::string error;
  EXPECT_FALSE(Picture::deserialize(found, sizeof found, &error));
  EXPECT_EQ(error, "serialised picture holds an object of unknown kind");

  std::vector<uint8_t> bytes(found, found + sizeof found);
  bytes[43] = 0;  // the kind word 7: a dash
  Ref<Picture> picture = Picture::deserialize(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(picture) << error;
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(picture->serialize(&first, &error)) << error;
  Ref<Picture> again = Picture::deserialize(first.data(), first.size(), &error);
  ASSERT_TRUE(again) << error;
  ASSERT_TRUE(again->serialize(&second, &error)) << error;
  EXPECT_EQ(second, first);

  std::vector<float> intervals;
  float phase = -1;
  const std::vector<float> huge = {std::bit_cast<float>(0x61000126u), std::bit_cast<float>(0x5f0f0050u)};
  ASSERT_TRUE(DashPathEffect::make(huge, std::bit_cast<float>(0xcf432180u))->asDash(&intervals, &phase));
  EXPECT_EQ(phase, 0.f) << "a phase that rounds to the period is its start";
  ASSERT_TRUE(DashPathEffect::make({4, 2}, -1)->asDash(&intervals, &phase));
  EXPECT_EQ(phase, 5.f);
}

TEST(RecordingTest, EffectObjectsRefuseToSerialise) {
  class SomeShader final : public Shader {};
  PictureRecorder r;
  Paint p;
  p.setShader(makeRef<SomeShader>());
  r.beginRecording(Rect::makeWH(10, 10))->drawPaint(p);
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(r.finishRecordingAsPicture()->serialize(&bytes, &error));
  EXPECT_NE(error.find("cannot be serialised"), std::string::npos);
}

TEST(RecordingTest, BoundingBoxIndexSkipsOpsOutsideTheClip) {
  auto build = [](bool index) {
    PictureRecorder r;
    Canvas* c = r.beginRecording(Rect::makeWH(1000, 100), index);
    for (int i = 0; i < 10; ++i) c->drawRect(Rect::makeXYWH(float(i * 100), 0, 50, 50), Paint());
    Rect b = Rect::makeLTRB(900, 0, 1000, 100);
    c->saveLayer(&b, nullptr);
    c->drawRect(Rect::makeLTRB(910, 10, 920, 20), Paint());
    c->restore();
    return r.finishRecordingAsPicture();
  };
  auto count = [](const Picture& p) {
    OpLogCanvas c(1000, 100);
    c.clipRect(Rect::makeLTRB(120, 0, 260, 100));
    p.playback(&c);
    int draws = 0;
    for (auto& l : c.lines()) draws += l.rfind("draw", 0) == 0 || l.rfind("saveLayer", 0) == 0;
    return draws;
  };
  Ref<Picture> plain = build(false), indexed = build(true);
  EXPECT_EQ(count(*plain), 12);
  EXPECT_EQ(count(*indexed), 2);  // the rects at 100 and 200; the far layer is skipped whole
  EXPECT_TRUE(indexed->hasBBoxIndex());
  EXPECT_GT(indexed->approximateBytesUsed(), plain->approximateBytesUsed());
  EXPECT_EQ(indexed->approximateOpCount(), 13);
}

// A picture's own transforms and clips (made without a save) end with its playback: the canvas
// it is drawn on keeps its matrix, clip and save count, with or without a matrix and a paint.
TEST(RecordingTest, DrawnPictureLeavesTheCanvasStateAlone) {
  PictureRecorder r;
  Canvas* rc = r.beginRecording(Rect::makeWH(40, 40), false);
  rc->translate(22, 10);
  rc->clipRect(Rect::makeLTRB(0, 0, 5, 5));
  rc->drawRect(Rect::makeLTRB(0, 0, 10, 10), Paint());
  Ref<Picture> picture = r.finishRecordingAsPicture();
  const Matrix shift = Matrix::translate(3, 4);
  Paint half;
  half.setAlphaf(0.5f);
  const std::tuple<const Matrix*, const Paint*> cases[] = {
      {nullptr, nullptr}, {&shift, nullptr}, {nullptr, &half}, {&shift, &half}};
  for (const auto& [matrix, paint] : cases) {
    OpLogCanvas c(100, 100);
    c.translate(5, 6);
    const int saves = c.getSaveCount();
    const Rect clip = c.getLocalClipBounds();
    c.drawPicture(picture.get(), matrix, paint);
    EXPECT_TRUE(c.getTotalMatrix() == Matrix::translate(5, 6)) << (matrix != nullptr) << (paint != nullptr);
    EXPECT_EQ(c.getSaveCount(), saves);
    EXPECT_EQ(c.getLocalClipBounds().right, clip.right);
  }
}

}  // namespace
}  // namespace tarvo::gfx

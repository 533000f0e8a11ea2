#include "gfx/byte_stream.h"
#include "gfx/command_encoder.h"
#include "gfx/drawable.h"
#include "gfx/image.h"
#include "gfx/picture_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarvo::gfx {
namespace {

struct CapturingSink : CommandSink {
  std::vector<std::vector<uint8_t>> buffers;
  uint32_t nextHandle = 7;
  bool submit(const uint8_t* data, size_t size) override {
    buffers.emplace_back(data, data + size);
    return true;
  }
  uint32_t uploadImage(const Image&) override { return nextHandle++; }
};

std::vector<uint32_t> opsOf(const std::vector<uint8_t>& buffer) {
  ByteReader r(buffer.data(), buffer.size());
  EXPECT_EQ(r.u32(), cmd::kMagic);
  EXPECT_EQ(r.u32(), cmd::kVersion);
  r.u32();
  r.u32();
  uint32_t count = r.u32();
  EXPECT_EQ(r.u32(), buffer.size());
  std::vector<uint32_t> ops;
  while (!r.atEnd() && r.ok()) {
    size_t at = r.offset();
    ops.push_back(r.u32());
    uint32_t size = r.u32();
    r.seek(at + size);
  }
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(ops.size(), count);
  return ops;
}

TEST(CommandEncoderTest, MatrixIsSentOnceAndClipsSurviveAFlush) {
  CapturingSink sink;
  RasterCanvas c(100, 100, &sink);
  c.save();
  c.clipRect(Rect::makeLTRB(0, 0, 50, 50));
  c.drawRect(Rect::makeLTRB(1, 1, 5, 5), Paint());
  c.drawRect(Rect::makeLTRB(2, 2, 6, 6), Paint());
  c.drawRect(Rect::makeLTRB(60, 60, 70, 70), Paint());  // outside the clip: never encoded
  ASSERT_TRUE(c.flush());
  c.drawOval(Rect::makeLTRB(1, 1, 5, 5), Paint());
  c.restore();
  ASSERT_TRUE(c.flush());
  ASSERT_EQ(sink.buffers.size(), 2u);
  using O = cmd::Op;
  auto u = [](O o) { return uint32_t(o); };
  EXPECT_EQ(opsOf(sink.buffers[0]),
            (std::vector<uint32_t>{u(O::kSave), u(O::kSetMatrix), u(O::kClipRect), u(O::kDrawRect), u(O::kDrawRect)}));
  // The second buffer re-opens the save and its clip before drawing on.
  EXPECT_EQ(opsOf(sink.buffers[1]), (std::vector<uint32_t>{u(O::kSave), u(O::kSetMatrix), u(O::kClipRect),
                                                           u(O::kSetMatrix), u(O::kDrawOval), u(O::kRestore)}));
}

TEST(CommandEncoderTest, ImagesUploadOnceAndEffectsAreCountedAsSkipped) {
  CapturingSink sink;
  RasterCanvas c(100, 100, &sink);
  Ref<Image> image = Image::makeFromRGBA(1, 1, {1, 2, 3, 255});
  c.drawImage(image.get(), 0, 0);
  c.drawImage(image.get(), 10, 0);
  EXPECT_EQ(image->nativeHandle(), 7u);
  EXPECT_EQ(sink.nextHandle, 8u);
  class SomeFilter final : public ColorFilter {};
  Paint p;
  p.setColorFilter(makeRef<SomeFilter>());
  c.drawRect(Rect::makeWH(10, 10), p);
  EXPECT_EQ(c.skippedDraws(), 1);
  Rect b = Rect::makeWH(10, 10);
  c.saveLayer(&b, nullptr);
  EXPECT_FALSE(c.flush());  // a layer cannot span buffers
  c.restore();
  EXPECT_TRUE(c.flush());
}

// The buffer without its DrawIdentity ops (which a canvas sends for a picture it played in an
// earlier buffer), and how many it had.
std::vector<uint8_t> withoutIdentities(const std::vector<uint8_t>& buffer, int* identities) {
  std::vector<uint8_t> out(buffer.begin(), buffer.begin() + cmd::kHeaderBytes);
  *identities = 0;
  ByteReader r(buffer.data(), buffer.size());
  r.seek(cmd::kHeaderBytes);
  uint32_t ops = 0;
  while (!r.atEnd() && r.ok()) {
    const size_t at = r.offset();
    const uint32_t op = r.u32(), size = r.u32();
    r.seek(at + size);
    if (op == uint32_t(cmd::Op::kDrawIdentity)) {
      ++*identities;
      continue;
    }
    out.insert(out.end(), buffer.begin() + std::ptrdiff_t(at), buffer.begin() + std::ptrdiff_t(at + size));
    ++ops;
  }
  ByteWriter w(out);
  w.patchU32(16, ops);
  w.patchU32(20, uint32_t(out.size()));
  return out;
}

// A raster canvas that counts the picture ops it plays one by one.
class CountingCanvas final : public RasterCanvas {
 public:
  using RasterCanvas::RasterCanvas;
  int playedOps = 0;
  void willPlayPictureOp(uint32_t pictureId, uint32_t opIndex) override {
    if (pictureId != 0) ++playedOps;
    RasterCanvas::willPlayPictureOp(pictureId, opIndex);
  }
};

// Draws a rect as wide as the frame asks, afresh at every playback.
class WidthDraw final : public Drawable {
 public:
  float width = 10;

 protected:
  Rect onGetBounds() override { return Rect::makeLTRB(0, 0, 100, 20); }
  void onDraw(Canvas* canvas) override { canvas->drawRect(Rect::makeLTRB(0, 0, width, 8), Paint()); }
};

struct PictureFrame {
  std::string name;
  bool replays;  // its picture's commands are copied from the frame before
  float dx = 3.5f;
  float clipRight = 200;
  bool otherPicture = false;  // the one with a drawable in it
  float drawableWidth = 10;
  bool matrixFirst = false;     // a rect drawn under another matrix just before the picture
  bool newImageHandle = false;  // the image is sent under a new handle
};

// A picture played again under the same matrix and clip after the same matrix was sent encodes
// from its last playback (from its third, the second keeping its commands), to the bytes of
// playing it op by op; any change plays it again.
TEST(CommandEncoderTest, PicturesPlayedAgainEncodeAsPlayedOpByOp) {
  auto image = Image::makeFromRGBA(2, 2, std::vector<uint8_t>(16, 200));
  PictureRecorder recorder;
  Canvas* r = recorder.beginRecording(Rect::makeLTRB(0, 0, 150, 150), true);
  Paint paint;
  paint.setAntiAlias(true);
  r->drawRRect(RRect::makeRectXY(Rect::makeLTRB(5, 5, 60, 40), 8, 8), paint);
  r->save();
  r->clipRect(Rect::makeLTRB(0, 0, 100, 100));
  r->translate(10, 50);
  r->drawImageRect(image.get(), Rect::makeLTRB(0, 0, 2, 2), Rect::makeLTRB(0, 0, 30, 30), SamplingOptions(), nullptr,
                   SrcRectConstraint::kFast);
  r->restore();
  r->drawOval(Rect::makeLTRB(80, 90, 140, 140), paint);
  const Ref<Picture> picture = recorder.finishRecordingAsPicture();
  const Ref<WidthDraw> live = makeRef<WidthDraw>();
  Canvas* q = recorder.beginRecording(Rect::makeLTRB(0, 0, 150, 150));
  q->drawCircle(20, 20, 10, paint);
  q->drawDrawable(live.get());
  const Ref<Picture> withDrawable = recorder.finishRecordingAsPicture();

  const std::vector<PictureFrame> frames = {
      {"first", false},
      {"the same again (its commands kept)", false},
      {"and again", true},
      {"moved half a pixel", false, 4},
      {"there again", true, 4},
      {"clipped narrower", false, 4, 120},
      {"another matrix sent before it", false, 4, 120, false, 10, true},
      {"that again", true, 4, 120, false, 10, true},
      {"the image under a new handle", false, 4, 120, false, 10, true, true},
      {"with a drawable", false, 4, 120, true, 10},
      {"the drawable drawing wider", false, 4, 120, true, 30},
  };
  CapturingSink sink;
  CountingCanvas kept(200, 200, &sink);
  std::vector<const Picture*> drawn;
  for (const PictureFrame& f : frames) {
    if (f.newImageHandle) image->setNativeHandle(0);
    live->width = f.drawableWidth;
    auto draw = [&](Canvas& c) {
      c.save();
      c.clipRect(Rect::makeLTRB(0, 0, f.clipRight, 200));
      if (f.matrixFirst) {
        c.save();
        c.scale(2, 2);
        c.drawRect(Rect::makeLTRB(1, 1, 5, 5), Paint());
        c.restore();
      }
      c.translate(f.dx, 2);
      c.drawPicture(f.otherPicture ? withDrawable.get() : picture.get());
      c.drawRect(Rect::makeLTRB(0, 0, 9.5f, 9.5f), paint);
      c.restore();
    };
    kept.playedOps = 0;
    draw(kept);
    ASSERT_TRUE(kept.flush());
    const std::vector<uint8_t> keptBytes = sink.buffers.back();
    RasterCanvas fresh(200, 200, &sink);
    draw(fresh);
    ASSERT_TRUE(fresh.flush());
    int keptIdentities = 0, freshIdentities = 0;
    EXPECT_EQ(withoutIdentities(keptBytes, &keptIdentities), withoutIdentities(sink.buffers.back(), &freshIdentities))
        << f.name;
    EXPECT_EQ(kept.playedOps == 0, f.replays) << f.name;
    // The shapes of a picture played in an earlier buffer are sent with their identities.
    const Picture* played = f.otherPicture ? withDrawable.get() : picture.get();
    const bool before = std::find(drawn.begin(), drawn.end(), played) != drawn.end();
    EXPECT_EQ(keptIdentities, before ? (f.otherPicture ? 1 : 2) : 0) << f.name;
    EXPECT_EQ(freshIdentities, 0) << f.name;
    drawn.push_back(played);
  }
}

}  // namespace
}  // namespace tarvo::gfx

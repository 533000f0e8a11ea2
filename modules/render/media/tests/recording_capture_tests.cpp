// Scaled recordings drawn into a surface in tiles, surface captures laid back at their scale,
// the sizes of a mipmapped decode and the residency report's buckets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "gfx/op_log_canvas.h"
#include "gfx/paint.h"
#include "gfx/picture_recorder.h"
#include "gfx/surface.h"
#include "media/images/mipmapped_decode.h"
#include "media/images/recording_capture.h"
#include "media/graphite/residency_report.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::media {
namespace {

gfx::Ref<gfx::Picture> pictureOver(const gfx::Rect& bounds) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* canvas = recorder.beginRecording(bounds);
  canvas->drawRect(gfx::Rect::makeXYWH(bounds.left, bounds.top, 4, 4), gfx::Paint());
  return recorder.finishRecordingAsPicture();
}

TEST(PictureTiles, AtMostFourByFourTilesOfTheSurfaceSize) {
  struct Case {
    gfx::Rect cull;
    int tiles;
  };
  const Case cases[] = {
      {gfx::Rect::makeLTRB(0, 0, 1000, 300), 8},  // 4 columns, 2 rows
      {gfx::Rect::makeLTRB(0, 0, 2000, 300), 8},  // columns stop at 4
      {gfx::Rect::makeLTRB(0, 0, 0, 300), 0},     // empty
      {gfx::Rect::makeLTRB(0, 0, 256, 256), 1},   // exactly one tile
      {gfx::Rect::makeLTRB(0, 0, 257, 1), 2},     // one pixel over
      {gfx::Rect::makeLTRB(-50, -50, 5000, 5000), 16},
  };
  for (const Case& c : cases) {
    gfx::OpLogCanvas log(256, 256);
    EXPECT_EQ(c.tiles, drawPictureTiles(*pictureOver(c.cull), log, 256, 256)) << gfx::describe(c.cull);
    int drawn = 0;
    for (const std::string& line : log.lines()) drawn += line.rfind("drawPicture", 0) == 0 ? 1 : 0;
    EXPECT_EQ(c.tiles, drawn) << gfx::describe(c.cull);
    EXPECT_EQ(1, log.getSaveCount());
  }
  // A cull rectangle that is not a number draws nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  gfx::OpLogCanvas log(256, 256);
  EXPECT_EQ(0, drawPictureTiles(*pictureOver(gfx::Rect::makeLTRB(0, 0, nan, 10)), log, 256, 256));
}

TEST(PictureTiles, TilesStepBySurfaceSizeFromTheCullCorner) {
  gfx::OpLogCanvas log(100, 50);
  ASSERT_EQ(4, drawPictureTiles(*pictureOver(gfx::Rect::makeLTRB(10, 20, 210, 120)), log, 100, 50));
  std::string offsets;
  for (const std::string& line : log.lines()) {
    if (line.rfind("drawPicture", 0) == 0) offsets += "|";
    if (line.rfind("translate", 0) == 0 || line.rfind("concat", 0) == 0) offsets += line + ";";
  }
  // Row by row: (−10, −20), (−110, −20), (−10, −70), (−110, −70).
  EXPECT_NE(std::string::npos, offsets.find("-110")) << offsets;
  EXPECT_NE(std::string::npos, offsets.find("-70")) << offsets;
  const std::size_t first110 = offsets.find("-110"), first70 = offsets.find("-70");
  EXPECT_LT(first110, first70) << "columns vary fastest: " << offsets;
}

class CaptureTest : public ::testing::Test {
 protected:
  raster::RasterDevice device{2};
  raster::testing::DeviceBackend backend{device};
  gfx::Ref<gfx::Surface> surface(int w, int h) { return gfx::Surface::makeRaster(&backend, w, h); }
  static std::uint32_t pixel(gfx::Surface& s, int x, int y) {
    std::uint8_t px[4] = {};
    EXPECT_TRUE(s.readPixels(gfx::IRect::makeXYWH(x, y, 1, 1), gfx::ColorType::kRGBA8888, px, 4));
    return (std::uint32_t(px[0]) << 24) | (std::uint32_t(px[1]) << 16) | (std::uint32_t(px[2]) << 8) | px[3];
  }
  static gfx::Color4f block(int u, int v) { return gfx::Color4f{u / 4.f, v / 4.f, 1, 1}; }
};

// At scale 2 one local unit spans two image pixels: a fill's sample at local (u, v) reads image
// pixel (2u, 2v); outside the image the capture is transparent.
TEST_F(CaptureTest, CaptureAtScaleTwoSamplesTwiceTheLocalPoint) {
  auto source = surface(8, 8);
  SurfaceCapture capture(source.get());
  capture.prepare(1, 0, 2);
  EXPECT_TRUE(capture.prepared());
  for (int u = 0; u < 4; ++u) {
    for (int v = 0; v < 4; ++v) {
      gfx::Paint paint;
      paint.setColor(block(u, v));
      // Local (u + 1, v): the region starts at x = 1.
      source->getCanvas()->drawRect(gfx::Rect::makeXYWH(float(u + 1), float(v), 1, 1), paint);
    }
  }
  capture.restore();
  EXPECT_FALSE(capture.prepared());
  ASSERT_TRUE(capture.capture());
  EXPECT_EQ(pixel(*source, 2 * 3, 2 * 1), pixel(*source, 2 * 3 + 1, 2 * 1 + 1));

  auto target = surface(6, 6);
  gfx::Paint fill;
  fill.setShader(capture.captureShader());
  target->getCanvas()->drawRect(gfx::Rect::makeWH(6, 6), fill);
  for (int u = 0; u < 4; ++u) {
    for (int v = 0; v < 4; ++v) {
      EXPECT_EQ(pixel(*source, 2 * u, 2 * v), pixel(*target, u, v)) << u << "," << v;
    }
  }
  EXPECT_EQ(0u, pixel(*target, 5, 1));
  EXPECT_EQ(0u, pixel(*target, 1, 5));
}

TEST_F(CaptureTest, DrawFillsOnlyAfterACaptureAndFallsBackToBlack) {
  auto source = surface(4, 4);
  SurfaceCapture capture(source.get());
  auto target = surface(10, 10);
  const std::array<float, SurfaceCapture::kUniformCount> uniforms{};
  EXPECT_FALSE(capture.draw(*target->getCanvas(), nullptr, 1, 1, 3, 3, uniforms));
  EXPECT_EQ(0u, pixel(*target, 2, 2));
  ASSERT_TRUE(capture.capture());
  // No effect to make a shader: the paint's own opaque black fills (x, y, width, height).
  EXPECT_TRUE(capture.draw(*target->getCanvas(), nullptr, 1, 1, 3, 3, uniforms));
  EXPECT_EQ(0x000000ffu, pixel(*target, 2, 2));
  EXPECT_EQ(0u, pixel(*target, 5, 5));
  EXPECT_EQ(1, target->getCanvas()->getSaveCount());
}

TEST_F(CaptureTest, AScaledRecordingRealizesIntoTheSurface) {
  ScaledRecording recording(2);
  auto out = surface(64, 64);
  const ScaledRecording::Realized early = recording.realize(*out);
  EXPECT_EQ(0, early.tiles);
  gfx::Paint red;
  red.setColor(gfx::Color4f{1, 0, 0, 1});
  recording.canvas()->drawRect(gfx::Rect::makeXYWH(10, 5, 20, 10), red);
  recording.finish();
  EXPECT_EQ(nullptr, recording.canvas());
  const ScaledRecording::Realized got = recording.realize(*out);
  // The drawn content's bounds, outset by a pixel as the recording keeps them.
  EXPECT_EQ((std::array<float, 4>{19, 9, 61, 31}), got.bounds);
  EXPECT_GT(got.bytes, 0);
  EXPECT_EQ(1, got.tiles);
  // The cull corner lands at the surface's origin.
  EXPECT_EQ(0xff0000ffu, pixel(*out, 1, 1));
  EXPECT_EQ(0u, pixel(*out, 45, 1));
}

// Damaged serialised pictures (bit flips and oversized counts, fixed seed) are refused or draw
// through the raster without a single refused command buffer (the fixture's sink fails the test
// on one), so a script's bytes can never stop the module.
TEST_F(CaptureTest, DamagedPictureBytesAreRefusedOrDrawCleanly) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* c = recorder.beginRecording(gfx::Rect::makeWH(40, 30), true);
  gfx::Paint red;
  red.setColor(gfx::Color4f{1, 0, 0, 1});
  gfx::Paint stroke;
  stroke.setStyle(gfx::PaintStyle::kStroke);
  stroke.setStrokeWidth(3);
  stroke.setAntiAlias(true);
  c->drawRect(gfx::Rect::makeXYWH(2, 3, 20, 10), red);
  c->drawCircle(20, 15, 8, stroke);
  c->save();
  c->translate(5, 5);
  c->clipRect(gfx::Rect::makeWH(20, 20), gfx::ClipOp::kIntersect, true);
  c->drawLine(0, 0, 30, 25, stroke);
  c->restore();
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(recorder.finishRecordingAsPicture()->serialize(&bytes, &error)) << error;

  std::uint32_t state = 24680;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int drawn = 0;
  for (int i = 0; i < 4000; ++i) {
    std::vector<std::uint8_t> bad = bytes;
    std::size_t at = next() % bad.size();
    if (i % 3 == 0) {
      at -= at % 4;
      const std::uint32_t huge = 0xfffffff0u + std::uint32_t(i & 15);
      std::memcpy(&bad[at], &huge, std::min<std::size_t>(4, bad.size() - at));
    } else {
      bad[at] ^= std::uint8_t(1u << (next() % 8));
    }
    gfx::Ref<gfx::Picture> picture = gfx::Picture::deserialize(bad.data(), bad.size(), &error);
    if (!picture) continue;
    ++drawn;
    auto target = surface(40, 30);
    target->getCanvas()->drawPicture(picture.get());
    std::uint8_t px[4];
    target->readPixels(gfx::IRect::makeWH(1, 1), gfx::ColorType::kRGBA8888, px, 4);
    if (HasFailure()) {
      ADD_FAILURE() << "mutation " << i << " at byte " << at;
      break;
    }
  }
  EXPECT_GT(drawn, 100);
}

TEST(MipmappedDecode, OutputAndDecodeSizes) {
  struct Case {
    DecodeSize image;
    int tw, th;
    bool eighths;
    DecodeSize output, decode;
  };
  const Case cases[] = {
      // A portrait target against a landscape image turns; the first eighth covering it decodes.
      {{4000, 3000}, 300, 400, true, {400, 300}, {500, 375}},
      {{4000, 3000}, 400, 300, true, {400, 300}, {500, 375}},
      // Larger than the image, or no target: the image's own size.
      {{4000, 3000}, 8000, 6000, true, {4000, 3000}, {4000, 3000}},
      {{4000, 3000}, 0, 300, true, {4000, 3000}, {4000, 3000}},
      {{4000, 3000}, 4000, 2999, true, {4000, 2999}, {4000, 3000}},
      // A ratio the codec meets exactly decodes at the output size.
      {{4000, 3000}, 2000, 1500, true, {2000, 1500}, {2000, 1500}},
      {{4000, 3000}, 500, 375, true, {500, 375}, {500, 375}},
      // Rounded-up sides: the first eighth that covers.
      {{4001, 3001}, 2000, 1500, true, {2000, 1500}, {2001, 1501}},
      // A codec that only decodes whole images.
      {{4000, 3000}, 300, 400, false, {400, 300}, {4000, 3000}},
      {{3000, 4000}, 300, 400, false, {300, 400}, {3000, 4000}},
  };
  for (const Case& c : cases) {
    const DecodePlan plan =
        planMipmappedDecode(c.image, c.tw, c.th, c.eighths ? eighthsScaling(c.image) : fullSizeOnly(c.image));
    EXPECT_EQ(c.output, plan.output) << c.tw << "x" << c.th;
    EXPECT_EQ(c.decode, plan.decode) << c.tw << "x" << c.th;
  }
}

// A value writer like the script block, as text, for reading key order.
struct TextOut {
  std::string text;
  TextOut& object(std::uint32_t n) {
    text += "{" + std::to_string(n) + " ";
    return *this;
  }
  TextOut& array(std::uint32_t n) {
    text += "[" + std::to_string(n) + " ";
    return *this;
  }
  TextOut& key(std::string_view k) {
    text += std::string(k) + "=";
    return *this;
  }
  TextOut& number(double v) {
    text += std::to_string(static_cast<long long>(v)) + " ";
    return *this;
  }
  TextOut& string(std::string_view v) {
    text += "'" + std::string(v) + "' ";
    return *this;
  }
};

TEST(ResidencyReport, BucketsByTypeObjectAndLabel) {
  static const char kTexture[] = "Texture";
  static const char kBuffer[] = "Buffer";
  static const char kTextureCopy[] = "Texture";  // the same text, another type name object
  ResourceCacheView context;
  context.nonpurgeable = {
      {kTexture, "atlas", 100, true, false},    // client
      {kTexture, "atlas", 50, false, true},     // GPU
      {kBuffer, "atlas", 8, true, true},        // both: a new bucket by type
      {kTexture, "glyphs", 4, false, false},    // unreferenced: a new bucket by label
      {kTextureCopy, "atlas", 2, true, false},  // another type name object
      {nullptr, "", 1, false, false},           // no type name
  };
  context.purgeableCount = 3;
  context.purgeableBytes = 30;
  context.budgetedBytes = 200;
  context.maxBytes = 1000;
  const CacheResidency r = cacheResidency(context);
  ASSERT_EQ(5u, r.buckets.size());
  EXPECT_EQ(2u, r.buckets[0].count);
  EXPECT_EQ(150u, r.buckets[0].bytes);
  EXPECT_EQ(100u, r.buckets[0].bytesHeldByClient);
  EXPECT_EQ(50u, r.buckets[0].bytesHeldByGpu);
  EXPECT_EQ(8u, r.buckets[1].bytesHeldByBoth);
  EXPECT_EQ(4u, r.buckets[2].bytesUnreferenced);
  EXPECT_EQ(kTextureCopy, r.buckets[3].typeName);
  EXPECT_EQ(165u, r.nonpurgeableBytes);
  EXPECT_EQ(6, r.nonpurgeableCount);
  EXPECT_EQ(3, r.purgeableCount);

  TextOut out;
  writeResidency(out, residencyReport(false, &context, &context));
  EXPECT_EQ(0u, out.text.find("{2 context={7 buckets=[5 {8 type='Texture' label='atlas' count=2 bytes=150 "
                              "bytesHeldByGpu=50 bytesHeldByClient=100 bytesHeldByBoth=0 bytesUnreferenced=0 "))
      << out.text;
  EXPECT_NE(std::string::npos, out.text.find("{8 type='' label='' count=1 bytes=1 ")) << out.text;
  EXPECT_NE(std::string::npos, out.text.find("nonpurgeableBytes=165 purgeableBytes=30 budgetedBytes=200 maxBytes=1000 "
                                             "nonpurgeableCount=6 purgeableCount=3 recorder={7 "))
      << out.text;
}

TEST(ResidencyReport, ALostOrIncompleteContextReportsAnEmptyObject) {
  const ResourceCacheView cache;
  using Case = std::tuple<bool, const ResourceCacheView*, const ResourceCacheView*>;
  for (const auto& [lost, context, recorder] :
       {Case{true, &cache, &cache}, Case{false, &cache, nullptr}, Case{false, nullptr, &cache}}) {
    TextOut out;
    writeResidency(out, residencyReport(lost, context, recorder));
    EXPECT_EQ("{0 ", out.text);
  }
}

}  // namespace
}  // namespace tarvo::render::media

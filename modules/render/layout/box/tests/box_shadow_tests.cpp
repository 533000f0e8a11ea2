// The shadow painters and the layer shadow cache on the op-log canvas.
#include "layout/box/box_shadows.h"
#include "layout/box/layer_shadow.h"
#include "layout/box/shadow_calls.h"

#include "box_fakes.h"
#include "box_test_support.h"

#include "gfx/image_filters.h"
#include "gfx/vertices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace tarvo::render::box {
namespace {

using testing::ops;

// Surfaces whose read-back succeeds with every pixel opaque (the shape filling the whole
// image), so the cache keeps what it builds and the blur leaves a soft rim.
struct ReadableBackend final : gfx::RasterBackend {
  std::uint32_t next = 1;
  int surfaces = 0;
  std::uint32_t createSurface(int, int, gfx::ColorType) override {
    ++surfaces;
    return next++;
  }
  bool execute(std::uint32_t, const std::uint8_t*, std::size_t) override { return true; }
  std::uint32_t uploadImage(const gfx::Image&) override { return next++; }
  std::uint32_t snapshot(std::uint32_t, const gfx::IRect&) override { return next++; }
  bool readPixels(std::uint32_t, const gfx::IRect& r, gfx::ColorType, void* out, std::size_t stride) override {
    for (int row = 0; row < r.height(); ++row)
      std::memset(static_cast<std::uint8_t*>(out) + row * stride, 255, r.width());
    return true;
  }
  void release(std::uint32_t) override {}
};

// The op log that keeps every image draw's source and destination, and every plain rectangle.
class ImageLogCanvas final : public gfx::OpLogCanvas {
 public:
  using OpLogCanvas::OpLogCanvas;
  struct Draw {
    gfx::Rect src, dst;
    int imageWidth, imageHeight;
  };
  std::vector<Draw> draws;
  std::vector<gfx::Rect> rects;

 protected:
  void onDrawImageRect(const gfx::Image* image, const gfx::Rect& src, const gfx::Rect& dst,
                       const gfx::SamplingOptions& s, const gfx::Paint* paint, gfx::SrcRectConstraint c) override {
    draws.push_back({src, dst, image->width(), image->height()});
    OpLogCanvas::onDrawImageRect(image, src, dst, s, paint, c);
  }
  void onDrawRect(const gfx::Rect& r, const gfx::Paint& paint) override {
    rects.push_back(r);
    OpLogCanvas::onDrawRect(r, paint);
  }
};

TEST(BoxShadowTest, OuterShadowDrawsTheShadowShapeOutsideTheBox) {
  gfx::OpLogCanvas canvas(300, 200);
  OuterShadow s;
  s.color = {0, 0, 0, 2};  // alpha clamps to 1
  s.maskFilter = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 4);
  s.clipOut = true;
  s.box = {20, 20, 100, 50};
  s.plainRoundedRect = true;
  s.shadow = s.box;
  EXPECT_EQ(drawOuterShadow(canvas, s), 0);
  EXPECT_EQ(ops(canvas),
            (std::vector<std::string>{
                "save", "clipRect [20 20 120 70] difference aa",  // forced rounded: anti-aliased
                "drawRRect [20 20 120 70] radii 0,0 0,0 0,0 0,0 paint{#FF000000 SrcOver fill maskfilter}", "restore"}));
  canvas.clearLog();
  s.clipOut = false;
  s.plainRoundedRect = false;
  s.smoothing = 0;
  s.maskFilter = nullptr;
  EXPECT_EQ(drawOuterShadow(canvas, s), 1);
  ASSERT_EQ(ops(canvas).size(), 1u);
  EXPECT_EQ(ops(canvas)[0].rfind("drawPath", 0), 0u);
}

TEST(BoxShadowTest, InsetShadowFillsTheBandAroundTheHole) {
  struct Case {
    double spread;
    const char* hole;
  };
  // Radii 10: spread 4 leaves radii 6; spread 12 square corners; spread 60 an empty hole.
  const Case cases[] = {{4, "[24 24 116 66] radii 6,6"}, {12, "[32 32 108 58] radii 0,0"}, {60, "empty"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spread);
    gfx::OpLogCanvas canvas(300, 200);
    InsetShadow s;
    s.color = {0, 0, 0, 1};
    s.box = {20, 20, 100, 50};
    s.radii = {10, 10, 10, 10};
    s.spread = c.spread;
    s.blurRadius = 5;
    drawInsetShadow(canvas, s);
    const std::vector<std::string> log = ops(canvas);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "clipRRect [20 20 120 70] radii 10,10 10,10 10,10 10,10 intersect aa");
    // Margin 3 · 5 + 50 = 65 around the box.
    EXPECT_NE(log[2].find("-45,-45"), std::string::npos) << log[2];
    EXPECT_NE(log[2].find("evenodd"), std::string::npos) << log[2];
  }
}

TEST(BoxShadowTest, ElevationShadowAlphasAndEmptyBoxes) {
  EXPECT_EQ(shadowColor({1, 0.5f, 0, 1}, kAmbientAlpha), 0x09FF8000u);
  EXPECT_EQ(shadowColor({1, 0.5f, 0, 1}, kSpotAlpha), 0x30FF8000u);
  EXPECT_EQ(shadowColor({0, 0, 0, 0.5f}, kSpotAlpha) >> 24, 24u);
  gfx::OpLogCanvas canvas(300, 200);
  ElevationShadow s;
  s.color = {0, 0, 0, 1};
  s.elevation = 8;
  s.lightHeight = 600;
  s.lightRadius = 800;
  s.box = {20, 20, 0, 50};
  drawElevationShadow(canvas, s);
  EXPECT_TRUE(canvas.lines().empty());
  s.box.width = 100;
  drawElevationShadow(canvas, s);
  EXPECT_FALSE(canvas.lines().empty());
  EXPECT_EQ(canvas.getSaveCount(), 1);
}

// The rings' meshes as drawn (device pixels).
class MeshLogCanvas final : public gfx::OpLogCanvas {
 public:
  using OpLogCanvas::OpLogCanvas;
  std::vector<std::vector<gfx::Point>> meshes;

 protected:
  void onDrawVertices(const gfx::Vertices* v, gfx::BlendMode mode, const gfx::Paint& paint) override {
    meshes.push_back(v->positions());
    OpLogCanvas::onDrawVertices(v, mode, paint);
  }
};

// The light is placed in device pixels: a canvas at scale 2 with the scale argument 2 puts the
// rings' outer corners (their device bounds) exactly twice as far out as scale 1 does.
TEST(BoxShadowTest, ElevationShadowLightIsInDeviceUnits) {
  ElevationShadow s;
  s.color = {0, 0, 0, 1};
  s.elevation = 10;
  s.lightX = 120;
  s.lightHeight = 600;
  s.lightRadius = 800;
  s.box = {20, 20, 100, 60};
  s.radii = {8, 8, 8, 8};
  MeshLogCanvas plain(300, 200), scaled(600, 400);
  drawElevationShadow(plain, s);
  scaled.scale(2, 2);
  scaled.clearLog();
  s.scale = 2;
  drawElevationShadow(scaled, s);
  ASSERT_EQ(plain.meshes.size(), 2u);  // ambient and spot
  ASSERT_EQ(scaled.meshes.size(), 2u);
  for (std::size_t ring = 0; ring < 2; ++ring) {
    // Vertex 3 of each corner is the corner of the ring's device bounds.
    for (std::size_t corner = 3; corner < 24; corner += 6) {
      EXPECT_NEAR(scaled.meshes[ring][corner].x, 2 * plain.meshes[ring][corner].x, 1e-3) << ring << "," << corner;
      EXPECT_NEAR(scaled.meshes[ring][corner].y, 2 * plain.meshes[ring][corner].y, 1e-3) << ring << "," << corner;
    }
  }
  // A light off to the side at scale 1: the spot shadow moves away from it.
  MeshLogCanvas sideways(300, 200);
  s.scale = 1;
  s.lightX = 1000;
  drawElevationShadow(sideways, s);
  ASSERT_EQ(sideways.meshes.size(), 2u);
  EXPECT_LT(sideways.meshes[1][3].x, plain.meshes[1][3].x);
  EXPECT_EQ(sideways.meshes[0], plain.meshes[0]) << "the ambient ring does not follow the light";
}

TEST(LayerShadowTest, BlurKernelWeightsSumToOne) {
  for (const double sigma : {0.5, 1.0, 2.0, 3.7, 12.0}) {
    SCOPED_TRACE(sigma);
    const BlurKernel k = blurKernel(sigma);
    EXPECT_EQ(k.radius, static_cast<std::int32_t>(std::ceil(2.5 * sigma)));
    const std::int32_t sides = std::accumulate(k.weights.begin() + 1, k.weights.end(), 0);
    EXPECT_EQ(k.weights[0] + 2 * sides, 16384);
    // The centre takes the rounding remainder, so it may sit a unit below its neighbour.
    for (std::size_t i = 1; i < k.weights.size(); ++i) EXPECT_GE(k.weights[i], 0);
    EXPECT_GE(k.weights[0], k.weights[1] - 1);
  }
  EXPECT_EQ(blurKernel(2).radius, 5);
  EXPECT_EQ(layerShadowPad(2), 7);
  EXPECT_EQ(layerShadowPad(0), 1);
}

TEST(LayerShadowTest, BlurKeepsFlatAreasAndSpreadsEdges) {
  // A 40 × 40 buffer, opaque on the left half.
  std::vector<std::uint8_t> pixels(40 * 40, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 20; ++x) pixels[y * 40 + x] = 255;
  blurAlpha(pixels, 40, 40, blurKernel(2));
  EXPECT_EQ(pixels[20 * 40 + 5], 255);  // far from every edge
  EXPECT_EQ(pixels[20 * 40 + 35], 0);   // beyond the kernel's reach
  EXPECT_GT(pixels[20 * 40 + 20], 40);  // the edge spread out
  EXPECT_LT(pixels[20 * 40 + 19], 215);
  EXPECT_LT(pixels[0], 255);  // outside samples count as 0
}

struct LayerShadowFixture : ::testing::Test {
  LayerShadowFixture() { services.backend = &backend; }
  LayerShadow box(double width, double height, double radius, double sigma) {
    LayerShadow s;
    s.color = {0, 0, 0, 0.5f};
    s.x = 50;
    s.y = 40;
    s.width = width;
    s.height = height;
    s.radii = {radius, radius, radius, radius};
    s.sigma = sigma;
    s.snap = true;
    return s;
  }
  ReadableBackend backend;
  testing::FakeServices services;
  LayerShadowCache cache;
  ImageLogCanvas canvas{800, 600};
};

TEST_F(LayerShadowFixture, GridCoversTheBoxAndItsPadWithAStretchedImage) {
  // Off whole pixels: nine image slices, the middle row and column stretched.
  LayerShadow loose = box(300, 40, 8, 4);
  loose.x = 50.5;
  loose.y = 40.5;
  loose.snap = false;
  cache.draw(canvas, loose, services);
  ASSERT_EQ(cache.entries().size(), 1u);
  ASSERT_FALSE(canvas.draws.empty());
  const int imageWidth = canvas.draws[0].imageWidth;
  EXPECT_LT(imageWidth, 300 + 2 * 13);
  gfx::Rect covered = canvas.draws[0].dst;
  float widths = 0;
  for (const auto& d : canvas.draws) {
    covered.join(d.dst);
    if (d.dst.top == canvas.draws[0].dst.top) widths += d.dst.width();
  }
  for (const auto& r : canvas.rects) covered.join(r);
  EXPECT_EQ(covered, gfx::Rect::makeXYWH(50.5f - 13, 40.5f - 13, 326, 66));
  EXPECT_EQ(widths, 326);
  // Clip-out of the box before the slices, which come already tinted.
  EXPECT_NE(canvas.text().find("clipRRect [50.5 40.5 350.5 80.5] radii 8,8 8,8 8,8 8,8 difference aa"),
            std::string::npos);
  EXPECT_EQ(canvas.text().find("colorfilter"), std::string::npos);
}

// On whole pixels the stretched slices are plain one-colour spans, the corners are copied
// texel for texel, and nothing is drawn where the box surely covers the shadow.
TEST_F(LayerShadowFixture, SlicesOnWholePixelsAreSpansAndCopies) {
  const LayerShadow s = box(300, 200, 8, 4);
  cache.draw(canvas, s, services);
  // Only the corners are images, cut around the box.
  ASSERT_FALSE(canvas.draws.empty());
  EXPECT_LE(canvas.draws.size(), 4u * 3);
  for (const auto& d : canvas.draws) EXPECT_EQ(d.dst.width() * d.dst.height(), (d.src.width()) * d.src.height());
  const std::string text = canvas.text();
  EXPECT_EQ(text.find("linear"), std::string::npos);
  EXPECT_EQ(text.find("colorfilter"), std::string::npos);
  ASSERT_FALSE(canvas.rects.empty());
  gfx::Rect covered = canvas.draws[0].dst;
  for (const auto& d : canvas.draws) covered.join(d.dst);
  float area = 0;
  const gfx::Rect inside = gfx::Rect::makeLTRB(50 + 9, 40 + 9, 350 - 9, 240 - 9);
  for (const auto& r : canvas.rects) {
    covered.join(r);
    area += r.width() * r.height();
    EXPECT_FALSE(r.intersects(inside)) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  }
  EXPECT_EQ(covered, gfx::Rect::makeXYWH(50 - 13, 40 - 13, 326, 226));
  // Spans run together: far fewer rectangles than rows and columns of the rim.
  EXPECT_LT(canvas.rects.size(), 4u * 2 * 13);
  EXPECT_LT(area, 326.f * 226 - 280.f * 180);
  // The tinted copy is made once per colour and kept with its image.
  canvas.draws.clear();
  cache.draw(canvas, s, services);
  LayerShadow other = s;
  other.color = {1, 0, 0, 0.25f};
  cache.draw(canvas, other, services);
  ASSERT_EQ(cache.entries().size(), 1u);
  ASSERT_EQ(cache.entries()[0].tinted.size(), 2u);
  EXPECT_EQ(cache.entries()[0].tinted[0].tint, 0x40000040u);
}

TEST_F(LayerShadowFixture, WidthsThatDifferOnlyInStretchShareAnImage) {
  cache.draw(canvas, box(300, 40, 8, 4), services);
  cache.draw(canvas, box(420, 40, 8, 4), services);
  EXPECT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(backend.surfaces, 1);
  // A fraction is taken off the key and added back to the stretched column.
  canvas.draws.clear();
  canvas.rects.clear();
  cache.draw(canvas, box(100.4, 40, 8, 4), services);
  EXPECT_EQ(cache.entries().size(), 1u);
  float widths = 0;
  for (const auto& d : canvas.draws) {
    if (d.dst.top == canvas.draws[0].dst.top) widths += d.dst.width();
  }
  for (const auto& r : canvas.rects) {
    if (r.top == canvas.draws[0].dst.top) widths += r.width();
  }
  EXPECT_FLOAT_EQ(widths, 126.4f);
  // Without snap the fraction stays in the key.
  LayerShadow loose = box(100.4, 40, 8, 4);
  loose.snap = false;
  cache.draw(canvas, loose, services);
  EXPECT_EQ(cache.entries().size(), 2u);
}

TEST_F(LayerShadowFixture, OldestImagesLeaveBeyondTheBudget) {
  services.clock = 5;
  for (int i = 0; i < 8; ++i) cache.draw(canvas, box(1000, 1000, 400 + i, 0), services);
  EXPECT_LE(cache.bytes(), LayerShadowCache::kBudget);
  EXPECT_LT(cache.entries().size(), 8u);
  std::int32_t total = 0;
  for (const auto& e : cache.entries()) total += e.image->width() * e.image->height();
  EXPECT_EQ(total, cache.bytes());
  EXPECT_EQ(cache.entries().front().key[2], 407);
  // The newest is still a hit; the oldest is gone and built again.
  const int surfaces = backend.surfaces;
  cache.draw(canvas, box(1000, 1000, 407, 0), services);
  EXPECT_EQ(backend.surfaces, surfaces);
  cache.draw(canvas, box(1000, 1000, 400, 0), services);
  EXPECT_EQ(backend.surfaces, surfaces + 1);
  // Every build was reported with its 136-character label.
  ASSERT_EQ(services.reports.size(), 9u);
  EXPECT_EQ(services.reports[0].kind, 15);
  EXPECT_EQ(services.reports[0].label.size(), 136u);
  EXPECT_EQ(services.reports[0].label.substr(0, 7), "shadow:");
}

TEST_F(LayerShadowFixture, EmptyBoxesDrawAndCacheNothing) {
  services.clock = 5;
  cache.draw(canvas, box(0, 40, 8, 4), services);
  cache.draw(canvas, box(40, -1, 8, 4), services);
  EXPECT_TRUE(cache.entries().empty());
  EXPECT_TRUE(canvas.lines().empty());
  EXPECT_TRUE(services.reports.empty());
}

// The export bodies: a canvas of 0 is ignored; the layer shadow uses the module's one cache.
TEST(ShadowCallsTest, ExportArgumentsReachThePainters) {
  gfx::Ref<gfx::MaskFilter> blur = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 2);
  EXPECT_EQ(
      callBoxShadow(nullptr, 0, 0, 0, 1, blur.get(), 1, -1, 0, 0, 0, 10, 10, 0, 0, 0, 0, 1, 0, 0, 10, 10, 0, 0, 0, 0),
      0);
  gfx::OpLogCanvas canvas(100, 100);
  EXPECT_EQ(
      callBoxShadow(&canvas, 0, 0, 0, 1, blur.get(), 1, 0, 0, 0, 0, 10, 10, 0, 0, 0, 0, 0, 2, 3, 10, 10, 0, 0, 0, 0),
      1);
  ASSERT_EQ(ops(canvas).size(), 1u);
  EXPECT_NE(ops(canvas)[0].find("maskfilter"), std::string::npos);
  canvas.clearLog();
  callBoxShadowInset(&canvas, 0, 0, 0, 1, nullptr, -1, 0, 0, 50, 50, 4, 4, 4, 4, 1, 1, 0, 2);
  EXPECT_EQ(ops(canvas).size(), 4u);
  canvas.clearLog();
  callBoxElevationShadow(&canvas, 0, 0, 0, 1, 2, 4, 50, 300, 400, 0, 0, 0, 50, 0, 0, 0, 0, -1);
  EXPECT_TRUE(ops(canvas).empty());

  ReadableBackend backend;
  testing::FakeServices services;
  services.backend = &backend;
  BoxPainting painting(services);
  callBoxLayerShadow(painting, &canvas, 0, 0, 0, 1, -1, 3, 10, 10, 60, 30, 4, 4, 4, 4, 0, 2, 1);
  EXPECT_EQ(painting.layerShadows.entries().size(), 1u);
  callBoxLayerShadow(painting, nullptr, 0, 0, 0, 1, -1, 5, 10, 10, 60, 30, 4, 4, 4, 4, 0, 2, 1);
  EXPECT_EQ(painting.layerShadows.entries().size(), 1u);
}

TEST_F(LayerShadowFixture, ImagesBeyondThirtyTwoBitSizesStopTheModule) {
  // Corners this large leave nothing to stretch: the image would need 14 GB.
  EXPECT_DEATH(cache.draw(canvas, box(60000, 60000, 30000, 0), services), "layer shadow image does not fit");
}

TEST(LayerShadowCornerTest, CornerVerticesLieOnPixelRowsAndOnTheCircle) {
  gfx::Path path;
  path.moveTo(0, 0);
  appendCornerPolyline(path, 100, 10.5, Corner::kTopRight, 20);
  const std::vector<gfx::Point> points = testing::onCurvePoints(path);
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points[1], (gfx::Point{80, 10.5f}));
  EXPECT_EQ(points.back(), (gfx::Point{100, 30.5f}));
  for (std::size_t i = 2; i + 1 < points.size(); ++i) {
    EXPECT_EQ(points[i].y, std::floor(points[i].y)) << i;  // whole-pixel rows
    const double dx = points[i].x - 80, dy = points[i].y - 30.5;
    EXPECT_NEAR(std::hypot(dx, dy), 20, 0.15) << i;  // within 1% of the quarter circle
  }
  gfx::Path square;
  square.moveTo(0, 0);
  appendCornerPolyline(square, 100, 10, Corner::kBottomLeft, 0);
  EXPECT_EQ(testing::onCurvePoints(square).back(), (gfx::Point{100, 10}));
}

}  // namespace
}  // namespace tarvo::render::box

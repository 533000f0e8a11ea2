// A continuous-corner box in one colour drawn through the continuous-shape program: the rows
// measured only at their ends (an aliased rectangle, with no mask) give the bytes the program
// gives over every pixel (the same rectangle anti-aliased on fractional edges, whose mask
// sends it through the program at each covered pixel; its edges lie where the program is
// transparent, so they change nothing).
#include "raster_fixture.h"

#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"

#include <cstring>
#include <string>
#include <vector>

namespace tarvo::raster {
namespace {

struct Box {
  const char* name;
  float x, y, width, height, radius;
  float scale;
  gfx::Color4f color;
  bool clipPath;  // an anti-aliased round clip over part of the box
};

void PrintTo(const Box& b, std::ostream* os) { *os << b.name; }

constexpr int kW = 240, kH = 200;

// A background of varied bytes, so that a blend of any colour shows.
void drawBackground(gfx::Canvas& canvas) {
  gfx::Paint paint;
  paint.setShader(gfx::GradientShader::makeLinear({0, 0}, {float(kW), float(kH)},
                                                  {gfx::Color4f{1, 0.2f, 0, 1}, gfx::Color4f{0, 0.4f, 1, 0.6f}}, {0, 1},
                                                  gfx::TileMode::kClamp));
  canvas.drawPaint(paint);
}

std::vector<uint8_t> drawBox(const Box& b, bool wholeRect) {
  RasterDevice device(3);
  const uint32_t surface = device.createSurface(kW, kH, PixelFormat::kRGBA8888);
  testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(kW, kH, &sink);
  drawBackground(canvas);
  canvas.save();
  if (b.clipPath) {
    gfx::PathBuilder clip;
    clip.addOval(gfx::Rect::makeXYWH(30.5f, 20.25f, 150, 130));
    canvas.clipPath(clip.detach(), gfx::ClipOp::kIntersect, true);
  }
  canvas.scale(b.scale, b.scale);
  const float px = 1 / b.scale;
  const float values[] = {b.x + b.width / 2, b.y + b.height / 2, b.width / 2, b.height / 2, b.radius, px};
  std::vector<uint8_t> uniforms(sizeof values);
  std::memcpy(uniforms.data(), values, sizeof values);
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectContinuousShape);
  EXPECT_TRUE(made.effect) << made.error;
  gfx::Paint paint;
  paint.setShader(made.effect->makeShader(std::move(uniforms), {gfx::ColorShader::make(b.color)}, nullptr, nullptr));
  const gfx::Rect box = gfx::Rect::makeXYWH(b.x, b.y, b.width, b.height);
  if (wholeRect) {
    canvas.drawRect(box.makeOutset(2 * px, 2 * px), paint);
  } else {
    // Fractional, anti-aliased edges: drawn through a mask, the program at each pixel.
    paint.setAntiAlias(true);
    canvas.drawRect(box.makeOutset(2.3f * px, 2.3f * px), paint);
  }
  canvas.restore();
  EXPECT_TRUE(canvas.flush());
  const Surface& s = *device.surface(surface);
  std::vector<uint8_t> bytes;
  for (int y = 0; y < kH; ++y) bytes.insert(bytes.end(), s.row(y), s.row(y) + kW * 4);
  return bytes;
}

const Box kBoxes[] = {
    {"card", 10, 12, 62, 50, 14, 3, {0.2f, 0.48f, 0.84f, 1}, false},
    {"translucent", 8.3f, 5.7f, 100, 80, 20, 2, {0.9f, 0.1f, 0.3f, 0.55f}, false},
    {"roundest", 20, 15, 60, 40, 30, 2.5f, {0, 0.6f, 0.2f, 1}, false},  // the radius past half the side
    {"small", 40.2f, 30.6f, 9, 7, 3, 3, {1, 1, 1, 1}, false},
    {"unscaled", 12.5f, 9.25f, 200, 170, 40, 1, {0.1f, 0.1f, 0.1f, 0.8f}, false},
    {"clipped", 10, 10, 70, 60, 16, 2.75f, {0.3f, 0.2f, 0.9f, 1}, true},
    // Edges on whole and half pixels, where a row outside the edge is exactly uncovered at
    // the middle and the corners' runs are measured within a rounding of it.
    {"aligned", 10, 10, 60, 40, 12, 2, {0.5f, 0.5f, 0.5f, 1}, false},
    {"halfAligned", 5, 7, 100, 90, 18, 1.5f, {0.2f, 0.7f, 0.4f, 0.9f}, false},
    {"pill", 20, 30, 180, 40, 20, 1, {0.9f, 0.6f, 0.1f, 1}, false},
    // Past the surface's sides, so rows are whole up to one end; and tall and narrow, so each
    // band's first row is guessed far from where a corner's rows move fastest.
    {"offRight", 60, 10, 100, 70, 24, 2, {0.4f, 0.1f, 0.6f, 1}, false},
    {"offLeft", -30.5f, 20.25f, 80, 50, 18, 2.5f, {0.1f, 0.5f, 0.5f, 0.7f}, false},
    {"tall", 30.3f, 4.6f, 14, 180, 7, 1, {0.8f, 0.8f, 0.2f, 1}, false},
};

class ContinuousFillTest : public ::testing::TestWithParam<Box> {};

TEST_P(ContinuousFillTest, RowEndsGiveTheProgramsBytes) {
  const Box& b = GetParam();
  const std::vector<uint8_t> fast = drawBox(b, true), program = drawBox(b, false);
  ASSERT_EQ(fast.size(), program.size());
  size_t differing = 0, first = fast.size();
  for (size_t i = 0; i < fast.size(); ++i)
    if (fast[i] != program[i]) {
      ++differing;
      if (first == fast.size()) first = i;
    }
  EXPECT_EQ(differing, 0u) << "first at pixel (" << first / 4 % kW << ", " << first / 4 / kW << ")";
  // And the box is there: its middle pixel differs from the background's.
  const std::vector<uint8_t> none = [] {
    RasterDevice device(1);
    const uint32_t surface = device.createSurface(kW, kH, PixelFormat::kRGBA8888);
    testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(kW, kH, &sink);
    drawBackground(canvas);
    EXPECT_TRUE(canvas.flush());
    const Surface& s = *device.surface(surface);
    return std::vector<uint8_t>(s.row(0), s.row(0) + size_t(kW) * kH * 4);
  }();
  const int cx = int((b.x + b.width / 2) * b.scale), cy = int((b.y + b.height / 2) * b.scale);
  const size_t at = (size_t(cy) * kW + size_t(cx)) * 4;
  EXPECT_NE(std::memcmp(fast.data() + at, none.data() + at, 4), 0);
}

INSTANTIATE_TEST_SUITE_P(Boxes, ContinuousFillTest, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<Box>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::raster

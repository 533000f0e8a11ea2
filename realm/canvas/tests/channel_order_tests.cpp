// Drawings made with the canvas's pixels left in the script's channel order leave the bytes
// that swapping the box to cairo's order and back left: each case's digest was taken from the
// swapping drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/channel_order.h"
#include "realm/canvas/text_drawing.h"

namespace tarvo::realm::canvas {
namespace {

// The background's arithmetic relies on this size: x * 4 ends at 252, y * 8 at 248 and 96 + y * 4
// at 220, so the channels stay within a byte. A larger canvas would wrap them, and another size
// also changes the digests below.
constexpr int kWidth = 64, kHeight = 32;

// Flattens path commands into one run of numbers: the command, six numbers of a default-made
// transform, then its arguments. The triangle below becomes three records of 9 numbers and a last
// one of 7, 34 in all.
std::vector<double> records(std::initializer_list<std::pair<double, std::vector<double>>> commands) {
  const Affine m{};
  std::vector<double> out;
  for (const auto& [command, args] : commands) {
    out.insert(out.end(), {command, m.a, m.b, m.c, m.d, m.e, m.f});
    out.insert(out.end(), args.begin(), args.end());
  }
  return out;
}

// A triangle with slanted edges, so that its coverage has partial pixels.
std::vector<double> triangle() { return records({{0, {3.3, 2.5}}, {1, {58.7, 9.2}}, {1, {20.1, 29.6}}, {6, {}}}); }

// Premultiplied pixels whose red and blue differ everywhere, some of them translucent.
std::shared_ptr<CanvasSurface> background() {
  auto canvas = CanvasSurface::create(*canvasSizeOf(kWidth, kHeight));
  auto pixels = canvas->pixels();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      auto* p = reinterpret_cast<uint8_t*>(pixels.data()) + (y * kWidth + x) * 4;
      // The left half is opaque; the right half runs from alpha 96 in the top row to 220 in the
      // bottom one.
      const uint8_t alpha = uint8_t(x < kWidth / 2 ? 255 : 96 + y * 4);
      // Scaling by alpha keeps a colour at or below it, as premultiplied pixels need. At x = 40, y
      // = 10 alpha is 136 and the colours become 85, 42 and 50.
      p[0] = uint8_t(alpha * (x * 4) / 255);
      p[1] = uint8_t(alpha * (y * 8) / 255);
      p[2] = uint8_t(alpha * (255 - x * 4) / 255);
      p[3] = alpha;
    }
  return canvas;
}

// Hashes the bytes in memory order, so two channels changing places alters the result as a wrong
// value would.
uint64_t digestOf(const CanvasSurface& canvas) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (std::byte b : canvas.pixels()) hash = (hash ^ uint8_t(b)) * 1099511628211ull;
  return hash;
}

enum class Shape { Fill, Stroke, Clear, FillText, StrokeText };

// The digest stands for the whole canvas after one drawing, so it holds only with the background,
// path, text, font and colours the test uses; changing one of those means taking the digests anew.
struct Case {
  const char* name;
  Shape shape;
  const char* op;
  double alpha;
  uint64_t digest;
};

const Case kCases[] = {
    {"fill, source-over", Shape::Fill, "source-over", 1, 0xb8a47fc6ff397e7bull},
    {"fill, source-over at half alpha", Shape::Fill, "source-over", 0.5, 0xe5e8c1c93337b78cull},
    {"fill, multiply", Shape::Fill, "multiply", 1, 0xd3af2f72157d5dfdull},
    {"fill, screen at half alpha", Shape::Fill, "screen", 0.5, 0x4c8becafbfd88bcbull},
    {"fill, xor", Shape::Fill, "xor", 1, 0x53a41571574fc909ull},
    {"fill, copy", Shape::Fill, "copy", 0.7, 0xc8ead2bed656dcb6ull},
    {"fill, destination-in", Shape::Fill, "destination-in", 1, 0x56a32ccbba4e8688ull},
    {"fill, lighter", Shape::Fill, "lighter", 1, 0xf6aa345acdbfc37cull},
    {"fill, difference", Shape::Fill, "difference", 1, 0xeeaa5a2bb78b893aull},
    {"fill, hue", Shape::Fill, "hue", 1, 0x8cf68c1d89ef38d7ull},
    {"fill, luminosity", Shape::Fill, "luminosity", 1, 0xd35af92b61e38e53ull},
    {"stroke, source-over", Shape::Stroke, "source-over", 1, 0x2e715b46519d5df3ull},
    {"stroke, overlay at half alpha", Shape::Stroke, "overlay", 0.5, 0x3bd77cf681720e4dull},
    {"stroke, source-in", Shape::Stroke, "source-in", 1, 0xb9474554a9e332e9ull},
    {"clear", Shape::Clear, "source-over", 1, 0xbdab715bc7573a2full},
    {"text, source-over", Shape::FillText, "source-over", 1, 0xf67b5bbaa7518683ull},
    {"text, multiply at half alpha", Shape::FillText, "multiply", 0.5, 0xe6bc6b639fd93ec2ull},
    {"text, color-burn", Shape::FillText, "color-burn", 1, 0xc7b8fe00556c8d08ull},
    {"text, saturation", Shape::FillText, "saturation", 1, 0xe2da0dcdf8f39decull},
    {"stroked text, source-atop", Shape::StrokeText, "source-atop", 1, 0x0af129a5f00744ceull},
};

TEST(CanvasChannelOrderTest, DrawingsLeaveTheBytesOfTheSwappedDrawing) {
  TextLines lines;
  const CanvasFont font{"DejaVu Sans", 15, 700, false};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto canvas = background();
    DrawState state;
    state.op = compositeOperator(c.op);
    state.alpha = c.alpha;
    // Both paints are translucent and have red far from blue, so the pixels underneath and a
    // mix-up of channels both show in the digest.
    state.fill.color = {200, 40, 10, 0.8};
    state.stroke.color = {20, 180, 240, 0.9};
    state.lineWidth = 3.5;
    switch (c.shape) {
      case Shape::Fill: drawPath(*canvas, PathOperation::Fill, triangle(), false, state); break;
      case Shape::Stroke: drawPath(*canvas, PathOperation::Stroke, triangle(), false, state); break;
      case Shape::Clear: drawPath(*canvas, PathOperation::Clear, triangle(), false, state); break;
      case Shape::FillText:
      case Shape::StrokeText:
        drawText(*canvas, lines, c.shape == Shape::StrokeText, "Rgb Ω 42", font, 2.5, 22, std::nullopt, state);
        break;
    }
    EXPECT_EQ(digestOf(*canvas), c.digest);
  }
}

// The swap itself, across lengths that do and do not fill the widest vectors, in place and
// into another buffer.
TEST(CanvasChannelOrderTest, SwapsRedAndBlueOfEveryPixel) {
  for (size_t count : {0, 1, 3, 7, 8, 9, 31, 33, 100}) {
    SCOPED_TRACE(count);
    // The target starts as 0xee, so a pixel the copy skips keeps four equal bytes, which no
    // expected pixel has.
    std::vector<uint8_t> from(count * 4), to(count * 4, 0xee), expected(count * 4);
    // A pixel's red and blue end up 74 apart modulo 256, so a pixel left unswapped cannot match.
    for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 37 + 11);
    for (size_t i = 0; i < count; ++i) {
      expected[i * 4] = from[i * 4 + 2];
      expected[i * 4 + 1] = from[i * 4 + 1];
      expected[i * 4 + 2] = from[i * 4];
      expected[i * 4 + 3] = from[i * 4 + 3];
    }
    copySwappingRedBlue(from.data(), to.data(), count);
    EXPECT_EQ(to, expected);
    // In place comes last, because it overwrites the input that the first copy was made from.
    copySwappingRedBlue(from.data(), from.data(), count);
    EXPECT_EQ(from, expected);
  }
}

}  // namespace
}  // namespace tarvo::realm::canvas

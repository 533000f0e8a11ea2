// Draws that cairo would refuse leave the canvas's context as it was: its clip and saved
// states survive them, and what is drawn after them is drawn as before.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/text_drawing.h"
#include "realm/canvas/tests/surface_fixture.h"

namespace tarvo::realm::canvas {
namespace {

using testing::rectangle;

constexpr int kSize = 40;

// The alpha of the pixel at (x, y).
uint8_t alphaAt(CanvasSurface& canvas, int x, int y) {
  const auto pixels = testing::pixelsOf(canvas);
  return std::to_integer<uint8_t>(pixels[(y * kSize + x) * 4 + 3]);
}

// A transform each of whose entries is finite but whose determinant overflows: cairo takes it
// for singular.
DrawState overflowingTransform() {
  DrawState state;
  state.m = {1e300, 0, 0, 1e300, 0, 0};
  return state;
}

TEST(CanvasContextTest, DrawsUnderATransformCairoRefusesKeepTheClip) {
  auto image = app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
  struct Case {
    const char* name;
    std::function<void(CanvasSurface&)> draw;
  };
  const Case cases[] = {
      {"stroke",
       [](CanvasSurface& c) {
         drawPath(c, PathOperation::Stroke, rectangle(2, 2, 20, 20), false, overflowingTransform());
       }},
      {"gradient fill",
       [](CanvasSurface& c) {
         DrawState state = overflowingTransform();
         state.fill.gradient = Gradient{true, {0, 0, 10, 0}, {{0, 255, 0, 0, 1}, {1, 0, 0, 255, 1}}};
         drawPath(c, PathOperation::Fill, rectangle(2, 2, 20, 20), false, state);
       }},
      {"image",
       [&](CanvasSurface& c) {
         drawImage(c, image.get(), {0, 0, 4, 4, 0, 0, 30, 30}, overflowingTransform());
       }},
      {"text",
       [](CanvasSurface& c) {
         drawText(c, false, "Label", CanvasFont{"DejaVu Sans", 12, 400, false}, 2, 20, std::nullopt,
                  overflowingTransform());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto canvas = CanvasSurface::create(*canvasSizeOf(kSize, kSize));
    canvas->save();
    clipPath(*canvas, rectangle(0, 0, 10, 10), false);
    c.draw(*canvas);
    EXPECT_EQ(cairo_status(canvas->context()), CAIRO_STATUS_SUCCESS);
    // Filled after it, the whole canvas is still cut to the clip.
    DrawState opaque;
    drawPath(*canvas, PathOperation::Fill, rectangle(0, 0, kSize, kSize), false, opaque);
    EXPECT_EQ(alphaAt(*canvas, 5, 5), 255);
    EXPECT_EQ(alphaAt(*canvas, 25, 25), 0) << "the clip was lost";
    // And the saved state is still there to restore.
    canvas->restore();
    EXPECT_EQ(cairo_status(canvas->context()), CAIRO_STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace tarvo::realm::canvas

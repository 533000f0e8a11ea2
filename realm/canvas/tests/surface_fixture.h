// Canvases, path records and pixel copies for the tests that draw on a canvas directly.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas::testing {

// A width × height canvas holding a premultiplied pattern (every alpha `alpha`, each colour
// channel below it, stepping by `step`): something under a draw for its operator to combine with.
inline std::shared_ptr<CanvasSurface> patternedCanvas(int width, int height, int alpha, int step) {
  auto canvas = CanvasSurface::create(*canvasSizeOf(width, height));
  for (std::size_t i = 0; i < canvas->pixels().size(); ++i)
    canvas->pixels()[i] = std::byte(i % 4 == 3 ? alpha : (i * step) % alpha);
  cairo_surface_mark_dirty(canvas->target());
  return canvas;
}

// A copy of the canvas's pixels once cairo has finished drawing them.
inline std::vector<std::byte> pixelsOf(CanvasSurface& canvas) {
  cairo_surface_flush(canvas.target());
  const auto pixels = canvas.pixels();
  return {pixels.begin(), pixels.end()};
}

// Path records as a script writes them: each command with the transform it was made under,
// then its arguments.
inline std::vector<double> records(std::initializer_list<std::pair<double, std::vector<double>>> commands,
                                   const Affine& m = Affine{}) {
  std::vector<double> out;
  for (const auto& [command, args] : commands) {
    out.insert(out.end(), {command, m.a, m.b, m.c, m.d, m.e, m.f});
    out.insert(out.end(), args.begin(), args.end());
  }
  return out;
}

// What fillRect records: a move, three lines and a close, each under the transform.
inline std::vector<double> rectangle(double x, double y, double w, double h, const Affine& m = Affine{}) {
  return records({{0, {x, y}}, {1, {x + w, y}}, {1, {x + w, y + h}}, {1, {x, y + h}}, {6, {}}}, m);
}

}  // namespace tarvo::realm::canvas::testing

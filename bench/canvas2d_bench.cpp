// The native 2D canvas on a 390 × 844 canvas: full-canvas fills (against cairo filling a
// plain surface of the same size, which is the floor) and small text draws.
#include <benchmark/benchmark.h>

#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/text_drawing.h"
#include "bench_exit.h"

namespace {

using namespace tarvo::realm::canvas;

constexpr int kWidth = 390, kHeight = 844;

std::vector<double> fullRectangle() {
  const double id[6] = {1, 0, 0, 1, 0, 0};
  std::vector<double> records;
  auto add = [&](double command, std::initializer_list<double> args) {
    records.push_back(command);
    records.insert(records.end(), id, id + 6);
    records.insert(records.end(), args);
  };
  add(0, {0, 0});
  add(1, {kWidth, 0});
  add(1, {kWidth, kHeight});
  add(1, {0, kHeight});
  add(6, {});
  return records;
}

void CanvasFullFill(benchmark::State& state) {
  auto canvas = CanvasSurface::create(*canvasSizeOf(kWidth, kHeight));
  const auto records = fullRectangle();
  DrawState draw;
  draw.fill.color = {30, 120, 200, 0.8};
  for (auto _ : state) drawPath(*canvas, PathOperation::Fill, records, false, draw);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CanvasFullFill);

void CairoPlainFullFill(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_rectangle(cr, 0, 0, kWidth, kHeight);
    cairo_set_source_rgba(cr, 30 / 255.0, 120 / 255.0, 200 / 255.0, 0.8);
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CairoPlainFullFill);

// 1,000 labels of a small font spread over the canvas per iteration.
void CanvasSmallText(benchmark::State& state) {
  auto canvas = CanvasSurface::create(*canvasSizeOf(kWidth, kHeight));
  DrawState draw;
  const CanvasFont font{"DejaVu Sans", 12, 400, false};
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i)
      drawText(*canvas, false, "Label 42", font, (i % 6) * 60 + 4, (i / 6) % 60 * 14 + 12, std::nullopt, draw);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(CanvasSmallText)->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()

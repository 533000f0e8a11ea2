// The native 2D canvas on a 390 × 844 canvas: full-canvas fills and clears (against cairo
// filling or clearing a plain surface of the same size, which is the floor; cairo knows a
// surface it has cleared is clear and does nothing the second time) and small text draws;
// and the canvas calls a realm's script makes through `__native` (a 1 × 1 fillRect, a
// two-point stroke, an eight-letter fillText, a save-clip-fill-restore), each against native
// Skia through @napi-rs/canvas run by node in the same run (canvas2d_bench_skia.js, never
// linked). The script calls and Skia's are timed alike: rounds of a few batches of calls, ours
// and then Skia's (its node process serving the operation between our rounds), every batch
// timed on its own by the wall clock, each side's figure the median of its batches. Skia's
// figure from one run of its own moved between two levels (0.53 and 0.9 µs a fillRect) from
// run to run on a shared machine; medians of interleaved rounds see the same machine on both
// sides. A row's time is our median batch; "ours_ns" and "skia_ns" are the medians per call
// and "ratio" is Skia's time per call over ours: our rate as a share of Skia's. Skia defers
// some drawing (text most) until its pixels are read, so "skia_ns" is its calls alone, as the
// reference was always timed; a second Skia process in the same rounds also times the reading
// that finishes the drawing ("skia_finished_ns", "finished_ratio"), since ours draws when called.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "realm/canvas/canvas_drawing.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/install_canvas2d.h"
#include "realm/canvas/text_drawing.h"
#include "bench_exit.h"
#include "interleaved_rounds.h"
#include "reference_rounds.h"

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

// The clearRect a frame starts with, against cairo clearing a plain surface.
void CanvasFullClear(benchmark::State& state) {
  auto canvas = CanvasSurface::create(*canvasSizeOf(kWidth, kHeight));
  const auto records = fullRectangle();
  for (auto _ : state) drawPath(*canvas, PathOperation::Clear, records, false, DrawState{});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CanvasFullClear);

void CairoPlainFullClear(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  for (auto _ : state) {
    cairo_rectangle(cr, 0, 0, kWidth, kHeight);
    cairo_fill(cr);
    cairo_surface_flush(surface);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CairoPlainFullClear);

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

// The same labels through the realm's kept lines, as a script's fillText draws them: the
// native share of a repeated label. With `glyphRuns` 0 the kept lines keep no glyph runs and
// every fill goes through Pango's renderer, as before they did: the two side by side in one
// run show what handing the runs to cairo saves.
void CanvasSmallKeptText(benchmark::State& state) {
  auto canvas = CanvasSurface::create(*canvasSizeOf(kWidth, kHeight));
  DrawState draw;
  TextLines lines(state.range(0) != 0);
  const CanvasFont font{"DejaVu Sans", 12, 400, false};
  for (auto _ : state)
    for (int i = 0; i < 1000; ++i)
      drawText(*canvas, lines, false, "Label 42", font, (i % 6) * 60 + 4, (i / 6) % 60 * 14 + 12, std::nullopt, draw);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(CanvasSmallKeptText)->ArgName("glyphRuns")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Calls per timed batch, batches per side in a round, and rounds: a batch of the slowest
// call is a few milliseconds, a run of all four a few seconds.
constexpr int kBatchCalls = 2000, kBatchesPerRound = 5, kRounds = 15;
constexpr char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// What a realm's canvas script does per call: it keeps the draw state as one object, records
// the path as numbers under the current transform and passes both with the call.
constexpr char kCanvasScript[] = R"JS(
var C = __native, px = C.canvas2d(390, 844);
var state = {m: [1, 0, 0, 1, 0, 0], alpha: 1, op: 'source-over', smoothing: 'low', filter: 'none', shadow: null,
  fillStyle: {color: [30, 120, 200, 1]}, strokeStyle: {color: [51, 51, 51, 1]}, lineWidth: 1, miterLimit: 10,
  dashOffset: 0, lineCap: 'butt', lineJoin: 'miter', dash: []};
var font = {family: 'DejaVu Sans', size: 12, weight: 400, italic: false};
function record(path, at, command, a, b) {
  var m = state.m;
  path[at] = command; path[at + 1] = m[0]; path[at + 2] = m[1]; path[at + 3] = m[2];
  path[at + 4] = m[3]; path[at + 5] = m[4]; path[at + 6] = m[5];
  if (command === 6) return at + 7;
  path[at + 7] = a; path[at + 8] = b;
  return at + 9;
}
function rectPath(x, y, w, h) {
  var path = new Float64Array(43), at = 0;
  at = record(path, at, 0, x, y); at = record(path, at, 1, x + w, y);
  at = record(path, at, 1, x + w, y + h); at = record(path, at, 1, x, y + h);
  record(path, at, 6);
  return path;
}
function fillRect(x, y, w, h) { C.c2dPath(px, 'fill', rectPath(x, y, w, h), 'nonzero', state); }
var operations = {
  fillRect: function (n) { for (var i = 0; i < n; ++i) fillRect(i % 300, 10, 1, 1); },
  stroke: function (n) {
    for (var i = 0; i < n; ++i) {
      var path = new Float64Array(18);
      record(path, record(path, 0, 0, 10, 10), 1, 40, 30);
      C.c2dPath(px, 'stroke', path, 'nonzero', state);
    }
  },
  fillText: function (n) { for (var i = 0; i < n; ++i) C.c2dText(px, 'fill', 'Label 42', font, 10, 20, undefined, state); },
  saveClipRestore: function (n) {
    for (var i = 0; i < n; ++i) {
      C.c2dSave(px); C.c2dClip(px, rectPath(0, 0, 50, 50), 'nonzero'); fillRect(1, 1, 2, 2); C.c2dRestore(px);
    }
  },
};
)JS";

// A realm-like context with the canvas on `__native` and the script above.
class ScriptCanvas {
 public:
  ScriptCanvas() : context_(JSGlobalContextCreate(nullptr)) {
    JSObjectRef native = JSObjectMake(context_, nullptr, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("__native");
    JSObjectSetProperty(context_, JSContextGetGlobalObject(context_), name, native, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    installCanvas2D(context_, native);
    evaluate(kCanvasScript);
  }
  ~ScriptCanvas() { JSGlobalContextRelease(context_); }
  ScriptCanvas(const ScriptCanvas&) = delete;
  ScriptCanvas& operator=(const ScriptCanvas&) = delete;

  // The milliseconds of one batch of `calls` calls of the operation.
  double timedBatch(const std::string& operation, int calls) {
    const std::string script = "operations." + operation + "(" + std::to_string(calls) + ")";
    const auto start = std::chrono::steady_clock::now();
    evaluate(script);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  void evaluate(const std::string& script) {
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(context_, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    if (exception != nullptr) throw std::runtime_error("canvas script threw: " + script);
  }
  JSGlobalContextRef context_;
};

void ScriptCanvasCalls(benchmark::State& state, const std::string& operation) {
  const std::string batch = operation + ":" + std::to_string(kBatchCalls);
  tarvo::bench::ReferenceRounds skia(TARVO_CANVAS_BENCH_SKIA, TARVO_THIRD_PARTY, kFontFile, kWidth, kHeight, batch);
  tarvo::bench::ReferenceRounds skiaFinished(TARVO_CANVAS_BENCH_SKIA, TARVO_THIRD_PARTY, kFontFile, kWidth, kHeight,
                                             batch + ":finished");
  if (!skia.ready() || !skiaFinished.ready()) {
    state.SkipWithError(("native Skia did not start " + operation).c_str());
    return;
  }
  ScriptCanvas canvas;
  const std::string request = std::to_string(kBatchesPerRound);
  std::optional<std::vector<std::vector<double>>> ms;  // ours, Skia's, Skia's with its drawing finished
  for (auto _ : state) {
    // The first round of each side, not counted, also brings the engine's tiers up.
    ms = tarvo::bench::interleavedRounds({[&](std::vector<double>* out) {
                                            for (int i = 0; i < kBatchesPerRound; ++i)
                                              out->push_back(canvas.timedBatch(operation, kBatchCalls));
                                            return true;
                                          },
                                          tarvo::bench::referenceAnswers(skia, request, kBatchesPerRound),
                                          tarvo::bench::referenceAnswers(skiaFinished, request, kBatchesPerRound)},
                                         kRounds);
    if (!ms) {
      state.SkipWithError(("a Skia round did not draw " + operation).c_str());
      return;
    }
    state.SetIterationTime(tarvo::bench::median((*ms)[0]) / 1000.0);
  }
  const double oursNs = tarvo::bench::median((*ms)[0]) * 1e6 / kBatchCalls,
               skiaNs = tarvo::bench::median((*ms)[1]) * 1e6 / kBatchCalls;
  state.SetItemsProcessed(state.iterations() * kBatchCalls);
  state.counters["ours_ns"] = oursNs;
  state.counters["skia_ns"] = skiaNs;
  state.counters["ratio"] = skiaNs / oursNs;
  const double finishedNs = tarvo::bench::median((*ms)[2]) * 1e6 / kBatchCalls;
  state.counters["skia_finished_ns"] = finishedNs;
  state.counters["finished_ratio"] = finishedNs / oursNs;
}
BENCHMARK_CAPTURE(ScriptCanvasCalls, fillRect, std::string("fillRect"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(ScriptCanvasCalls, stroke, std::string("stroke"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(ScriptCanvasCalls, fillText, std::string("fillText"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(ScriptCanvasCalls, saveClipRestore, std::string("saveClipRestore"))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

TARVO_BENCHMARK_MAIN()

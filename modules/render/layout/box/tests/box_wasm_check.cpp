// Box painting built for wasm32 with the drawing layer, as the rendering module will build
// it: one export paints every border strategy, fills, decorations and clips onto an op-log
// canvas and answers a hash of the log's text, so the native build can be compared with it.
#include "layout/box/box_calls.h"

#include "gfx/op_log_canvas.h"

namespace {

using namespace tarvo;

// No effect programs, shaders or surfaces: the shape paths and the logic still run.
class NoServices final : public render::box::BoxServices {
 public:
  gfx::Ref<render::box::CoverageEffect> continuousShapeEffect() override { return nullptr; }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f&) override { return nullptr; }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point, gfx::Point, const gfx::Color4f&, const gfx::Color4f&) override {
    return nullptr;
  }
  render::box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  render::box::WalkFillState* currentWalk() override { return nullptr; }
  gfx::RasterBackend* rasterBackend() override { return nullptr; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}
};

}  // namespace

#if defined(__wasm__)
#define BOX_CHECK_EXPORT __attribute__((export_name("box_paint_all")))
#else
#define BOX_CHECK_EXPORT
#endif

extern "C" BOX_CHECK_EXPORT std::uint32_t box_paint_all() {
  NoServices services;
  render::box::BoxPainting painting(services);
  gfx::OpLogCanvas canvas(400, 400);
  const std::array<float, 16> colors{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1};
  using render::box::callBoxBorder;
  callBoxBorder(painting, &canvas, 2, 0, 0, 60, 40, 0, 0, 0, 0, -1, 0, 1, 0, 0, 1, 1.4, 1.4, 1.4, 1.4, colors);
  callBoxBorder(painting, &canvas, 1, 0, 0, 60, 40, 10, 10, 10, 10, -1, 0, 1, 0, 1, 0, 4, 4, 4, 4, colors);
  callBoxBorder(painting, &canvas, 1, 0, 0, 60, 40, 10, 10, 10, 10, 1, 0, 1, 0, 0, 0, 4, 4, 4, 4, colors);
  callBoxBorder(painting, &canvas, 1, 0, 0, 60, 40, 10, 10, 10, 10, -1, 1, 1, 0, 0, 0, 2, 2, 2, 2, colors);
  callBoxBorder(painting, &canvas, 1, 0, 0, 60, 40, 10, 10, 10, 10, -1, 2, 0, 0, 0, 0, 1, 2, 3, 4, colors);
  callBoxBorder(painting, &canvas, 1, 0, 0, 60, 40, 10, 10, 10, 10, -1, 1, 0, 0, 0, 0, 2, 2, 2, 2, colors);
  callBoxBorder(painting, &canvas, 1, 0, 0, 60, 40, 12, 12, 12, 12, -1, 0, 0, 0, 0, 0, 3, 4, 3, 4, colors);
  render::box::callBoxFill(painting, &canvas, 1, 0, 0, 1, 0, 0, 100, 40, 30, 30, 30, 30, 1, 1, -1, nullptr, nullptr, 0,
                           2);
  render::box::callBoxClip(&canvas, 0, 0, 50, 50, 10, 20, 10, 20, 0.7);
  render::box::callBoxClipPadding(&canvas, 0, 0, 50, 50, 10, 20, 10, 20, -1, 1, 2, 3, 4);
  render::box::callBoxOutline(&canvas, 0, 0, 1, 1, 0, 0, 30, 20, 2, 1, 4, 4, 4, 4, 1);
  render::box::callBoxScrollIndicator(&canvas, 0, 0, 100, 200, 1, 10, 30, 3, 2, 1.5, 0.5f, 1, 0);
  render::box::callBoxFadingEdges(painting, &canvas, 0, 0, 100, 200, 1, 10, 3);
  // FNV-1a over every logged line.
  std::uint32_t hash = 2166136261u;
  for (const std::string& line : canvas.lines())
    for (char c : line + "\n") hash = (hash ^ std::uint8_t(c)) * 16777619u;
  return hash;
}

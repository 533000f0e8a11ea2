// The rendering module with a few more exports for realm tests of the walk and box exports:
// canvases a test can name (an op-log canvas whose text it reads, or a raster surface's
// canvas whose pixels it reads), entered in the walk's canvas table, and paints for the
// shape drawing export.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/op_log_canvas.h"
#include "gfx/surface.h"
#include "module/module_walk.h"

namespace {

using tarvo::render::CanvasTable;
using tarvo::render::moduleWalk;
namespace gfx = tarvo::gfx;

struct ProbeCanvases {
  std::vector<std::unique_ptr<gfx::OpLogCanvas>> logs;
  std::vector<gfx::Ref<gfx::Surface>> surfaces;
  std::vector<std::unique_ptr<gfx::Paint>> paints;
  std::string text;
};

ProbeCanvases& probe() {
  static ProbeCanvases canvases;
  return canvases;
}

gfx::Surface* surfaceOf(int32_t handle) {
  for (auto& surface : probe().surfaces) {
    if (CanvasTable::handleOf(surface->getCanvas()) == handle) return surface.get();
  }
  return nullptr;
}

}  // namespace

#define PROBE_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

PROBE_EXPORT(probe_log_canvas) int32_t probe_log_canvas(int32_t width, int32_t height) {
  auto canvas = std::make_unique<gfx::OpLogCanvas>(width, height);
  moduleWalk().canvases.enter(canvas.get());
  const int32_t handle = CanvasTable::handleOf(canvas.get());
  probe().logs.push_back(std::move(canvas));
  return handle;
}

PROBE_EXPORT(probe_raster_canvas) int32_t probe_raster_canvas(int32_t width, int32_t height) {
  auto surface = gfx::Surface::makeRaster(&tarvo::render::rasterBackend(), width, height);
  if (!surface) return 0;
  moduleWalk().canvases.enter(surface->getCanvas());
  const int32_t handle = CanvasTable::handleOf(surface->getCanvas());
  probe().surfaces.push_back(std::move(surface));
  return handle;
}

// The op log's text since the last read (then cleared), NUL-terminated.
PROBE_EXPORT(probe_canvas_text) const char* probe_canvas_text(int32_t handle) {
  probe().text.clear();
  for (auto& log : probe().logs) {
    if (CanvasTable::handleOf(log.get()) != handle) continue;
    probe().text = log->text();
    log->clearLog();
  }
  return probe().text.c_str();
}

// One pixel of a raster canvas as 0xRRGGBBAA (0 when it cannot be read).
PROBE_EXPORT(probe_canvas_pixel) uint32_t probe_canvas_pixel(int32_t handle, int32_t x, int32_t y) {
  gfx::Surface* surface = surfaceOf(handle);
  std::uint8_t px[4] = {};
  if (!surface || !surface->readPixels(gfx::IRect::makeXYWH(x, y, 1, 1), gfx::ColorType::kRGBA8888, px, 4)) return 0;
  return (uint32_t(px[0]) << 24) | (uint32_t(px[1]) << 16) | (uint32_t(px[2]) << 8) | px[3];
}

PROBE_EXPORT(probe_paint) gfx::Paint* probe_paint(float red, float green, float blue, float alpha) {
  auto paint = std::make_unique<gfx::Paint>();
  paint->setColor(gfx::Color4f{red, green, blue, alpha});
  paint->setAntiAlias(true);
  probe().paints.push_back(std::move(paint));
  return probe().paints.back().get();
}

}  // extern "C"

/*
 * Keeps the instance's state and its native raster backend in function-local statics, built on
 * first use, with the text-mask flag stored in the backend itself.
 */
#include "module/render_module.h"

#include "gfx/module_raster_backend.h"

namespace tarvo::render {

RenderModule& renderModule() {
  static RenderModule state;
  return state;
}

namespace {
gfx::ModuleRasterBackend& moduleRasterBackend() {
  static gfx::ModuleRasterBackend backend;
  return backend;
}
}  // namespace

gfx::RasterBackend& rasterBackend() { return moduleRasterBackend(); }

void setIosTextMask(bool on) { moduleRasterBackend().setTextMask(on); }
bool iosTextMask() { return moduleRasterBackend().textMask(); }

}  // namespace tarvo::render

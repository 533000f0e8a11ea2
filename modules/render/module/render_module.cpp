#include "module/render_module.h"

#include "gfx/module_raster_backend.h"

namespace tarvo::render {

RenderModule& renderModule() {
  static RenderModule state;
  return state;
}

gfx::RasterBackend& rasterBackend() {
  static gfx::ModuleRasterBackend backend;
  return backend;
}

}  // namespace tarvo::render

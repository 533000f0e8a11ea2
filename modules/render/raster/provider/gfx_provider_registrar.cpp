// Linked into every program that links the rendering module: its gfx_* imports are served
// before the first instance is made.
#include "gfx_provider.h"

namespace {
const bool registered = [] {
  tarvo::render::raster::registerGfxProvider();
  return true;
}();
}  // namespace

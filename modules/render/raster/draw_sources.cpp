// A paint's source: its colour, or its shader placed under the device matrix.
#include "draw_sources.h"

namespace tarvo::raster::detail {

bool paintSource(const DecodedPaint& p, const gfx::Matrix& m, bool keepRange, std::optional<ShaderContext>* context,
                 Source* src) {
  src->color = p.color;
  src->alpha = p.color.a;
  if (p.shader) {
    *context = ShaderContext::make(*p.shader, m, p.color, keepRange);
    if (!*context) return false;
    src->shader = &**context;
  }
  if (p.colorFilter) {
    if (src->shader) src->filter = p.colorFilter.get();
    else src->color = applyColorFilter(*p.colorFilter, p.color);
  }
  return true;
}

}  // namespace tarvo::raster::detail

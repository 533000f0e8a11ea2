// A window's compositor as its window controller sees it.
#pragma once

#include <string>

#include "realm/protocols/captured_surface.h"

namespace tarvo::realm {

class TarvoSurfaceHost {
 public:
  virtual ~TarvoSurfaceHost() = default;
  // Applies a `SurfaceLayout` JSON text.
  virtual void layout(const std::string& json) = 0;
  // Holds the shown surfaces offset by (x, y) points for a moment while the page scrolls.
  virtual void settle(double x, double y) = 0;
  virtual void captureSurfaces(CaptureCompletion completion) = 0;
  virtual void close() = 0;
};

}  // namespace tarvo::realm

// What a realm host needs of its stage: where surface layers go, the backing scale and
// display links of the window's screen. Main thread only.
#pragma once

#include <memory>

#include "realm/layers/layer.h"
#include "realm/protocols/display_link.h"

namespace tarvo::realm {

class TarvoRealmStage {
 public:
  virtual ~TarvoRealmStage() = default;
  // A display link of the stage's screen calling `target` each frame; the caller sets
  // its frame-rate range and attaches it.
  virtual std::unique_ptr<DisplayLink> displayLink(DisplayLink::Target target) = 0;
  // The layer under which all surface layers live: anchor (0, 0), flipped geometry
  // (origin top left, y downwards), frame (0, 0, width, height) in points.
  virtual std::shared_ptr<Layer> surfaceRoot() = 0;
  // Backing scale factor.
  virtual double scale() const = 0;
  // Shows the changes made so far under the surface root (commits them to the layer host).
  virtual void commitLayers() {}
};

}  // namespace tarvo::realm

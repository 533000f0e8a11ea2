// The window-side objects a realm process handle works with: the overlay view laid
// over the page's web view, and the layer host in it that shows a realm process's
// layer context. The window builds the real ones; tests fake them. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "realm/channel/tarvo_channel.h"
#include "realm/layers/layer.h"

namespace tarvo::realm {

class RealmLayerHost {
 public:
  virtual ~RealmLayerHost() = default;
  // Shows the layer context with this identifier in place of what was shown; 0 shows nothing.
  virtual void setContextId(uint32_t id) = 0;
  virtual uint32_t contextId() const = 0;
  // Adds or replaces the animation under `key` (a "transform" translation).
  virtual void addAnimation(LayerAnimation animation, const std::string& key) = 0;
  virtual void removeFromSuperlayer() = 0;
  // A commit of a realm process's layer context (op "layers") with the descriptors of
  // its new pixel buffers; shown while its context is the one shown.
  virtual void commit(const TarvoChannel::Message& message, TarvoChannel::Descriptors descriptors) {
    (void)message;
    (void)descriptors;
  }
};

// A registration that ends when destroyed.
class OverlayObservation {
 public:
  virtual ~OverlayObservation() = default;
};

class RealmOverlay {
 public:
  virtual ~RealmOverlay() = default;
  // Backing scale factor of the overlay's window; 0 when it has no window.
  virtual double backingScale() const = 0;
  // Number of the screen the overlay's window is on, or of the main screen when the
  // window has none; 0 when the screen reports no number.
  virtual int64_t screenNumber() const = 0;
  // Size of the overlay's bounds in points: [width, height].
  virtual std::array<double, 2> boundsSize() const = 0;
  // Adds a layer host over the whole overlay (anchor (0, 0), following its size).
  virtual std::unique_ptr<RealmLayerHost> addLayerHost() = 0;
  // `changed` runs when the overlay's window moves to another screen or its backing
  // properties change.
  virtual std::unique_ptr<OverlayObservation> observeScreenAndBacking(std::function<void()> changed) = 0;
  // `changed` runs when the overlay's frame changes.
  virtual std::unique_ptr<OverlayObservation> observeFrame(std::function<void()> changed) = 0;
  // Shows `text` over the page for a while, in place of a notice still shown: the window says
  // what happened to its page's realms while the page starts again beneath it.
  virtual void showNotice(const std::string& text) = 0;
};

}  // namespace tarvo::realm

// The stage of the realm process: the root layer of its layer context, the backing
// scale and screen the desktop side reports, and display links of that screen.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "realm/child/timer_display_link.h"
#include "realm/layers/layer_context.h"
#include "realm/protocols/tarvo_realm_stage.h"

namespace tarvo::realm {

// The screens this process can tick with; the first is the main screen.
using ScreenList = std::function<std::vector<ScreenInfo>()>;

// A realm process has no window-server connection of its own, so it knows one main
// screen refreshing at 60 frames per second.
std::vector<ScreenInfo> realmProcessScreens();

class TarvoRealmProcessStage final : public TarvoRealmStage {
 public:
  explicit TarvoRealmProcessStage(ScreenList screens = realmProcessScreens);

  std::unique_ptr<DisplayLink> displayLink(DisplayLink::Target target) override;
  std::shared_ptr<Layer> surfaceRoot() override { return root_; }
  double scale() const override { return scale_; }
  void commitLayers() override { context_->flush(); }

  // Sets the root layer's frame to (0, 0, width, height), committed at once.
  void resize(double width, double height);
  void setScale(double scale) { scale_ = scale; }
  int64_t display() const { return display_; }
  void setDisplay(int64_t display) { display_ = display; }
  LayerContext& context() { return *context_; }

  // The screen whose number equals `display` (the last such in the list), else the
  // main screen.
  ScreenInfo displayScreen() const;

 private:
  ScreenList screens_;
  std::shared_ptr<Layer> root_;
  std::unique_ptr<LayerContext> context_;
  double scale_ = 1;
  int64_t display_ = 0;
};

}  // namespace tarvo::realm

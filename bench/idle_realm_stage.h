// A realm host's stage for benches: no screen, a display link that never fires, one root layer.
#pragma once

#include <memory>

#include "realm/host/tarvo_realm_host.h"

namespace tarvo::bench {

class IdleLink final : public realm::DisplayLink {
 public:
  uint32_t screen() const override { return 0; }
  void setFrameRateRange(float, float, float) override {}
  void attach(tarvo::dispatch::Queue&) override {}
  void setPaused(bool paused) override { paused_ = paused; }
  bool paused() const override { return paused_; }
  void invalidate() override {}

 private:
  bool paused_ = true;
};

class IdleStage final : public realm::TarvoRealmStage {
 public:
  std::unique_ptr<realm::DisplayLink> displayLink(realm::DisplayLink::Target) override {
    return std::make_unique<IdleLink>();
  }
  std::shared_ptr<realm::Layer> surfaceRoot() override { return root_; }
  double scale() const override { return 1; }

 private:
  std::shared_ptr<realm::Layer> root_ = std::make_shared<realm::Layer>();
};

}  // namespace tarvo::bench

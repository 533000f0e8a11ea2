/*
 * Owns a flipped root layer inside its own layer context, commits size changes in a transaction
 * and ties new display links to the reported screen.
 */
#include "realm/child/tarvo_realm_process_stage.h"

namespace tarvo::realm {

std::vector<ScreenInfo> realmProcessScreens() { return {ScreenInfo{0, 60}}; }

TarvoRealmProcessStage::TarvoRealmProcessStage(ScreenList screens)
    : screens_(std::move(screens)), root_(std::make_shared<Layer>()) {
  root_->anchorPoint = {0, 0};
  root_->geometryFlipped = true;
  context_ = std::make_unique<LayerContext>(root_);
}

void TarvoRealmProcessStage::resize(double width, double height) {
  // Opened before the frame changes: the commit comes when it leaves scope.
  LayerContext::Transaction transaction(*context_);
  root_->frame = {0, 0, width, height};
}

ScreenInfo TarvoRealmProcessStage::displayScreen() const {
  std::vector<ScreenInfo> screens = screens_ ? screens_() : std::vector<ScreenInfo>{};
  if (screens.empty()) return ScreenInfo{};
  const ScreenInfo* chosen = nullptr;
  // No break, so the last match wins: with two screens numbered 3, at 90 and 144, display 3 gives
  // 144.
  for (const ScreenInfo& screen : screens)
    if (int64_t(screen.number) == display_) chosen = &screen;
  return chosen ? *chosen : screens.front();
}

std::unique_ptr<DisplayLink> TarvoRealmProcessStage::displayLink(DisplayLink::Target target) {
  return std::make_unique<TimerDisplayLink>(displayScreen(), std::move(target));
}

}  // namespace tarvo::realm

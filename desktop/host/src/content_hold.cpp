/*
 * Sums the shifts of a held frame's top-left corner until release hands back the total and resets
 * it.
 */
#include "tarvo/desktop/host/content_hold.h"

namespace tarvo {

bool ContentHold::hold(const ScreenRect& from, const ScreenRect& to) {
  bool begins = !holding_;
  offset_.dx += from.x - to.x;
  // Y grows upwards, so y plus height is the top edge: from 900 to 880 adds 20.
  offset_.dy += (from.y + from.height) - (to.y + to.height);
  holding_ = true;
  return begins;
}

std::optional<ContentOffset> ContentHold::release() {
  if (!holding_) return std::nullopt;
  holding_ = false;
  ContentOffset inForce = offset_;
  offset_ = {};
  return inForce;
}

}  // namespace tarvo

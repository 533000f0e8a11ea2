// The Lottie animations one module instance holds natively, named by 32-bit handles of their
// own (tagged so they never pass for a device, codec or paragraph handle) that are checked on
// every use.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "media/lottie/player/lottie_animation.h"

namespace tarvo::render::raster {

class AnimationObjects {
 public:
  uint32_t add(std::unique_ptr<media::lottie::LottieAnimation> animation);
  // Null for a stale or foreign handle.
  media::lottie::LottieAnimation* find(uint32_t handle) const;
  bool release(uint32_t handle);
  size_t size() const { return animations_.size(); }

 private:
  uint32_t counter_ = 0;
  std::unordered_map<uint32_t, std::unique_ptr<media::lottie::LottieAnimation>> animations_;
};

}  // namespace tarvo::render::raster

// libFuzzer entry: a Lottie document built by the native player (the checks before it: depth,
// precompositions that contain themselves or nest too deep, the count of objects the player would
// build), then played: a seek, a frame drawn into pixels, the properties it lists set again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/lottie/player/lottie_animation.h"

using namespace tarvo::render::media::lottie;

namespace {

// A module whose text data and GIF table are installed: nothing is demanded.
class Installed final : public DemandServices {
 public:
  bool textDataReady() override { return true; }
  int32_t textDemandUtf8(const uint8_t*, int32_t) override { return 0; }
  int32_t textRequireUtf8(const uint8_t*, int32_t) override { return 0; }
  bool gifReady() override { return true; }
  int32_t gifRequire(const uint8_t*, size_t) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Installed services;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto animation = LottieAnimation::make(json, {}, "", services);
  if (!animation) return 0;
  (void)animation->seek(0.5, false);
  const auto pixels = animation->pixels(16, 16);
  if (pixels.size() != 16 * 16 * 4) std::abort();
  for (const auto& colour : animation->colorProps()) animation->setColor(colour.key, {1, 0, 0, 1});
  for (const auto& opacity : animation->opacityProps()) animation->setOpacity(opacity.key, 50);
  (void)animation->seek(1, false);
  (void)animation->pixels(8, 8);
  return 0;
}

// The native half of the Lottie build entry over the module's linear memory: a plain build (no
// assets, no key prefix) or a managed one (assets copied, properties under the prefix). The
// module answers the demand passes itself before it asks for a build. Every (address, length)
// is checked against the memory first.
#pragma once

#include <cstdint>
#include <memory>

#include "media/lottie/lottie_demand.h"
#include "media/lottie/player/lottie_animation.h"
#include "media/data/side_modules.h"

namespace tarvo::render::media::lottie {

struct BuildRequest {
  uint32_t json = 0, jsonLength = 0;
  uint32_t count = 0, names = 0, datas = 0, sizes = 0;
  uint32_t prefix = 0, prefixLength = 0;
  int32_t mode = kBuildPlain;
};

// Null for ranges that leave memory, bad asset arrays of a managed build, a mode that is not a
// build, and documents the player refuses.
std::unique_ptr<LottieAnimation> buildAnimation(const LinearMemory& memory, const BuildRequest& request,
                                                DemandServices& services);

}  // namespace tarvo::render::media::lottie

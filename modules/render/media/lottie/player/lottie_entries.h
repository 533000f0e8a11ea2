// The build entry of the Lottie entry table over the module's linear memory: by mode a plain
// build (0), a managed one (any other mode but 2 and 3), the text-data demand pass (2) or the
// GIF demand pass (3). Every (address, length) is checked against the memory first.
#pragma once

#include <cstdint>
#include <memory>

#include "media/lottie/lottie_demand.h"
#include "media/lottie/player/lottie_animation.h"
#include "media/side_modules.h"

namespace tarvo::render::media::lottie {

struct BuildRequest {
  uint32_t json = 0, jsonLength = 0;
  uint32_t count = 0, names = 0, datas = 0, sizes = 0;
  uint32_t prefix = 0, prefixLength = 0;
  int32_t mode = kBuildPlain;
};

struct BuildOutcome {
  int32_t demand = 0;                          // the demand passes' answer (0, 1 or 2)
  std::unique_ptr<LottieAnimation> animation;  // the builds' animation, or null
};

// A plain build takes no assets and no prefix; a managed one copies the assets it is given.
// Ranges that leave memory or bad asset arrays give null from a build and 1 from a demand pass.
BuildOutcome buildManagedAnimation(const LinearMemory& memory, const BuildRequest& request, DemandServices& services);

}  // namespace tarvo::render::media::lottie

#include "media/lottie/player/lottie_entries.h"

#include <string_view>
#include <vector>

namespace tarvo::render::media::lottie {
namespace {

bool text(const LinearMemory& memory, uint32_t address, uint32_t length, std::string_view& out) {
  if ((address == 0 && length != 0) || !memory.holds(address, length)) return false;
  out = std::string_view(reinterpret_cast<const char*>(memory.base + address), length);
  return true;
}

}  // namespace

BuildOutcome buildManagedAnimation(const LinearMemory& memory, const BuildRequest& r, DemandServices& services) {
  BuildOutcome outcome;
  const bool demandPass = r.mode == kTextDataDemandMode || r.mode == kGifDemandMode;
  std::string_view json, prefix;
  if (!text(memory, r.json, r.jsonLength, json) || !text(memory, r.prefix, r.prefixLength, prefix)) {
    outcome.demand = demandPass ? 1 : 0;
    return outcome;
  }
  if (r.mode == kGifDemandMode) {
    outcome.demand = gifDemandPass(memory, json, r.count, r.names, r.datas, r.sizes, services);
    return outcome;
  }
  std::vector<LottieAsset> assets;
  if (r.mode != kBuildPlain && readAssetArrays(memory, r.count, r.names, r.datas, r.sizes, assets) != 0) {
    outcome.demand = demandPass ? 1 : 0;
    return outcome;
  }
  if (r.mode == kTextDataDemandMode) {
    outcome.demand = skottieTextData(json, assets, services);
    return outcome;
  }
  outcome.animation = LottieAnimation::make(json, assets, r.mode == kBuildPlain ? std::string_view() : prefix, services);
  return outcome;
}

}  // namespace tarvo::render::media::lottie

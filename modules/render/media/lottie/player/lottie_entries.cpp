/*
 * Turns a build request's addresses into views of linear memory and hands them to
 * LottieAnimation::make. The mode is checked first, then both text ranges, then a managed build's
 * asset arrays, and the first failure gives null.
 */
#include "media/lottie/player/lottie_entries.h"

#include <string_view>
#include <vector>

namespace tarvo::render::media::lottie {
namespace {

bool text(const LinearMemory& memory, uint32_t address, uint32_t length, std::string_view& out) {
  // Address 0 is accepted only with length 0, as an empty text.
  if ((address == 0 && length != 0) || !memory.holds(address, length)) return false;
  out = std::string_view(reinterpret_cast<const char*>(memory.base + address), length);
  return true;
}

}  // namespace

std::unique_ptr<LottieAnimation> buildAnimation(const LinearMemory& memory, const BuildRequest& r,
                                                DemandServices& services) {
  if (r.mode != kBuildPlain && r.mode != kBuildManaged) return nullptr;
  std::string_view json, prefix;
  if (!text(memory, r.json, r.jsonLength, json) || !text(memory, r.prefix, r.prefixLength, prefix)) return nullptr;
  std::vector<LottieAsset> assets;
  if (r.mode == kBuildManaged && readAssetArrays(memory, r.count, r.names, r.datas, r.sizes, assets) != 0)
    return nullptr;
  // A plain build ignores its prefix, though a bad prefix range has already refused it.
  return LottieAnimation::make(json, assets, r.mode == kBuildPlain ? std::string_view() : prefix, services);
}

}  // namespace tarvo::render::media::lottie

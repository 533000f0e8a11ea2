#pragma once

#include <cstdint>

namespace tarvo::gfx {

// The 29 blend modes in their fixed numbering: Porter-Duff, then separable, then
// non-separable modes.
enum class BlendMode : uint8_t {
  kClear,
  kSrc,
  kDst,
  kSrcOver,
  kDstOver,
  kSrcIn,
  kDstIn,
  kSrcOut,
  kDstOut,
  kSrcATop,
  kDstATop,
  kXor,
  kPlus,
  kModulate,
  kScreen,
  kOverlay,
  kDarken,
  kLighten,
  kColorDodge,
  kColorBurn,
  kHardLight,
  kSoftLight,
  kDifference,
  kExclusion,
  kMultiply,
  kHue,
  kSaturation,
  kColor,
  kLuminosity,
};
inline constexpr int kBlendModeCount = 29;

const char* blendModeName(BlendMode m);

}  // namespace tarvo::gfx

// The Gaussian blur of 8-bit premultiplied planes (A8 masks and four-channel colour), made
// the way the 2D library makes it on the CPU:
// - sigma ≤ 0.03 does not blur;
// - sigma below 2 uses the exact kernel: 2·ceil(3σ)+1 taps exp(−x²/2σ²), normalised in
//   float, each output rounded as ⌊sum·255 + 0.5⌋;
// - from 2 up to 135, three successive box filters of window ⌊σ·3·√(2π)/4 + 0.5⌋ (an even
//   window shifts two of the boxes and widens the third by one), summed in integers and
//   divided once at the end;
// - above 135 the plane is reduced by two per step until sigma is within 135, blurred there
//   and scaled back up bilinearly.
// Outside the source everything is transparent (decal); tile modes are applied by the
// caller before the blur. Rows of the horizontal pass and column strips of the vertical
// pass run on the pool; each output depends only on its own row or column, so the result
// does not depend on the number of threads.
#pragma once

#include "scratch_bytes.h"
#include "worker_pool.h"

#include "gfx/geometry.h"
#include "lanes/targets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::raster {

inline constexpr float kMaxExactBlurSigma = 2.f;
inline constexpr float kMaxBoxBlurSigma = 135.f;

// Sigmas at or below this are no blur at all.
inline bool blurIsIdentity(float sigma) { return !(sigma > 0.03f); }
// Pixels beyond this distance do not reach the output: ceil(3σ), 0 for no blur.
int blurSigmaToRadius(float sigma);
// The box window for sigma (at least 1).
int boxBlurWindow(float sigma);
// The exact kernel's weights for sigma: 2·radius + 1 taps exp(−x²/2σ²), normalised in float
// (one tap of 1 for no blur). Callers cap sigma first.
std::vector<float> exactKernel(float sigma);

// A view of 8-bit pixels: bounds in device space, data at (bounds.left, bounds.top),
// rowBytes between rows, channels bytes per pixel (1 or 4).
struct Plane8 {
  uint8_t* data = nullptr;
  size_t rowBytes = 0;
  gfx::IRect bounds;
};

// Blurs src into every pixel of dst (both with channels bytes per pixel). src and dst must
// not overlap. scratch (may be null) lends the pass between the two directions its bytes.
// The passes run on the lanes of target (blur_box_kernels.cpp, compiled per instruction set;
// lanes::Target::kScalar one lane at a time): every target gives the same bytes.
void blurPlane8(const Plane8& src, const Plane8& dst, int channels, float sigmaX, float sigmaY, WorkerPool* pool,
                ::tarvo::lanes::Target target = ::tarvo::lanes::bestTarget(), ScratchBytes* scratch = nullptr);

}  // namespace tarvo::raster

// The touch-feedback ripple: one frame of the soft disc and its glitter band, drawn with the
// touch-ripple program over a circle of the box. The script drives the animation by calling
// it every frame with the progress and the time.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/runtime_effect.h"

namespace tarvo::render::box {

struct TouchRipple {
  double x = 0, y = 0, width = 0, height = 0;
  double touchX = 0, touchY = 0;  // relative to the box
  double radius = 0;
  double progress = 0;  // 0 to 1
  double phase = 0;     // milliseconds
  double scale = 0;     // device pixels per unit
  float color[4] = {0, 0, 0, 0};
};

// The program's uniform block for one frame: each uniform is set by name, and only when the
// program declares it with the expected size (8 bytes for 2-vectors, 4 for floats, 16 for
// colours); values are computed in doubles and stored as floats.
std::vector<std::uint8_t> touchRippleUniforms(const gfx::RuntimeEffect& effect, const TouchRipple& ripple);

// 1 when drawn; 0 without a canvas or effect, for sizes that are not above 0, or when the
// shader can't be made.
std::int32_t paintTouchRipple(gfx::Canvas* canvas, const gfx::RuntimeEffect* effect, const TouchRipple& ripple);

// The program the ripple is drawn with, from the effect registry.
gfx::Ref<gfx::RuntimeEffect> makeTouchRippleEffect(std::string* error);

}  // namespace tarvo::render::box

// The built-in effect programs that box controls and realm scripts share: each is made once
// per module instance, on first use, into a module-wide slot guarded by an attempted byte; a
// failure is not retried.
#pragma once

#include "gfx/runtime_effect.h"

namespace tarvo::render {

// The touch-ripple program with a new reference; null when it could not be made.
gfx::Ref<gfx::RuntimeEffect> rippleEffect();

// The script bindings of the control effects (module build, at start-up), each where the
// start-up order places it: "p18" (the colour-filter program), "p17" (the arithmetic filter),
// "p1" (the ripple program).
void registerBoxColorFilterEffect();
void registerArithmeticFilter();
void registerRippleEffect();

}  // namespace tarvo::render

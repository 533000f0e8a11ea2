// The box fill's coverage program as the drawing layer's effect registry runs it: the
// continuous-shape program with its uniform layout and child, made into shaders.
#pragma once

#include "layout/box/box_services.h"

namespace tarvo::render::box {

// The continuous-shape coverage program; null (with the reason in *error) when the registry
// cannot make it.
gfx::Ref<CoverageEffect> makeContinuousShapeEffect(std::string* error);

}  // namespace tarvo::render::box

// The effect half of the drawing vocabulary for realm scripts: Shader, ColorFilter, ImageFilter,
// MaskFilter, PathEffect, Blender and RuntimeEffect over the drawing layer's effects, the Paint
// setters that take them, the path operations and queries, the shadow draw and the enumerations
// and constants these use.
#pragma once

#include "gfx/effects.h"

namespace tarvo::render {

// Registers the names above; runs after registerDrawingBindings(), whose classes it extends.
void registerDrawingEffectBindings();

namespace drawing {
void registerPathOperations();
void registerPatchDraw();
// Factories of drawing_effect_factories.cpp, onto the effect and image classes registered
// before them.
void registerEffectFactories();
// A shader for a script: remembered as live, so lists of children may name it.
gfx::Shader* handOutShader(gfx::Ref<gfx::Shader> shader);
}  // namespace drawing

}  // namespace tarvo::render

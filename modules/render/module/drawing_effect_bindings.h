// The effect half of the drawing vocabulary for realm scripts: Shader, ColorFilter, ImageFilter,
// MaskFilter, PathEffect, Blender and RuntimeEffect over the drawing layer's effects, the Paint
// setters that take them, the path operations and queries, the shadow draw and the enumerations
// and constants these use.
#pragma once

namespace tarvo::render {

// Registers the names above; runs after registerDrawingBindings(), whose classes it extends.
void registerDrawingEffectBindings();

namespace drawing {
void registerPathOperations();
void registerPatchDraw();
}  // namespace drawing

}  // namespace tarvo::render

// The glass functions of the scene and glass list (module build, at start-up): the effects of
// the effect library, then the images of the symbol coverage renderer, the blurs, the region
// snapshot and the backdrop cache.
#pragma once

namespace tarvo::render {

// "pe", "pf", "pb", "p1f", "p19".
void registerGlassEffectFunctions();
// "p0", "p1a", "p3", "pa", "pc", "p5", "p6", "p9", "p8", "p4", "p7".
void registerGlassImageFunctions();

}  // namespace tarvo::render

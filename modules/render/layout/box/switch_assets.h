// The switch control's nine-patch images, built into the module from resources/render/switch
// (drawn by tools/draw-switch-patches.py): tables of five densities in ascending order.
#pragma once

#include "layout/box/nine_patch.h"

namespace tarvo::render::box {

NinePatchTable switchTrackAssets();
// Variant 0: a faint shadow under the disc; variant 1: a somewhat stronger one.
NinePatchTable switchThumbAssets(int variant);

}  // namespace tarvo::render::box

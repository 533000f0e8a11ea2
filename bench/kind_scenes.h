// One scene per kind of draw (a layer composited with multiply, bicubic upscale, sweep
// gradient, rotated image, …), laid out for any surface size so the same scene measures a
// 256 × 256 surface and a full phone screen. kind_scenes.js draws the same scenes, the same
// shapes, colours and sampling, on native Skia and on CanvasKit.
#pragma once

#include "gfx/canvas.h"

#include <vector>

namespace tarvo::bench {

struct KindImages {
  gfx::Ref<gfx::Image> small;   // 64 × 64: upscaled
  gfx::Ref<gfx::Image> medium;  // 256 × 256: rotated
  gfx::Ref<gfx::Image> large;   // 1024 × 1024: mipmapped downscale
};
KindImages kindImages();

struct KindScene {
  const char* name;  // as kind_scenes.js names it
  void (*draw)(gfx::Canvas& canvas, int width, int height, const KindImages& images);
};
const std::vector<KindScene>& kindScenes();

}  // namespace tarvo::bench

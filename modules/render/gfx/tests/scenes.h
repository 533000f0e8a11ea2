#pragma once

#include "gfx/canvas.h"

#include <vector>

// Scenes drawn by the pixel tests, the frame benchmark and the wasm test module, so the
// native and the wasm builds encode exactly the same calls.
namespace tarvo::gfx::scenes {

struct Scene {
  const char* name;
  int width, height;
  void (*draw)(Canvas& canvas);
};

// The golden scenes, in a fixed order.
const std::vector<Scene>& goldenScenes();

// A 32 × 32 test image: a colour wheel with a 4-pixel checker in blue, opaque.
std::vector<uint8_t> testPatternPixels(int w, int h);

// A typical app screen: 50 rounded boxes with borders, 5 images and 2 layers, scaled to
// width × height (designed at 1170 × 2532).
void drawAppFrame(Canvas& canvas, int width, int height, const std::vector<Ref<Image>>& images);
std::vector<Ref<Image>> appFrameImages();

// The blur and filter benchmark's scenes, designed at 1170 × 2532 and scaled:
// - an app screen with effects: 50 rounded boxes with borders, 10 drop-shadowed cards,
//   5 gradients, 2 blurred layers and 5 images;
// - a full screen with one drop-shadowed card;
// - geometry only: rounded boxes, borders, circles and a path, no images or effects;
// - a full-screen picture blurred with sigma (clamped at the edges).
void drawEffectsFrame(Canvas& canvas, int width, int height, const std::vector<Ref<Image>>& images);
void drawShadowedCard(Canvas& canvas, int width, int height);
void drawGeometryFrame(Canvas& canvas, int width, int height);
void drawBlurredScreen(Canvas& canvas, int width, int height, float sigma);

}  // namespace tarvo::gfx::scenes

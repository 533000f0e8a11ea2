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

}  // namespace tarvo::gfx::scenes

// The golden scenes compiled for wasm32 with the drawing layer: each export encodes one
// scene into a command buffer in linear memory, as the rendering module will, and
// lists the images the scene made so the native side can create them.
#include "gfx/command_encoder.h"
#include "scenes.h"

#include <vector>

namespace {

struct PendingImage {
  uint32_t handle;
  const tarvo::gfx::Image* image;
};

// Keeps the encoded buffer and the images of the last scene alive for the host to read.
class ModuleSink final : public tarvo::gfx::CommandSink {
 public:
  std::vector<uint8_t> buffer;
  std::vector<PendingImage> images;
  std::vector<tarvo::gfx::Ref<tarvo::gfx::Image>> keep;
  bool submit(const uint8_t* data, size_t size) override {
    buffer.assign(data, data + size);
    return true;
  }
  uint32_t uploadImage(const tarvo::gfx::Image& image) override {
    uint32_t handle = uint32_t(images.size()) + 1;
    images.push_back({handle, &image});
    keep.push_back(tarvo::gfx::Ref<tarvo::gfx::Image>::retain(const_cast<tarvo::gfx::Image*>(&image)));
    return handle;
  }
};

ModuleSink& sink() {
  static ModuleSink s;
  return s;
}

}  // namespace

extern "C" {

__attribute__((export_name("scene_count"))) int sceneCount() { return int(tarvo::gfx::scenes::goldenScenes().size()); }

__attribute__((export_name("scene_width"))) int sceneWidth(int i) {
  return tarvo::gfx::scenes::goldenScenes()[i].width;
}

__attribute__((export_name("scene_height"))) int sceneHeight(int i) {
  return tarvo::gfx::scenes::goldenScenes()[i].height;
}

// Encodes scene i; returns the buffer's address (its size from encoded_size), 0 on failure.
__attribute__((export_name("encode_scene"))) uint32_t encodeScene(int i) {
  const auto& scene = tarvo::gfx::scenes::goldenScenes()[i];
  ModuleSink& s = sink();
  s.buffer.clear();
  s.images.clear();
  s.keep.clear();
  tarvo::gfx::RasterCanvas canvas(scene.width, scene.height, &s);
  scene.draw(canvas);
  if (!canvas.flush() || canvas.skippedDraws() != 0) return 0;
  return uint32_t(reinterpret_cast<uintptr_t>(s.buffer.data()));
}

__attribute__((export_name("encoded_size"))) uint32_t encodedSize() { return uint32_t(sink().buffer.size()); }
__attribute__((export_name("image_count"))) int imageCount() { return int(sink().images.size()); }
__attribute__((export_name("image_handle"))) uint32_t imageHandle(int i) { return sink().images[i].handle; }
__attribute__((export_name("image_width"))) int imageWidth(int i) { return sink().images[i].image->width(); }
__attribute__((export_name("image_height"))) int imageHeight(int i) { return sink().images[i].image->height(); }
__attribute__((export_name("image_pixels"))) uint32_t imagePixels(int i) {
  return uint32_t(reinterpret_cast<uintptr_t>(sink().images[i].image->pixels().data()));
}

}  // extern "C"

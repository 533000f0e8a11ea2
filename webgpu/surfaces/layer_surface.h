#pragma once
// What a canvas context presents through: a small ring of textures of the configured size and
// format that scripts draw into, and the present that copies the drawn texture into a drawable
// of the native layer once the GPU has finished it.

#include "tarvo/webgpu/dawn_handle.h"
#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/surface_layer.h"

#include <array>
#include <functional>
#include <memory>

namespace tarvo::webgpu {

class LayerSurface {
 public:
  using Presenting = std::function<std::function<void()>(SurfaceLayer&)>;
  static constexpr size_t kRingSize = 3;

  explicit LayerSurface(std::shared_ptr<SurfaceLayer> layer) : layer_(std::move(layer)) {}

  // Takes the configuration for the textures handed out from now on; the layer's drawables
  // follow its size.
  void configure(const SurfaceConfiguration& configuration);
  void unconfigure();
  // The texture of the next frame (the same until it is presented), or none when the surface is
  // not configured with a device.
  TextureHandle currentTexture();
  // Copies the current texture into a drawable of the layer. `presenting` is asked for the
  // frame's completion after the drawable is taken; the completion runs exactly once, on the
  // realm thread, when the copy has been written, failed or was given up by Dawn.
  void present(const Presenting& presenting);

  const std::shared_ptr<SurfaceLayer>& layer() const { return layer_; }

 private:
  std::shared_ptr<SurfaceLayer> layer_;
  DeviceHandle device_;
  WGPUTextureFormat format_ = WGPUTextureFormat_Undefined;
  uint64_t usage_ = 0;
  uint32_t width_ = 0, height_ = 0;
  bool opaque_ = true;
  std::array<TextureHandle, kRingSize> ring_;
  size_t next_ = 0;
  bool handed_ = false;  // ring_[next_] was handed out and not presented yet
};

}  // namespace tarvo::webgpu

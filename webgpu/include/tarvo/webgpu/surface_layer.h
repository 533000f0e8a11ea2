#pragma once
// The native layer a canvas context draws into, as the WebGPU bridge sees it: drawables of
// premultiplied B, G, R, A rows to write a frame into, and the presenting step that learns when
// the frame has been written. The realm host adapts its surface layers to this.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::webgpu {

class SurfaceLayer {
 public:
  struct Drawable {
    uint8_t* pixels = nullptr;
    size_t stride = 0;  // bytes from one row to the next
    uint32_t width = 0;
    uint32_t height = 0;
    std::shared_ptr<void> owner;  // keeps the pixels alive while they are written
  };

  virtual ~SurfaceLayer() = default;
  // The size of the drawables handed out from now on.
  virtual void setDrawableSize(uint32_t width, uint32_t height) = 0;
  // A drawable nobody shows or writes, or none while every drawable is in use.
  virtual std::optional<Drawable> nextDrawable() = 0;
  // Marks the drawable handed out last as presented; the returned callback is run exactly once,
  // on any thread, when that frame's pixels are written.
  virtual std::function<void()> presenting() = 0;
};

}  // namespace tarvo::webgpu

#pragma once
// Rows of a canvas texture, as read back from the GPU, into a layer's premultiplied
// B, G, R, A drawable.

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>

namespace tarvo::webgpu {

struct TextureRows {
  const uint8_t* bytes = nullptr;
  size_t bytesPerRow = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
};

// Bytes per texel of the canvas formats (0 for a format a canvas cannot have).
uint32_t canvasTexelSize(WGPUTextureFormat format);

// Writes min(width, height) of both into `out`; `opaque` sets every alpha to 255. False when the
// format is not a canvas format (nothing is written).
bool writeDrawableRows(const TextureRows& rows, uint8_t* out, size_t outStride, uint32_t outWidth, uint32_t outHeight,
                       bool opaque);

}  // namespace tarvo::webgpu

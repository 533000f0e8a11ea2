// Two-plane 4:2:0 YUV (an r8 luma plane and an interleaved rg8 chroma plane of
// ceil(w/2) × ceil(h/2)) to opaque RGBA, with centred chroma siting and bilinear chroma.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::raster::gpu {

// The script-visible numbering of YUV colour spaces.
enum class YuvColorSpace : int32_t {
  JpegFull = 0,
  Rec601Limited = 1,
  Rec709Full = 2,
  Rec709Limited = 3,
  Bt2020Full = 4,
  Bt2020Limited = 5,
};
inline constexpr int32_t kLastYuvColorSpace = 5;

struct ChromaPlaneSize {
  int width, height;
};
constexpr ChromaPlaneSize chromaPlaneSize(int width, int height) { return {(width + 1) / 2, (height + 1) / 2}; }

// RGBA8888 (opaque) of width × height from the planes; rows are packed in the outputs, the
// inputs have the given row strides in bytes.
std::vector<uint8_t> yuvaToRgba(const uint8_t* y, size_t yStride, const uint8_t* uv, size_t uvStride, int width,
                                int height, YuvColorSpace space);

}  // namespace tarvo::raster::gpu

/*
 * Converts two-plane YUV to packed, opaque RGBA on the CPU, one pixel at a time. The colour space
 * picks the luma weights and the range; each pixel then takes its own luma and a bilinear blend of
 * up to four chroma samples. Nothing is kept between calls, and the caller must supply planes
 * large enough for the size and strides given.
 */
#include "raster/gpu/yuva.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster::gpu {

namespace {

struct Coefficients {
  float kr, kb;
  bool limited;
};

Coefficients coefficientsOf(YuvColorSpace space) {
  switch (space) {
    case YuvColorSpace::JpegFull: return {0.299f, 0.114f, false};
    case YuvColorSpace::Rec601Limited: return {0.299f, 0.114f, true};
    case YuvColorSpace::Rec709Full: return {0.2126f, 0.0722f, false};
    case YuvColorSpace::Rec709Limited: return {0.2126f, 0.0722f, true};
    case YuvColorSpace::Bt2020Full: return {0.2627f, 0.0593f, false};
    case YuvColorSpace::Bt2020Limited: return {0.2627f, 0.0593f, true};
  }
  // Reached only by a value outside the enum, which is treated as JpegFull.
  return {0.299f, 0.114f, false};
}

uint8_t toByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

}  // namespace

std::vector<uint8_t> yuvaToRgba(const uint8_t* y, size_t yStride, const uint8_t* uv, size_t uvStride, int width,
                                int height, YuvColorSpace space) {
  const Coefficients c = coefficientsOf(space);
  const float kg = 1.f - c.kr - c.kb;
  const ChromaPlaneSize chroma = chromaPlaneSize(width, height);
  std::vector<uint8_t> out(size_t(width) * height * 4);
  // Centred siting: a chroma sample sits between the two luma samples it covers, so luma pixel x
  // takes chroma at (x + 0.5) / 2 − 0.5, blended bilinearly and clamped at the edges.
  auto chromaAt = [&](float cx, float cy, int channel) {
    cx = std::clamp(cx, 0.f, float(chroma.width - 1));
    cy = std::clamp(cy, 0.f, float(chroma.height - 1));
    int x0 = int(cx), y0 = int(cy);
    // At the last column or row both neighbours are the same sample, so nothing past the plane is
    // read.
    int x1 = std::min(x0 + 1, chroma.width - 1), y1 = std::min(y0 + 1, chroma.height - 1);
    float fx = cx - x0, fy = cy - y0;
    auto at = [&](int px, int py) { return float(uv[size_t(py) * uvStride + size_t(px) * 2 + channel]); };
    float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
  };
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Columns 0, 1 and 2 give −0.25, 0.25 and 0.75; chromaAt() clamps the first to 0.
      float cx = (col + 0.5f) / 2.f - 0.5f, cy = (row + 0.5f) / 2.f - 0.5f;
      float luma = y[size_t(row) * yStride + col];
      float cb = chromaAt(cx, cy, 0) - 128.f, cr = chromaAt(cx, cy, 1) - 128.f;
      float yn, cbn, crn;
      if (c.limited) {
        // Limited range maps luma 16…235 to 0…1; values outside it go beyond and are clamped only
        // in toByte().
        yn = (luma - 16.f) / 219.f;
        cbn = cb / 224.f;
        crn = cr / 224.f;
      } else {
        yn = luma / 255.f;
        cbn = cb / 255.f;
        crn = cr / 255.f;
      }
      float r = yn + 2.f * (1.f - c.kr) * crn;
      float b = yn + 2.f * (1.f - c.kb) * cbn;
      // Green is solved from yn = kr·r + kg·g + kb·b, so it needs r and b before they are clamped.
      float g = (yn - c.kr * r - c.kb * b) / kg;
      uint8_t* p = &out[(size_t(row) * width + col) * 4];
      p[0] = toByte(r);
      p[1] = toByte(g);
      p[2] = toByte(b);
      p[3] = 255;
    }
  }
  return out;
}

}  // namespace tarvo::raster::gpu

#pragma once

// The state a band carries through a buffer: where it draws, its clips, its layers and the
// save stack. Internal to the executor's files in this folder.

#include "command_decoder.h"
#include "pixel_format.h"
#include "scratch_bytes.h"

#include "gfx/geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::raster::detail {

using gfx::IRect;
using gfx::Matrix;
using gfx::Rect;

inline unsigned div255(unsigned v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

struct PixelTarget {
  uint8_t* base = nullptr;  // the pixel at (area.left, area.top)
  size_t rowBytes = 0;
  PixelFormat format = PixelFormat::kRGBA8888;
  IRect area;
  uint8_t* at(int x, int y) const {
    return base + size_t(y - area.top) * rowBytes + size_t(x - area.left) * bytesPerPixel(format);
  }
};

struct Clip {
  IRect bounds;                      // nothing outside is visible; empty: nothing at all
  std::shared_ptr<const Mask> mask;  // partial coverage over mask->area ⊇ bounds; null: full
  unsigned coverage(int x, int y) const { return mask ? mask->at(x, y) : 255u; }
};

struct Layer {
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  // Its large buffers go back to the scratch store for the next frame's layers.
  ~Layer() {
    if (!scratch) return;
    scratch->give(std::move(pixels));
    scratch->give(std::move(filteredBytes.bytes));
  }
  ScratchBytes* scratch = nullptr;
  std::vector<uint8_t> pixels;
  IRect visible;   // what its result can show: the clip it was opened under
  IRect fullArea;  // its extent over all bands
  PixelTarget target;
  bool hasPaint = false;
  DecodedPaint paint;
  Matrix matrix;  // the matrix it was opened under (its filter's scale)
  // A filtered layer's result, made once all bands have drawn it: in bytes (as target's
  // format) where the filter ran on them, else in float.
  FilterImage filtered;
  FilterBytes filteredBytes;
  bool inBytes = false;
};

struct State {
  Matrix matrix;
  Clip clip;
  // The clip's bounds as they would be without the band: the same in every band, so what
  // all bands share (a filtered layer's area, a blurred mask) is laid out alike in each.
  IRect fullClip;
  std::shared_ptr<Layer> layer;
};

// The rows a band owns in layers that reach beyond the surface: the first and last bands
// take everything above and below it.
struct BandRows {
  int top, bottom;
};

}  // namespace tarvo::raster::detail

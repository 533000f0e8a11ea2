#pragma once

// Program-shaded colours kept from one frame to the next under everything they are made
// from, so a draw whose inputs did not change (a glass dock over a still backdrop, repainted
// whole) takes its colours back instead of running its program again. Internal to the
// executor's files in this folder.

#include "pixel_format.h"
#include "raster_image.h"
#include "shading.h"
#include "worker_pool.h"

#include "gfx/geometry.h"
#include "gfx/matrix.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::raster::detail {

using gfx::IRect;

// What a program-shaded draw's colours are made from: the shader tree (programs and their
// uniforms, colours, gradients, tiles, sampling, local matrices, noise, and the pixels of its
// images), the matrix it is placed under, the paint colour an alpha-only image takes, whether
// the target keeps float range, and the device area shaded. Each colour is a function of
// these and its position alone, so equal inputs shade equal colours.
class ShadedInputs {
 public:
  ShadedInputs(const ShaderNode& shader, const gfx::Matrix& ctm, const PremulColor& paint, bool keepRange,
               const IRect& area);
  // Images are equal when they are one image, or have the same size, kind and pixels;
  // with a pool, the pixels are compared in pieces over it.
  bool equals(const ShadedInputs& other, WorkerPool* pool) const;
  // Equal but for the images' pixels: the same draw, its images maybe changed.
  bool sameDraw(const ShadedInputs& other) const;
  bool operator==(const ShadedInputs& other) const { return equals(other, nullptr); }
  const IRect& area() const { return area_; }
  // The bytes of the images it holds on to (kept alive while the inputs are).
  size_t imageBytes() const;

 private:
  void add(const ShaderNode& node, int depth);
  template <class T>
  void put(const T& value);

  std::vector<uint8_t> words_;
  std::vector<std::shared_ptr<const RasterImage>> images_;
  IRect area_;
};

// The kept colours, least recently used first to go, within a byte limit (colours and the
// images their inputs hold).
class ShadedMemo {
 public:
  explicit ShadedMemo(size_t limitBytes) : limitBytes_(limitBytes) {}
  // The colours of the area of inputs equal to these, or null.
  const PremulColor* find(const ShadedInputs& inputs, WorkerPool* pool = nullptr);
  // After find() missed: whether colours made now from inputs are worth keeping. Not where
  // the same draw missed last time with other pixels: its images change from frame to frame
  // (a glass over a scrolling backdrop), so a store kept now would not be taken back, and
  // shading for it costs more than drawing in place. The first frame whose images equal
  // the last miss's keeps again. Remembers inputs as this draw's last miss.
  bool worthKeeping(ShadedInputs inputs, WorkerPool* pool = nullptr);
  // A store of the area's colours that the caller fills, kept under inputs (the least
  // recently used entries go to make room, the store of one of them reused); null where
  // the colours alone exceed the limit.
  PremulColor* keep(ShadedInputs inputs);
  size_t entries() const { return entries_.size(); }

 private:
  struct Entry {
    ShadedInputs inputs;
    std::vector<PremulColor> colors;
    uint64_t used = 0;
    size_t bytes() const { return colors.size() * sizeof(PremulColor) + inputs.imageBytes(); }
  };
  static constexpr size_t kMaxEntries = 8;
  size_t limitBytes_;
  uint64_t clock_ = 0;
  std::vector<Entry> entries_;
  // Each draw's last missed inputs, the oldest first (at most kMaxEntries); their images'
  // bytes count within the limit.
  std::vector<ShadedInputs> misses_;
};

}  // namespace tarvo::raster::detail

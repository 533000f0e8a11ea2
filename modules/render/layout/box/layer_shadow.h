// The layer shadow: the box shape rendered once into a small alpha image, blurred on the CPU
// with an integer Gaussian kernel, cached module-wide (most recently used first, 4 MiB) and
// drawn as a three-by-three grid of slices whose middle row and column stretch, so one image
// serves every box whose straight edges differ only in length.
//
// Drawing does as little per pixel as it can: the slices come from a copy of the image already
// in the shadow's colour; a stretched one-pixel slice is a run of one colour per row (or
// column), drawn as plain spans where its rows fall on whole device pixels; the part of the
// shadow the box itself covers is never drawn; and unstretched slices on whole pixels are
// copied texel for texel.
#pragma once

#include "layout/box/box_geometry.h"
#include "layout/box/box_services.h"

#include "gfx/image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::render::box {

// Reduced width and height, the four image radii, sigma and smoothing, compared exactly.
using LayerShadowKey = std::array<double, 8>;

// "shadow:" + the key's 64 bytes (little-endian doubles) as lowercase hex + ";".
std::string layerShadowLabel(const LayerShadowKey& key);

// The blur's weights w(0) … w(radius), 14 fraction bits, w(0) + 2·(w(1) + … + w(radius)) = 16384.
struct BlurKernel {
  std::int32_t radius = 0;
  std::vector<std::int32_t> weights;
};
BlurKernel blurKernel(double sigma);
// Blurs an 8-bit alpha buffer (row stride = columns) in place: every row, then every column.
void blurAlpha(std::vector<std::uint8_t>& pixels, std::int32_t columns, std::int32_t rows, const BlurKernel& kernel);
// The blur's margin around the shape: ceil(3·sigma) + 1, or 1 without blur.
double layerShadowPad(double sigma);

// One corner of the shape as line segments whose vertices lie on whole-pixel rows.
enum class Corner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };
void appendCornerPolyline(gfx::Path& path, double cornerX, double cornerY, Corner corner, double radius);

struct LayerShadow {
  gfx::Color4f color;
  double smoothing = -1;
  double sigma = 0;
  double x = 0, y = 0, width = 0, height = 0;
  BoxRadii radii;
  double offsetX = 0, offsetY = 0;
  bool snap = false;
};

// How one axis of the image is laid out: the reduced length, the stretch band and the
// fraction added back while drawing.
struct ShadowAxis {
  double nearEnd = 0;   // the near band end (t)
  double farStart = 0;  // the far band start (b)
  double extra = 0;     // e = b − t − 2; the image keeps two of these rows when e ≥ 1
  double fraction = 0;  // f (0 without snap)
  double reduced = 0;
};
ShadowAxis shadowAxis(double length, double pad, double k, double nearRadius, double farRadius, bool snap);

class LayerShadowCache {
 public:
  static constexpr std::int32_t kBudget = 4194304;
  static constexpr std::int32_t kTraceKind = 15;

  // The blurred image in one colour (premultiplied 8-bit tint, pixels already multiplied),
  // enlarged by whole device scales where the canvas scales it.
  struct Tinted {
    std::uint32_t tint = 0;
    std::int32_t scaleX = 1, scaleY = 1;
    gfx::Ref<gfx::Image> image;
  };
  // Copies kept per image (most recently used first); they leave with their image.
  static constexpr std::size_t kTintsPerImage = 4;

  struct Entry {
    LayerShadowKey key;
    gfx::Ref<gfx::Image> image;
    std::vector<Tinted> tinted;
    // The texels the blur reached (non-zero alpha); outside them the image is empty.
    gfx::IRect inked;
  };

  void draw(gfx::Canvas& canvas, const LayerShadow& shadow, BoxServices& services);

  const std::vector<Entry>& entries() const { return entries_; }
  std::int32_t bytes() const { return bytes_; }

 private:
  gfx::Ref<gfx::Image> build(const LayerShadowKey& key, double pad, BoxServices& services);
  static gfx::Ref<gfx::Image> tintedImage(Entry& entry, std::uint32_t tint);
  static gfx::Ref<gfx::Image> enlargedImage(Entry& entry, std::uint32_t tint, const gfx::Ref<gfx::Image>& tinted,
                                            std::int32_t scaleX, std::int32_t scaleY);
  std::vector<Entry> entries_;
  std::int32_t bytes_ = 0;
};

}  // namespace tarvo::render::box

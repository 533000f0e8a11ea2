// Image filters and mask blur as the rasteriser runs them: trees decoded from a paint,
// evaluated over premultiplied float images placed in device space.
#pragma once

#include "scratch_bytes.h"
#include "shading.h"
#include "worker_pool.h"

#include "gfx/byte_stream.h"
#include "gfx/command_format.h"
#include "gfx/geometry.h"
#include "gfx/matrix.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::raster {

// Pixels of a filter stage over bounds (device space); transparent outside them.
struct FilterImage {
  gfx::IRect bounds;
  std::vector<PremulColor> pixels;
  static FilterImage make(const gfx::IRect& bounds);
  PremulColor at(int x, int y) const {
    if (x < bounds.left || y < bounds.top || x >= bounds.right || y >= bounds.bottom) return {};
    return pixels[size_t(y - bounds.top) * bounds.width() + (x - bounds.left)];
  }
  PremulColor& ref(int x, int y) { return pixels[size_t(y - bounds.top) * bounds.width() + (x - bounds.left)]; }
};

struct ImageFilterNode {
  gfx::cmd::ImageFilterKind kind = gfx::cmd::ImageFilterKind::kBlur;
  std::vector<float> numbers;
  std::vector<uint32_t> words;
  std::shared_ptr<const ColorFilterNode> colorFilter;
  std::vector<std::shared_ptr<const ImageFilterNode>> inputs;  // null: the source
  // A blend filter's runtime blender (its mode word is kBlendFilterBlender).
  const effects::EffectKernel* blender = nullptr;
  std::vector<uint8_t> blenderUniforms;
  // What a shader filter shows (null: nothing), or an image filter's image as a shader placed
  // over its destination rectangle.
  std::shared_ptr<const ShaderNode> shader;
};

struct MaskFilterNode {
  uint32_t style = 0;  // normal, solid, outer, inner
  float sigma = 0;
  bool respectMatrix = true;
};

// images names the images that colour filters' child shaders sample.
bool readImageFilter(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ImageFilterNode>* out,
                     std::string* error, int depth = 0);
bool readMaskFilter(gfx::ByteReader& r, MaskFilterNode* out, std::string* error);

// Device sigmas are capped here, and the area any filter stage may cover lies within its
// limit: hostile numbers cost bounded time and memory.
inline constexpr float kMaxDeviceSigma = 340.f;
inline constexpr int kMaxFilterOutset = 256;

// The reach of a Gaussian of sigma, capped as device sigmas are: 0 for a sigma too small to blur.
inline int gaussianRadius(float sigma) {
  return !(sigma > 0.03f) ? 0 : int(std::ceil(3 * std::fmin(sigma, kMaxDeviceSigma)));
}

// Gaussian blur in 8-bit premultiplied lanes (see blur_engine.h for the kernels). Decal
// leaves transparency outside the input; the other tile modes fold coordinates into the
// input's bounds. Either way the output grows by the reach ceil(3σ) and no further, within
// limit. Rows and columns are spread over pool when one is given.
FilterImage blurImage(const FilterImage& in, float sigmaX, float sigmaY, Tile tile, WorkerPool* pool,
                      const gfx::IRect* limit = nullptr);

// 8-bit premultiplied pixels of a filter stage: channels bytes a pixel (4: the layer's own
// channel order; 1: alpha), transparent outside bounds.
struct FilterBytes {
  gfx::IRect bounds;
  int channels = 4;
  std::vector<uint8_t> bytes;
};

// blurImage over 8-bit pixels (channels bytes each, rowBytes apart, covering bounds).
FilterBytes blurBytes(const uint8_t* pixels, size_t rowBytes, const gfx::IRect& bounds, int channels, float sigmaX,
                      float sigmaY, Tile tile, WorkerPool* pool, const gfx::IRect* limit,
                      ScratchBytes* scratch = nullptr);

// The image filter run straight over a layer's 8-bit premultiplied four-channel pixels
// where it is one blur or one drop shadow of the layer (bgra: the pixels' channel order),
// its output within limit (what can be seen); false, with nothing done, for any other tree.
bool applyImageFilterBytes(const ImageFilterNode& node, const uint8_t* pixels, size_t rowBytes,
                           const gfx::IRect& bounds, bool bgra, const gfx::Matrix& ctm, const gfx::IRect& limit,
                           WorkerPool* pool, FilterBytes* out, ScratchBytes* scratch = nullptr);

// Whether node is one blur of its source that blurs at all under ctm: applyImageFilterBytes()
// then gives, of 8-bit pixels, the bytes applyImageFilter() rounds its floats to.
bool blursAsBytes(const ImageFilterNode& node, const gfx::Matrix& ctm);

// Blurs an A8 coverage mask over area (device space; it already holds the outset) in place,
// with the same kernels and rounding as masks get in Skia.
void blurMask(std::vector<uint8_t>& coverage, const gfx::IRect& area, float sigma, WorkerPool* pool);

// How far (device pixels) the filter's output can reach beyond its input.
int filterOutset(const ImageFilterNode& node, const gfx::Matrix& ctm);

// Stands for "anywhere" where a filter cannot say what it reads (a perspective transform):
// far beyond any surface, and far enough from int's ends that moving it stays exact.
inline constexpr gfx::IRect kFilterReadsAnywhere{-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};

// The device pixels of the source the filter reads to make its output over dst, as it runs
// (empty for a filter that shows no source); for a filter that moves its source (an offset,
// a shadow, a transform) they lie away from dst. A layer drawn through the filter must hold
// them for dst to come out as it would without a clip.
gfx::IRect filterInputBounds(const ImageFilterNode& node, const gfx::IRect& dst, const gfx::Matrix& ctm);

// Runs the tree over source (the layer's pixels); lengths scale with ctm. The tree's output
// reaches no further than limit (what can be seen), and each stage's no further than what the
// stages after it read to fill limit.
FilterImage applyImageFilter(const ImageFilterNode& node, const FilterImage& source, const gfx::Matrix& ctm,
                             const gfx::IRect& limit, WorkerPool* pool);

}  // namespace tarvo::raster

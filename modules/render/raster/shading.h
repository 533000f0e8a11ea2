// Shaders and colour filters as the rasteriser runs them: decoded from a paint's effect
// trees, then evaluated per device pixel.
#pragma once

#include "effects/effect_kernels.h"
#include "image_taps.h"
#include "noise.h"
#include "pixel_format.h"
#include "raster_image.h"

#include "gfx/blend_mode.h"
#include "gfx/byte_stream.h"
#include "gfx/command_format.h"
#include "gfx/image.h"
#include "gfx/matrix.h"
#include "lanes/targets.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::raster {

struct GradientPositions;  // gradient_rows.h
struct RampLanes;

enum class Tile : uint8_t { kClamp, kRepeat, kMirror, kDecal };

// t in gradient space after the tile mode; nullopt where decal leaves nothing.
std::optional<float> tileUnit(float t, Tile tile);
// An integer texel coordinate of a size-n axis after the tile mode; -1 where decal leaves nothing.
int tileTexel(int i, int n, Tile tile);

struct UnpremulColor {
  float r = 0, g = 0, b = 0, a = 0;
};

struct ShaderNode {
  gfx::cmd::ShaderKind kind = gfx::cmd::ShaderKind::kColor;
  gfx::Matrix local;
  PremulColor color;
  Tile tile = Tile::kClamp;
  std::vector<UnpremulColor> stops;
  std::vector<float> positions;
  float geometry[6] = {};
  std::shared_ptr<const RasterImage> image;
  Tile tileY = Tile::kClamp;
  gfx::SamplingOptions sampling;
  // Runtime effects: the program's kernel, its uniform block and its children. A blend of
  // two shaders: its mode and children destination, source (placed as the blend is).
  const effects::EffectKernel* kernel = nullptr;
  std::vector<uint8_t> uniforms;
  std::vector<std::shared_ptr<const ShaderNode>> children;
  gfx::BlendMode mode = gfx::BlendMode::kSrcOver;
  NoiseParams noise;
};

using ShaderImageLookup = std::function<std::shared_ptr<const RasterImage>(uint32_t handle)>;

// Decoders: false with a message for malformed input.
bool readShader(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ShaderNode>* out,
                std::string* error, int depth = 0);
// A program's id and uniform block (shared by runtime shaders and blenders): the program
// must be known, of the expected kind, with a block of exactly its size.
bool readEffectBlock(gfx::ByteReader& r, bool blender, const effects::EffectKernel** kernel,
                     std::vector<uint8_t>* uniforms, std::string* error);
struct ColorFilterNode;
// images names the images of a runtime filter's child shaders.
bool readColorFilter(gfx::ByteReader& r, const ShaderImageLookup& images, std::shared_ptr<const ColorFilterNode>* out,
                     std::string* error, int depth = 0);

// The colour of a gradient's stops at t (already tiled into 0…1), premultiplied after the
// interpolation of unpremultiplied stops.
PremulColor gradientColor(const ShaderNode& g, float t);

// A shader placed under a device matrix: answers the premultiplied colour at device pixel
// centres.
class ShaderContext {
 public:
  // Null when the total matrix cannot be inverted. An alpha-only image under the shader
  // takes paint's colour (its alpha is the paint's to apply). A runtime effect's colour is
  // clamped to premultiplied 0…alpha for a target of normalised channels (8-bit); for a
  // half-float target (keepRange) it is kept as computed, values outside that range
  // included, as a half-float surface stores them.
  static std::optional<ShaderContext> make(const ShaderNode& node, const gfx::Matrix& ctm,
                                           const PremulColor& paint = {0, 0, 0, 1}, bool keepRange = false);
  PremulColor at(int x, int y) const { return sample(x + 0.5f, y + 0.5f); }
  // At a point of the space the context was made for (device space, or the draw's own
  // space for an identity matrix).
  PremulColor sample(float x, float y) const;
  // at() for count pixels of a row from (x, y), the same colours: without perspective the
  // row's part of the map to shader space is made once per row.
  void sampleRow(int x, int y, int count, PremulColor* out) const;
  // sample() at count points (xs[i], ys[i]), the same colours: a runtime effect without
  // perspective runs its program once over the points (its row form where it has one).
  void samplePoints(const float* xs, const float* ys, int count, PremulColor* out) const;
  // Whether samplePoints() runs a program once over its points (else it samples each alone).
  bool programOverPoints() const;
  // sampleRow()'s colours times alpha source-over count 8888 pixels of row y from x under
  // coverage (null: all fully covered; 0 keeps a pixel), the bytes colorsOverRow8888 gives
  // them, with the colours kept in registers from the ramp to the store. False, drawing
  // nothing, where the shader has no such row: not a clamped, repeated or mirrored gradient of at most
  // kLaneRampStops stops without perspective, or the scalar reference target.
  bool gradientOverRow8888(int x, int y, int count, float alpha, const uint8_t* coverage, bool bgra, uint8_t* px,
                           lanes::Target target = lanes::bestTarget()) const;
  // A runtime effect without perspective onto an 8-bit target: its colours for count pixels
  // of a row from (x, y), clamped as at() clamps them, source-over onto the fully covered
  // 8888 pixels at px, straight from the program's colours (no clamped row in between);
  // the bytes colorsOverRow8888 gives for sampleRow()'s colours (src: in the source mode,
  // those colours' bytes). A kernel with its own bytes form (shaderRowOver) is given the
  // row's centres a chunk at a time; a chunk it declines goes this way. False, with the
  // pixels untouched, for any other shader.
  bool runtimeOverRow8888(int x, int y, int count, uint8_t* px, bool bgra, bool src = false) const;
  // The shader and its map from device space to the shader's own.
  const ShaderNode& node() const { return *node_; }
  const gfx::Matrix& inverse() const { return inverse_; }
  // Contexts of a program's children (each made for the program's own space) as the program
  // calls them: at most four.
  static void bindChildren(const std::vector<ShaderContext>& contexts, effects::Child* children);

 private:
  // sampleRow() of a gradient without perspective; uy and vy are the row's share of the map.
  void gradientRow(int x, float uy, float vy, int count, PremulColor* out) const;
  // The clamped ramp's colours at the positions t in float lanes (gradient_rows.cpp), for
  // ramps of at most kLaneRampStops stops; returns how many it did (all n).
  static constexpr size_t kLaneRampStops = 8;
  int clampedRampLanes(const float* t, int n, PremulColor* out) const;
  // The gradient's row from its map's row share (uy, vy) and its ramp, laid out for the lanes.
  GradientPositions gradientPositions(float uy, float vy) const;
  RampLanes rampLanes() const;
  ShaderContext(const ShaderNode& n, const gfx::Matrix& inverse, const PremulColor& paint, bool keepRange)
      : node_(&n), inverse_(inverse), paint_(paint), keepRange_(keepRange) {}
  // sampleRow() of a runtime effect: the row's points in the program's space, then the
  // program once over the row (its row form where it has one).
  void runtimeRow(int x, int y, int count, PremulColor* out) const;
  static constexpr int kRowChunk = 1280;
  template <class Shade>
  void runtimeRowPoints(int x, int y, int count, Shade&& shade) const;
  template <class Take>
  void runtimeRowChunks(int x, int y, int count, Take&& take) const;
  // The program's children as it calls them.
  void bindChildren(effects::Child* children) const { bindChildren(children_, children); }
  PremulColor runtimeResult(const effects::float4& out) const;
  void runtimeResults(const effects::float4* colors, int count, PremulColor* out) const;
  PremulColor gradientAt(float x, float y) const;
  PremulColor imageAt(float u, float v) const;
  PremulColor imageSample(float u, float v) const;
  PremulColor runtimeAt(float x, float y) const;
  const ShaderNode* node_;
  gfx::Matrix inverse_;                        // device → shader space
  PremulColor paint_;                          // the paint's colour, for alpha-only images
  bool keepRange_ = false;                     // runtime effect colours unclamped (half-float target)
  std::vector<ShaderContext> children_;        // a runtime effect's children, in its space
  std::shared_ptr<const NoisePainter> noise_;  // noise under its matrix
  // An image shader without perspective or cubic sampling: its samples with the map, level
  // and tiles resolved once (the same colours as imageAt()).
  std::optional<ImageTaps> taps_;
};

struct ColorFilterNode {
  gfx::cmd::ColorFilterKind kind = gfx::cmd::ColorFilterKind::kMatrix;
  float matrix[20] = {};
  PremulColor color;
  gfx::BlendMode mode = gfx::BlendMode::kSrcOver;
  std::shared_ptr<const ColorFilterNode> outer, inner;
  // Runtime: the program's kernel, its uniform block and its children, each with its
  // context in its own space (made once when decoded, as a runtime shader's are).
  const effects::EffectKernel* kernel = nullptr;
  std::vector<uint8_t> uniforms;
  std::vector<std::shared_ptr<const ShaderNode>> children;
  std::vector<ShaderContext> childContexts;
  // Lerp: the weight (outer, inner are the first and second filters; null passes the colour).
  float weight = 0;
};

PremulColor applyColorFilter(const ColorFilterNode& f, const PremulColor& c);
// applyColorFilter over count colours in place, one call for a whole row.
void applyColorFilterRow(const ColorFilterNode& f, PremulColor* colors, int count);

// The matrix filter alone, on a premultiplied colour (unpremultiplies, applies, clamps,
// premultiplies).
PremulColor applyColorMatrix(const float m[20], const PremulColor& c);

}  // namespace tarvo::raster

#pragma once

#include "pixel_format.h"
#include "raster_image.h"
#include "coverage.h"
#include "glyph_run_coverage.h"
#include "image_filter.h"
#include "shading.h"

#include "gfx/canvas.h"
#include "gfx/command_format.h"
#include "gfx/glyph_run.h"
#include "gfx/image.h"
#include "gfx/paint.h"
#include "gfx/path.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::render::text {
class Typeface;
}

namespace tarvo::raster {

struct DecodedPaint {
  PremulColor color;  // premultiplied
  gfx::BlendMode blend = gfx::BlendMode::kSrcOver;
  gfx::PaintStyle style = gfx::PaintStyle::kFill;
  gfx::StrokeCap cap = gfx::StrokeCap::kButt;
  gfx::StrokeJoin join = gfx::StrokeJoin::kMiter;
  bool antiAlias = false;
  float strokeWidth = 0;
  float miter = 4;
  std::vector<float> dash;
  float dashPhase = 0;
  std::shared_ptr<const ShaderNode> shader;
  std::shared_ptr<const ColorFilterNode> colorFilter;
  bool hasMaskFilter = false;
  MaskFilterNode maskFilter;
  std::shared_ptr<const ImageFilterNode> imageFilter;
  // A blender effect (reads the destination) instead of the blend mode.
  const effects::EffectKernel* blender = nullptr;
  std::vector<uint8_t> blenderUniforms;
};

// One validated command. Shapes are already paths (rects, rounded rects, ovals, arcs,
// rings and points become paths at decode time), so execution only fills and strokes.
// A mesh as triangles (indices expanded from strips and fans), in local coordinates.
struct DecodedVertices {
  std::vector<gfx::Point> positions, texCoords;
  std::vector<PremulColor> colors;
  std::vector<uint32_t> triangles;  // 3 vertex indices each
  gfx::BlendMode mode = gfx::BlendMode::kModulate;
};

// A glyph run with its typeface found; the executor turns it into a mask, outlines or
// colour-glyph images before the bands run (see FrameExecutor).
struct DecodedGlyphRun {
  gfx::GlyphRun run;
  gfx::Point origin;
  std::shared_ptr<render::text::Typeface> typeface;
};

// A shape draw played from a retained picture (DrawIdentity): the picture's unique id, the op's
// index in it and the draw's ordinal among the op's draws. Picture 0: a draw made afresh.
struct RetainedDraw {
  uint32_t picture = 0, op = 0, ordinal = 0;
  bool operator==(const RetainedDraw&) const = default;
};

struct DecodedOp {
  gfx::cmd::Op op;
  RetainedDraw retained;
  gfx::Matrix matrix;                               // SetMatrix
  gfx::Path path;                                   // clips and shape draws
  bool isRect = false;                              // the path is one axis-aligned rect (fast paths)
  gfx::Rect rect;                                   // that rect; SaveLayer bounds; DrawImageRect dst
  bool hasBounds = false;                           // SaveLayer
  uint32_t layerFlags = 0;                          // SaveLayer
  std::shared_ptr<const ImageFilterNode> backdrop;  // SaveLayer: filters what lies under it
  bool clipIntersect = true;                        // clips
  bool clipAA = false;                              // clips
  bool hasPaint = false;
  DecodedPaint paint;
  bool forceStroke = false;  // points and lines are stroked whatever the style
  std::shared_ptr<const RasterImage> image;
  std::shared_ptr<const DecodedVertices> vertices;
  std::shared_ptr<const DecodedGlyphRun> glyphs;      // DrawGlyphRun
  std::shared_ptr<const GlyphRunCoverage> glyphMask;  // DrawGlyphRun: its coverage in device pixels
  gfx::Rect src;
  gfx::SamplingOptions sampling;
  gfx::SrcRectConstraint constraint = gfx::SrcRectConstraint::kFast;
};

struct DecodedBuffer {
  int width = 0, height = 0;
  std::vector<DecodedOp> ops;
};

using ImageLookup = std::function<std::shared_ptr<const RasterImage>(uint32_t handle)>;
using TypefaceLookup = std::function<std::shared_ptr<render::text::Typeface>(uint32_t handle)>;

// Validates and decodes a whole buffer before anything is drawn, so a malformed buffer
// changes no pixel. False with a message naming the first fault.
bool decodeCommandBuffer(const uint8_t* data, size_t size, const ImageLookup& images, DecodedBuffer* out,
                         std::string* error);
// The same where glyph runs name typefaces (without a lookup every glyph run is refused).
bool decodeCommandBuffer(const uint8_t* data, size_t size, const ImageLookup& images, const TypefaceLookup& typefaces,
                         DecodedBuffer* out, std::string* error);

}  // namespace tarvo::raster

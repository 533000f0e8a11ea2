#pragma once

#include "byte_stream.h"
#include "ref_counted.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tarvo::gfx {

// The paint's effect slots. The concrete shaders, filters, blenders and effect programs
// derive from these; the dash path effect is the one defined with the canvas because
// strokes need it.
class Image;
struct Color4f;

// Names an image for a command buffer: uploads it when needed, keeps it alive until the
// buffer has run, and answers its native handle (0 when it cannot).
using ImageHandleFn = std::function<uint32_t(const Image&)>;

// Effects the rasteriser runs write themselves into the command buffer (command_format.h);
// the others answer false and the draw is skipped.
class Shader : public RefCounted {
 public:
  virtual bool encode(ByteWriter&, const ImageHandleFn&) const { return false; }
  // True, with its colour in *color, for a shader of one constant colour.
  virtual bool asConstantColor(Color4f* /*color*/) const { return false; }
};
class ColorFilter : public RefCounted {
 public:
  // images names the images of child shaders (runtime filters take children).
  virtual bool encode(ByteWriter&, const ImageHandleFn&) const { return false; }
  // Filters the unpremultiplied colour in place as the rasteriser would; false (the colour
  // untouched) for a filter that is run only by the rasteriser.
  virtual bool filterColor(Color4f* /*color*/) const { return false; }
  // True when the filter turns transparent black into something visible (its output then
  // covers everything); by filterColor() where the filter has it.
  virtual bool coloursTransparency() const;
};
struct IRect;
class Matrix;
class ImageFilter : public RefCounted {
 public:
  virtual bool encode(ByteWriter&, const ImageHandleFn&) const { return false; }
  // The device pixels the output can cover when the input covers src under ctm, in *out;
  // false for a filter that does not say (its output is taken to cover src).
  virtual bool filterBounds(const IRect& /*src*/, const Matrix& /*ctm*/, IRect* /*out*/) const { return false; }
  // The device pixels of the input that the output over dst is made from, under ctm, in
  // *out; false for a filter that does not say (it may read any of its input).
  virtual bool inputBounds(const IRect& /*dst*/, const Matrix& /*ctm*/, IRect* /*out*/) const { return false; }
};
class MaskFilter : public RefCounted {
 public:
  virtual bool encode(ByteWriter&) const { return false; }
};
class Blender : public RefCounted {
 public:
  virtual bool encode(ByteWriter&) const { return false; }
};

// The style a path is drawn in: filled, or stroked at a width (0: hairline).
struct PathStyle {
  bool fill = true;
  float strokeWidth = 0;
};
class Path;

class PathEffect : public RefCounted {
 public:
  // Dash intervals (on, off, …) and phase when this effect is a dash; false otherwise.
  virtual bool asDash(std::vector<float>* intervals, float* phase) const = 0;
  // An effect that rewrites geometry (path_effects.h): src into dst, and *style set to the
  // style dst is drawn in (it comes in as the paint's). False for a dash.
  virtual bool filterPath(const Path& /*src*/, Path* /*dst*/, PathStyle* /*style*/) const { return false; }
};

class DashPathEffect final : public PathEffect {
 public:
  // Null unless the interval count is even and at least 2, every interval is
  // non-negative and finite, and their sum is positive.
  static Ref<PathEffect> make(const std::vector<float>& intervals, float phase);
  bool asDash(std::vector<float>* intervals, float* phase) const override;

 private:
  DashPathEffect(std::vector<float> intervals, float phase) : intervals_(std::move(intervals)), phase_(phase) {}
  std::vector<float> intervals_;
  float phase_;
};

}  // namespace tarvo::gfx

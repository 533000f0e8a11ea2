#pragma once

#include "blend_mode.h"
#include "effects.h"
#include "geometry.h"

namespace tarvo::gfx {

enum class PaintStyle : uint8_t { kFill, kStroke, kStrokeAndFill };
enum class StrokeCap : uint8_t { kButt, kRound, kSquare };
enum class StrokeJoin : uint8_t { kMiter, kRound, kBevel };

// How a draw is coloured and shaped: colour, stroke parameters, blend mode and the
// effect slots (each holds one reference).
class Paint {
 public:
  Paint() = default;
  explicit Paint(Color4f c) : color_(c) {}

  Color4f color4f() const { return color_; }
  Color color() const { return color_.toARGB(); }
  void setColor(Color argb) { color_ = Color4f::fromARGB(argb); }
  void setColor(Color4f c) { color_ = c; }
  float alphaf() const { return color_.a; }
  uint8_t alpha() const { return uint8_t(color() >> 24); }
  void setAlphaf(float a) { color_.a = std::clamp(a, 0.f, 1.f); }
  void setAlpha(uint8_t a) { color_.a = float(a) / 255.f; }
  void setARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    setColor((Color(a) << 24) | (Color(r) << 16) | (Color(g) << 8) | b);
  }

  PaintStyle style() const { return style_; }
  void setStyle(PaintStyle s) { style_ = s; }
  void setStroke(bool stroke) { style_ = stroke ? PaintStyle::kStroke : PaintStyle::kFill; }
  float strokeWidth() const { return strokeWidth_; }
  // Negative widths are ignored.
  void setStrokeWidth(float w) {
    if (w >= 0) strokeWidth_ = w;
  }
  float strokeMiter() const { return miter_; }
  void setStrokeMiter(float m) {
    if (m >= 0) miter_ = m;
  }
  StrokeCap strokeCap() const { return cap_; }
  void setStrokeCap(StrokeCap c) { cap_ = c; }
  StrokeJoin strokeJoin() const { return join_; }
  void setStrokeJoin(StrokeJoin j) { join_ = j; }
  bool isAntiAlias() const { return antiAlias_; }
  void setAntiAlias(bool aa) { antiAlias_ = aa; }
  bool isDither() const { return dither_; }
  void setDither(bool d) { dither_ = d; }
  // A flag of the module's own paints (bit 8 of the flag word): the box painters mark
  // fills and strokes that blend as one layer; the rasteriser does not read it.
  bool isLayerBlend() const { return layerBlend_; }
  void setLayerBlend(bool b) { layerBlend_ = b; }

  BlendMode blendMode() const { return blend_; }
  void setBlendMode(BlendMode m) { blend_ = m; }
  bool isSrcOver() const { return blend_ == BlendMode::kSrcOver && !blender_; }

  const Ref<Shader>& shader() const { return shader_; }
  void setShader(Ref<Shader> s) { shader_ = std::move(s); }
  const Ref<ColorFilter>& colorFilter() const { return colorFilter_; }
  void setColorFilter(Ref<ColorFilter> f) { colorFilter_ = std::move(f); }
  const Ref<ImageFilter>& imageFilter() const { return imageFilter_; }
  void setImageFilter(Ref<ImageFilter> f) { imageFilter_ = std::move(f); }
  const Ref<MaskFilter>& maskFilter() const { return maskFilter_; }
  void setMaskFilter(Ref<MaskFilter> f) { maskFilter_ = std::move(f); }
  const Ref<PathEffect>& pathEffect() const { return pathEffect_; }
  void setPathEffect(Ref<PathEffect> e) { pathEffect_ = std::move(e); }
  const Ref<Blender>& blender() const { return blender_; }
  void setBlender(Ref<Blender> b) { blender_ = std::move(b); }
  bool hasEffects() const { return shader_ || colorFilter_ || imageFilter_ || maskFilter_ || pathEffect_ || blender_; }

  // Conservative bounds of what a draw with this paint touches around geometry bounds
  // (stroke half-width, miter spikes, square caps).
  Rect computeFastBounds(const Rect& geometry) const;

 private:
  Color4f color_{0, 0, 0, 1};
  PaintStyle style_ = PaintStyle::kFill;
  float strokeWidth_ = 0;
  float miter_ = 4;
  StrokeCap cap_ = StrokeCap::kButt;
  StrokeJoin join_ = StrokeJoin::kMiter;
  bool antiAlias_ = false;
  bool dither_ = false;
  bool layerBlend_ = false;
  BlendMode blend_ = BlendMode::kSrcOver;
  Ref<Shader> shader_;
  Ref<ColorFilter> colorFilter_;
  Ref<ImageFilter> imageFilter_;
  Ref<MaskFilter> maskFilter_;
  Ref<PathEffect> pathEffect_;
  Ref<Blender> blender_;
};

}  // namespace tarvo::gfx

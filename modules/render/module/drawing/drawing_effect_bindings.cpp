// The script classes Shader, ColorFilter, ImageFilter, MaskFilter, PathEffect, Blender and
// RuntimeEffect over the drawing layer's effects, the Paint setters that take them, the shadow
// draw on Canvas, and the enumerations and constants of these classes. Factories answer null
// where CanvasKit answers null (bad geometry, a uniform block of the wrong size, fewer than two
// gradient colours); effects the drawing layer has no way to run are not registered.
#include "module/drawing/drawing_effect_bindings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "bind/bind.h"
#include "bind/value_block.h"
#include "gfx/blend_mode.h"
#include "gfx/color_filters.h"
#include "gfx/effects.h"
#include "gfx/image_filters.h"
#include "gfx/paint.h"
#include "gfx/path_effects.h"
#include "gfx/picture.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/shadow_meshes.h"
#include "gfx/surface.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_values.h"
#include "module/render_module.h"

namespace tarvo::render::drawing {
namespace {

using gfx::Ref;

// Builds shaders, filters, path effects and blenders from numbers and script-memory addresses, and
// gives the script one reference to each result. Effects passed in as arguments stay the script's
// own; retained() takes a further reference for the object that uses them. Shaders also pass
// through handOut into the scriptShaders set, which effectShaderWithChildren consults before it
// trusts an address and which Disposal keeps current. Bad enumeration values raise type errors,
// while unusable gradient or dash data gives null. registerDrawingEffectBindings binds it all and
// extends Paint, Canvas and Picture, so those must already be registered.
gfx::TileMode tileOf(ScriptTileMode mode) {
  // Checked before the cast to eight bits, since 256 would otherwise narrow to 0 and pass for a
  // valid mode. The cast also relies on both enumerations numbering their modes alike.
  if (static_cast<std::uint32_t>(mode) > 3) typeError("not a tile mode");
  return gfx::TileMode(static_cast<std::uint8_t>(mode));
}
gfx::BlendMode checkedMode(gfx::BlendMode mode) {
  // Relies on kLuminosity being the highest-numbered mode. A negative number becomes a very large
  // unsigned one and is refused by the same comparison.
  if (static_cast<std::uint32_t>(mode) > static_cast<std::uint32_t>(gfx::BlendMode::kLuminosity)) {
    typeError("not a blend mode");
  }
  return mode;
}
// Nine floats row by row, or none when the address is 0.
std::optional<gfx::Matrix> matrixAt(std::uint32_t address) {
  // A missing matrix is not an error at this point. Gradients and shaders go on without a local
  // matrix, while the matrix image filters test for the empty result and raise the error
  // themselves.
  if (address == 0) return std::nullopt;
  const float* v = memoryAt<const float>(address, "no matrix");
  return gfx::Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}
template <typename T>
Ref<T> retained(T* object) {
  // The caller's pointer is only borrowed. The extra reference lets the new effect outlive the
  // script object it was built from.
  return Ref<T>::retain(object);
}

// Shaders handed to scripts, so a list of shader addresses from a script names only live
// shaders (a deleted shader leaves the list when its script object is deleted).
std::unordered_set<const gfx::Shader*>& scriptShaders() {
  // Static inside the function, so the set exists from its first use on. Both handOut and the
  // shader Disposal further down work on this one set.
  static std::unordered_set<const gfx::Shader*> shaders;
  return shaders;
}
gfx::Shader* handOut(Ref<gfx::Shader> shader) {
  // Recorded while the Ref still owns the shader; release() then passes that reference to the
  // script object, and Disposal gives it back. A null result is not recorded and reaches the
  // script as null.
  if (shader) scriptShaders().insert(shader.get());
  return shader.release();
}
}  // namespace

// The way in for code outside this namespace that makes shaders. A shader given to scripts without
// it would be missing from scriptShaders and be refused as a child of a runtime effect.
gfx::Shader* handOutShader(gfx::Ref<gfx::Shader> shader) { return handOut(std::move(shader)); }

namespace {

// Shader.
gfx::Shader* makeColorShader(std::uint32_t color, ScriptColorSpace*) {
  return handOut(gfx::ColorShader::make(colorAt(color, "Shader._MakeColor: no colour")));
}

// Gradient colours: four floats each for RGBA_F32, else one ARGB word each.
struct Stops {
  std::vector<gfx::Color4f> colors;
  std::vector<float> positions;
  // Stays false on every early return of stopsAt, so a maker must test it before using the
  // colours; the vectors may be partly filled by then.
  bool ok = false;
};
Stops stopsAt(std::uint32_t colors, ScriptColorType colorType, std::uint32_t positions, std::int32_t count,
              std::uint32_t flags) {
  Stops stops;
  // Tested before any memory is read. The comparison with 2 also catches negative counts, so the
  // cast to size_t sees only positive ones.
  if (count < 2 || std::size_t(count) > gfx::GradientShader::kMaxStops) return stops;
  if (colorType == ScriptColorType::kRGBAF32) {
    const float* v = memoryAt<const float>(colors, "gradient: no colours");
    // Stop i takes floats 4i to 4i + 3, in the order red, green, blue, alpha: stop 2 comes from
    // v[8] to v[11].
    for (std::int32_t i = 0; i < count; ++i)
      stops.colors.push_back({v[4 * i], v[4 * i + 1], v[4 * i + 2], v[4 * i + 3]});
  } else {
    const auto* v = memoryAt<const std::uint32_t>(colors, "gradient: no colours");
    for (std::int32_t i = 0; i < count; ++i) stops.colors.push_back(gfx::Color4f::fromARGB(v[i]));
  }
  // Without an address the positions stay empty, which is how the gradient makers are told that
  // none were given.
  if (positions != 0) {
    const float* p = memoryAt<const float>(positions, "gradient: no positions");
    stops.positions.assign(p, p + count);
  }
  // Interpolating premultiplied colours equals interpolating plain ones while every stop has
  // the same alpha; the rasteriser interpolates plain colours only.
  if ((flags & 1) != 0) {
    // Compares every alpha with the first one. Alphas of 0.5 and 0.5 pass; 1 and 0 return with ok
    // still false, and the script gets null instead of a gradient with the wrong blend.
    for (const auto& c : stops.colors)
      if (c.a != stops.colors.front().a) return stops;
  }
  stops.ok = true;
  return stops;
}
gfx::Shader* makeLinearGradient(std::uint32_t points, std::uint32_t colors, ScriptColorType colorType,
                                std::uint32_t positions, std::int32_t count, ScriptTileMode tile, std::uint32_t flags,
                                std::uint32_t matrix, ScriptColorSpace*) {
  // Four floats: the start point's x and y, then the end point's.
  const float* p = memoryAt<const float>(points, "Shader._MakeLinearGradient: no points");
  Stops stops = stopsAt(colors, colorType, positions, count, flags);
  if (!stops.ok) return nullptr;
  const auto local = matrixAt(matrix);
  // The matrix is passed as a pointer into the local optional, which lives until the call has
  // returned. The other gradients do the same.
  return handOut(gfx::GradientShader::makeLinear({p[0], p[1]}, {p[2], p[3]}, std::move(stops.colors),
                                                 std::move(stops.positions), tileOf(tile), local ? &*local : nullptr));
}
gfx::Shader* makeRadialGradient(float cx, float cy, float radius, std::uint32_t colors, ScriptColorType colorType,
                                std::uint32_t positions, std::int32_t count, ScriptTileMode tile, std::uint32_t flags,
                                std::uint32_t matrix, ScriptColorSpace*) {
  Stops stops = stopsAt(colors, colorType, positions, count, flags);
  // Written as a negated comparison so that a radius that is not a number is refused as well;
  // radius < 0 would let it through. Zero is accepted.
  if (!stops.ok || !(radius >= 0)) return nullptr;
  const auto local = matrixAt(matrix);
  return handOut(gfx::GradientShader::makeRadial({cx, cy}, radius, std::move(stops.colors), std::move(stops.positions),
                                                 tileOf(tile), local ? &*local : nullptr));
}
gfx::Shader* makeSweepGradient(float cx, float cy, std::uint32_t colors, ScriptColorType colorType,
                               std::uint32_t positions, std::int32_t count, ScriptTileMode tile, float startAngle,
                               float endAngle, std::uint32_t flags, std::uint32_t matrix, ScriptColorSpace*) {
  Stops stops = stopsAt(colors, colorType, positions, count, flags);
  // Refuses equal angles, a reversed range and angles that are not numbers, all with the one
  // negated comparison.
  if (!stops.ok || !(startAngle < endAngle)) return nullptr;
  const auto local = matrixAt(matrix);
  return handOut(gfx::GradientShader::makeSweep({cx, cy}, startAngle, endAngle, std::move(stops.colors),
                                                std::move(stops.positions), tileOf(tile), local ? &*local : nullptr));
}
gfx::Shader* makeTwoPointConicalGradient(std::uint32_t points, float startRadius, float endRadius, std::uint32_t colors,
                                         ScriptColorType colorType, std::uint32_t positions, std::int32_t count,
                                         ScriptTileMode tile, std::uint32_t flags, std::uint32_t matrix,
                                         ScriptColorSpace*) {
  const float* p = memoryAt<const float>(points, "Shader._MakeTwoPointConicalGradient: no points");
  Stops stops = stopsAt(colors, colorType, positions, count, flags);
  if (!stops.ok || !(startRadius >= 0) || !(endRadius >= 0)) return nullptr;
  const auto local = matrixAt(matrix);
  return handOut(gfx::GradientShader::makeTwoPointConical({p[0], p[1]}, startRadius, {p[2], p[3]}, endRadius,
                                                          std::move(stops.colors), std::move(stops.positions),
                                                          tileOf(tile), local ? &*local : nullptr));
}

// Picture._makeShader: the picture drawn once over its tile (the given rectangle, else its cull
// rectangle), repeated by the tile modes as an image; at one unit a pixel, or scaled down so the
// longer side is kMaxPictureTile pixels. Null for an empty or non-finite tile.
constexpr float kMaxPictureTile = 4096;
gfx::Shader* pictureShader(gfx::Picture& picture, ScriptTileMode tileX, ScriptTileMode tileY, gfx::FilterMode filter,
                           std::uint32_t matrix, std::uint32_t tile) {
  if (static_cast<std::uint32_t>(filter) > 1) typeError("Picture._makeShader: not a filter mode");
  const gfx::Rect area = tile != 0 ? rectAt(tile, "Picture._makeShader: no tile") : picture.cullRect();
  // Has to come before the scale is worked out: an empty tile could make the division below a
  // division by zero, and an infinite one would give no usable size.
  if (!area.isFinite() || area.isEmpty()) return nullptr;
  // A tile of 8192 by 1024 units gets 4096 / 8192 = 0.5 and becomes 4096 by 512 pixels. For one of
  // 100 by 50 the quotient is 40.96, and the limit of 1 keeps it at one pixel a unit.
  const float scale = std::min(1.f, kMaxPictureTile / std::max(area.width(), area.height()));
  // Rounding up keeps the part of a pixel at the right and bottom edges: 100.2 units at scale 1
  // need 101 pixels.
  auto surface = gfx::Surface::makeRaster(&rasterBackend(), std::max(1, int(std::ceil(area.width() * scale))),
                                          std::max(1, int(std::ceil(area.height() * scale))));
  if (!surface) return nullptr;
  // The scale is set first so that it applies last: a point is moved by the tile's corner, then
  // scaled. With left 50 and scale 0.5, x = 60 lands at pixel 5.
  surface->getCanvas()->scale(scale, scale);
  surface->getCanvas()->translate(-area.left, -area.top);
  surface->getCanvas()->drawPicture(&picture);
  gfx::Ref<gfx::Image> image = surface->makeImageSnapshot();
  if (!image) return nullptr;
  // Undoes the scale and translation used for drawing, then applies the script's matrix. In the
  // same example pixel 5 goes back to 10 units, then to x = 60. Leaving out a step would shift or
  // resize the pattern.
  const gfx::Matrix placed = gfx::Matrix::concat(
      gfx::Matrix::concat(matrixAt(matrix).value_or(gfx::Matrix()), gfx::Matrix::translate(area.left, area.top)),
      gfx::Matrix::scale(1 / scale, 1 / scale));
  gfx::SamplingOptions sampling;
  sampling.filter = filter;
  return handOut(gfx::ImageShader::make(std::move(image), tileOf(tileX), tileOf(tileY), sampling, &placed));
}

// ColorFilter.
gfx::ColorFilter* makeBlendColorFilter(std::uint32_t color, gfx::BlendMode mode, ScriptColorSpace*) {
  return gfx::BlendColorFilter::make(colorAt(color, "ColorFilter._MakeBlend: no colour"), checkedMode(mode)).release();
}
gfx::ColorFilter* composeColorFilters(gfx::ColorFilter* outer, gfx::ColorFilter* inner) {
  return gfx::ComposeColorFilter::make(retained(outer), retained(inner)).release();
}
gfx::ColorFilter* makeMatrixColorFilter(std::uint32_t address) {
  const float* v = memoryAt<const float>(address, "ColorFilter._makeMatrix: no matrix");
  std::array<float, 20> m{};
  // Twenty floats, four rows of five, are copied, so the script may reuse its memory once the call
  // returns.
  std::copy(v, v + 20, m.begin());
  return gfx::MatrixColorFilter::make(m).release();
}
// Luminance into alpha, colour cleared: the Rec. 709 weights of the plain colour.
gfx::ColorFilter* makeLumaColorFilter() {
  // The weights add up to 1, so opaque white gets alpha 1 and pure green 0.7152. The last column,
  // the constant added to each channel, is zero.
  return gfx::MatrixColorFilter::make({0,       0,       0,       0, 0,  //
                                       0,       0,       0,       0, 0,  //
                                       0,       0,       0,       0, 0,  //
                                       0.2126f, 0.7152f, 0.0722f, 0, 0})
      .release();
}

// ImageFilter.
gfx::ImageFilter* blendImageFilter(gfx::BlendMode mode, gfx::ImageFilter* background, gfx::ImageFilter* foreground) {
  return gfx::ImageFilters::blend(checkedMode(mode), retained(background), retained(foreground)).release();
}
gfx::ImageFilter* blurImageFilter(float sigmaX, float sigmaY, ScriptTileMode tile, gfx::ImageFilter* input) {
  return gfx::ImageFilters::blur(sigmaX, sigmaY, tileOf(tile), retained(input)).release();
}
gfx::ImageFilter* colorFilterImageFilter(gfx::ColorFilter& filter, gfx::ImageFilter* input) {
  return gfx::ImageFilters::colorFilter(retained(&filter), retained(input)).release();
}
gfx::ImageFilter* composeImageFilters(gfx::ImageFilter* outer, gfx::ImageFilter* inner) {
  return gfx::ImageFilters::compose(retained(outer), retained(inner)).release();
}
gfx::ImageFilter* offsetImageFilter(float dx, float dy, gfx::ImageFilter* input) {
  return gfx::ImageFilters::offset(dx, dy, retained(input)).release();
}
gfx::ImageFilter* dropShadow(float dx, float dy, float sigmaX, float sigmaY, std::uint32_t color,
                             gfx::ImageFilter* input) {
  // The false here and the true in dropShadowOnly set the two factories apart: the shadow together
  // with the drawing, or the shadow alone.
  return gfx::ImageFilters::dropShadow(dx, dy, sigmaX, sigmaY, colorAt(color, "ImageFilter._MakeDropShadow: no colour"),
                                       false, retained(input))
      .release();
}
gfx::ImageFilter* dropShadowOnly(float dx, float dy, float sigmaX, float sigmaY, std::uint32_t color,
                                 gfx::ImageFilter* input) {
  return gfx::ImageFilters::dropShadow(dx, dy, sigmaX, sigmaY,
                                       colorAt(color, "ImageFilter._MakeDropShadowOnly: no colour"), true,
                                       retained(input))
      .release();
}
gfx::ImageFilter* matrixTransformCubic(std::uint32_t matrix, float b, float c, gfx::ImageFilter* input) {
  gfx::SamplingOptions sampling;
  // Selects cubic resampling with the two coefficients B and C; 1/3 and 1/3, for example, give the
  // Mitchell filter.
  sampling.useCubic = true;
  sampling.cubicB = b;
  sampling.cubicC = c;
  const auto m = matrixAt(matrix);
  // The matrix is required here, unlike in the shader makers. The dereference below relies on
  // typeError leaving the function.
  if (!m) typeError("ImageFilter._MakeMatrixTransformCubic: no matrix");
  return gfx::ImageFilters::matrixTransform(*m, sampling, retained(input)).release();
}
gfx::ImageFilter* matrixTransformOptions(std::uint32_t matrix, gfx::FilterMode filter, gfx::MipmapMode mipmap,
                                         gfx::ImageFilter* input) {
  // Both numbers are tested before either is stored in the sampling options; 0 to 1 are filter
  // modes and 0 to 2 mipmap modes.
  if (static_cast<std::uint32_t>(filter) > 1 || static_cast<std::uint32_t>(mipmap) > 2) {
    typeError("ImageFilter._MakeMatrixTransformOptions: not a filter or mipmap mode");
  }
  gfx::SamplingOptions sampling;
  sampling.filter = filter;
  sampling.mipmap = mipmap;
  const auto m = matrixAt(matrix);
  if (!m) typeError("ImageFilter._MakeMatrixTransformOptions: no matrix");
  return gfx::ImageFilters::matrixTransform(*m, sampling, retained(input)).release();
}

// MaskFilter.
gfx::MaskFilter* blurMaskFilter(gfx::BlurStyle style, float sigma, bool respectCTM) {
  if (static_cast<std::uint32_t>(style) > 3) typeError("MaskFilter.MakeBlur: not a blur style");
  return gfx::BlurMaskFilter::make(style, sigma, respectCTM).release();
}

// PathEffect.
gfx::PathEffect* makeDash(std::uint32_t intervals, std::int32_t count, float phase) {
  // Lengths come in pairs, a dash and the gap after it, so three intervals give null and four are
  // accepted. This is settled before the address is read.
  if (count <= 0 || count % 2 != 0) return nullptr;
  const float* v = memoryAt<const float>(intervals, "PathEffect._MakeDash: no intervals");
  return gfx::DashPathEffect::make(std::vector<float>(v, v + count), phase).release();
}

// Blender: a blend mode stands for itself; a paint given one takes its mode.
class ModeBlender final : public gfx::Blender {
 public:
  // Each instance enters itself in the set and leaves it when destroyed. If a dead one stayed, a
  // different blender later allocated at the same address would be taken for a mode.
  explicit ModeBlender(gfx::BlendMode mode) : mode_(mode) { all().insert(this); }
  ~ModeBlender() override { all().erase(this); }
  gfx::BlendMode mode() const { return mode_; }
  static const ModeBlender* find(const gfx::Blender* blender) {
    // Looks the pointer up without following it, so null or another kind of blender is simply not
    // found. Being in the set is what makes the static_cast below valid.
    const auto at = all().find(blender);
    return at == all().end() ? nullptr : static_cast<const ModeBlender*>(*at);
  }

 private:
  static std::unordered_set<const gfx::Blender*>& all() {
    static std::unordered_set<const gfx::Blender*> blenders;
    return blenders;
  }
  gfx::BlendMode mode_;
};
gfx::Blender* modeBlender(gfx::BlendMode mode) {
  // adopt takes over the reference the new object starts with, and release passes that one on to
  // the script.
  return Ref<gfx::Blender>::adopt(new ModeBlender(checkedMode(mode))).release();
}

// Paint's effect setters; null clears the slot.
void setShader(gfx::Paint& paint, gfx::Shader* shader) { paint.setShader(retained(shader)); }
void setColorFilter(gfx::Paint& paint, gfx::ColorFilter* filter) { paint.setColorFilter(retained(filter)); }
void setImageFilter(gfx::Paint& paint, gfx::ImageFilter* filter) { paint.setImageFilter(retained(filter)); }
void setMaskFilter(gfx::Paint& paint, gfx::MaskFilter* filter) { paint.setMaskFilter(retained(filter)); }
void setPathEffect(gfx::Paint& paint, gfx::PathEffect* effect) { paint.setPathEffect(retained(effect)); }
void setBlender(gfx::Paint& paint, gfx::Blender* blender) {
  if (const ModeBlender* mode = ModeBlender::find(blender)) {
    // Clears the slot first, so a blender set earlier does not stay on the paint beside the new
    // mode. A null blender is not found above and reaches the last line, which empties the slot.
    paint.setBlender(nullptr);
    paint.setBlendMode(mode->mode());
    return;
  }
  paint.setBlender(retained(blender));
}

// RuntimeEffect over the effect programs. Source text cannot be compiled here: making an
// effect from source answers null after handing the reason to the callbacks' onError, as
// CanvasKit does for source it cannot compile (callbacks without onError throw a TypeError).
gfx::RuntimeEffect* effectFromSource(std::string source, bind::Value callbacks) {
  gfx::RuntimeEffect::Result made = gfx::RuntimeEffect::makeForSource(source);
  if (!made.effect) {
    const bind::Value onError = bind::Value::share(tarvo_bind_value_member(callbacks.handle(), "onError"));
    tarvo_bind_value_decref(onError.handle());
    bind::ValueBlock arguments;
    // Calls onError with one argument, the text of the error. The call comes before the return, so
    // the script has the reason by the time it receives null.
    bind::call(onError, arguments.array(1).string(made.error).take());
  }
  return made.effect.release();
}
std::vector<std::uint8_t> uniformBytes(std::uint32_t address, std::uint32_t length) {
  // An effect without uniforms may pass address 0, because nothing is read for a length of zero.
  if (length == 0) return {};
  const auto* bytes = memoryAt<const std::uint8_t>(address, "RuntimeEffect: no uniforms");
  return std::vector<std::uint8_t>(bytes, bytes + length);
}
gfx::Shader* effectShader(gfx::RuntimeEffect& effect, std::uint32_t uniforms, std::uint32_t length, bool,
                          std::uint32_t matrix) {
  const auto local = matrixAt(matrix);
  return handOut(effect.makeShader(uniformBytes(uniforms, length), {}, local ? &*local : nullptr, nullptr));
}
gfx::Shader* effectShaderWithChildren(gfx::RuntimeEffect& effect, std::uint32_t uniforms, std::uint32_t length, bool,
                                      std::uint32_t children, std::uint32_t childCount, std::uint32_t matrix) {
  std::vector<Ref<gfx::Shader>> shaders;
  if (childCount > 0) {
    const auto* addresses =
        memoryAt<const std::uint32_t>(children, "RuntimeEffect._makeShaderWithChildren: no children");
    for (std::uint32_t i = 0; i < childCount; ++i) {
      const auto* child = reinterpret_cast<gfx::Shader*>(static_cast<std::uintptr_t>(addresses[i]));
      // The address is only compared with the set before this point and is not followed. A deleted
      // shader or a stray number therefore ends in the type error, and the references already
      // taken are dropped with the vector.
      if (scriptShaders().count(child) == 0)
        typeError("RuntimeEffect._makeShaderWithChildren: a child is not a shader");
      shaders.push_back(retained(const_cast<gfx::Shader*>(child)));
    }
  }
  const auto local = matrixAt(matrix);
  return handOut(
      effect.makeShader(uniformBytes(uniforms, length), std::move(shaders), local ? &*local : nullptr, nullptr));
}
gfx::Blender* effectBlender(gfx::RuntimeEffect& effect, std::uint32_t uniforms, std::uint32_t length, bool) {
  return effect.makeBlender(uniformBytes(uniforms, length), nullptr).release();
}
std::int32_t uniformCount(gfx::RuntimeEffect& effect) { return std::int32_t(effect.uniforms().size()); }
// The uniform block is counted in bytes and a float takes four: 24 bytes give 6.
std::int32_t uniformFloatCount(gfx::RuntimeEffect& effect) { return std::int32_t(effect.uniformSize() / 4); }
std::string uniformName(gfx::RuntimeEffect& effect, std::int32_t index) {
  const auto uniforms = effect.uniforms();
  // The negative test comes first, because -1 cast to size_t would be the largest possible index.
  // uniformAt uses the same test.
  if (index < 0 || std::size_t(index) >= uniforms.size()) typeError("RuntimeEffect.getUniformName: no such uniform");
  return uniforms[std::size_t(index)].name;
}

// The record "RuntimeEffectUniform": components per element, array length, first float.
struct EffectUniform {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  std::int32_t slot = 0;
  bool isInteger = false;
};
EffectUniform uniformAt(gfx::RuntimeEffect& effect, std::int32_t index) {
  const auto uniforms = effect.uniforms();
  if (index < 0 || std::size_t(index) >= uniforms.size()) typeError("RuntimeEffect.getUniform: no such uniform");
  const gfx::UniformSlot& slot = uniforms[std::size_t(index)];
  EffectUniform u;
  // Byte counts become float counts. An array of three two-component uniforms at offset 16 has a
  // type size of 8 and a size of 24, which gives columns 2, rows 3 and slot 4.
  u.columns = std::int32_t(gfx::uniformTypeSize(slot.type) / 4);
  u.rows = std::int32_t(slot.size / gfx::uniformTypeSize(slot.type));
  u.slot = std::int32_t(slot.offset / 4);
  u.isInteger = slot.type == gfx::UniformType::kInt;
  return u;
}

// Canvas shadows.
void drawShadow(gfx::Canvas& canvas, gfx::Path& path, std::uint32_t zPlane, std::uint32_t light, float lightRadius,
                std::uint32_t ambient, std::uint32_t spot, std::uint32_t flags) {
  // The plane and the light position are three floats each. Both colours are read too before the
  // canvas is checked, so a bad argument raises its error with nothing drawn.
  const float* z = memoryAt<const float>(zPlane, "Canvas._drawShadow: no plane");
  const float* l = memoryAt<const float>(light, "Canvas._drawShadow: no light");
  const gfx::Color4f a = colorAt(ambient, "Canvas._drawShadow: no ambient colour");
  const gfx::Color4f s = colorAt(spot, "Canvas._drawShadow: no spot colour");
  gfx::drawMeshShadow(liveCanvas(canvas, kCanvasGone), path, {z[0], z[1], z[2]}, {l[0], l[1], l[2]}, lightRadius,
                      a.toARGB(), s.toARGB(), flags);
  // This draw does not go through drawOnLiveCanvas, so it has to bring script pixels up to date
  // itself.
  drawnInto(canvas);
}

// The shadow colours that give the tonal look: the ambient shadow keeps its alpha in black; the
// spot shadow's colour and alpha follow its lightness and alpha. Both colours in place.
void computeTonalColors(std::uint32_t ambient, std::uint32_t spot) {
  float* a = memoryAt<float>(ambient, "_computeTonalColors: no ambient colour");
  float* s = memoryAt<float>(spot, "_computeTonalColors: no spot colour");
  // Both colours are rounded to eight bits a channel first, and the rest of the calculation starts
  // from these words.
  const std::uint32_t inAmbient = gfx::Color4f{a[0], a[1], a[2], a[3]}.toARGB();
  const std::uint32_t inSpot = gfx::Color4f{s[0], s[1], s[2], s[3]}.toARGB();
  // Keeps the alpha byte and sets the colour to black: 0x80FF0000 becomes 0x80000000.
  const gfx::Color4f outAmbient = gfx::Color4f::fromARGB(inAmbient & 0xff000000u);
  const int r = int((inSpot >> 16) & 0xff), g = int((inSpot >> 8) & 0xff), b = int(inSpot & 0xff);
  // Halfway between the largest and smallest channel, scaled to the range 0 to 1: pure red, 255,
  // 0, 0, gives 0.5.
  const float luminance = 0.5f * float(std::max({r, g, b}) + std::min({r, g, b})) / 255.f;
  const float alpha = float(inSpot >> 24) / 255.f;
  // Zero for a transparent colour and 1 for an opaque one: 2.6 - 2.66667 + 1.06667 = 1. It
  // multiplies the lightness curve below, so colour fades out together with alpha.
  const float alphaAdjust = (2.6f + (-2.66667f + 1.06667f * alpha) * alpha) * alpha;
  float colorAlpha = (3.544762f + (-4.891428f + 2.3466f * luminance) * luminance) * luminance;
  colorAlpha = std::clamp(alphaAdjust * colorAlpha, 0.f, 1.f);
  const float greyAlpha = std::clamp(alpha * (1 - 0.4f * luminance), 0.f, 1.f);
  // For opaque red the colour alpha is about 0.843 and the grey alpha 0.8. The colour share is
  // then 0.843 * 0.2, about 0.169, and the total alpha about 0.969.
  const float colorScale = colorAlpha * (1 - greyAlpha);
  const float tonalAlpha = colorScale + greyAlpha;
  // A fully transparent spot has a total alpha of zero, and the test avoids dividing by it. For
  // opaque red the factor is 0.169 / 0.969, about 0.174.
  const float unpremulScale = tonalAlpha > 0 ? colorScale / tonalAlpha : 0;
  const auto channel = [](float v) { return std::uint32_t(std::clamp(v, 0.f, 255.f)); };
  // Channels are cut off, not rounded, and the factor 255.999 still takes an alpha of 1 to 255.
  // Opaque red, 0xFFFF0000, ends as 0xF72C0000: alpha 247 and red 44.
  const std::uint32_t outSpot = (channel(tonalAlpha * 255.999f) << 24) | (channel(unpremulScale * float(r)) << 16) |
                                (channel(unpremulScale * float(g)) << 8) | channel(unpremulScale * float(b));
  const gfx::Color4f spotColor = gfx::Color4f::fromARGB(outSpot);
  const float outA[4] = {outAmbient.r, outAmbient.g, outAmbient.b, outAmbient.a};
  const float outS[4] = {spotColor.r, spotColor.g, spotColor.b, spotColor.a};
  // Script memory is written only here, after both inputs have been read and both results worked
  // out, as red, green, blue and alpha.
  std::copy(outA, outA + 4, a);
  std::copy(outS, outS + 4, s);
}

// Enumerations of these classes, with CanvasKit's values.

}  // namespace
}  // namespace tarvo::render::drawing

namespace tarvo::render::bind {
// Deleting a script Shader also forgets it as a child candidate.
template <>
struct Disposal<gfx::Shader> {
  // The address is erased before the reference is dropped, because unref may free the shader and a
  // new object could then take the same address. A paint or an effect that holds its own reference
  // can go on using the shader.
  static void dispose(gfx::Shader* shader) {
    drawing::scriptShaders().erase(shader);
    shader->unref();
  }
};
}  // namespace tarvo::render::bind

namespace tarvo::render {

void registerDrawingEffectBindings() {
  using namespace drawing;
  bind::Enum<gfx::BlurStyle>("BlurStyle")
      .value("Normal", gfx::BlurStyle::kNormal)
      .value("Solid", gfx::BlurStyle::kSolid)
      .value("Outer", gfx::BlurStyle::kOuter)
      .value("Inner", gfx::BlurStyle::kInner);
  bind::Enum<gfx::ColorChannel>("ColorChannel")
      .value("Red", gfx::ColorChannel::kR)
      .value("Green", gfx::ColorChannel::kG)
      .value("Blue", gfx::ColorChannel::kB)
      .value("Alpha", gfx::ColorChannel::kA);
  bind::Enum<gfx::FilterMode>("FilterMode")
      .value("Nearest", gfx::FilterMode::kNearest)
      .value("Linear", gfx::FilterMode::kLinear);
  bind::Enum<gfx::MipmapMode>("MipmapMode")
      .value("None", gfx::MipmapMode::kNone)
      .value("Nearest", gfx::MipmapMode::kNearest)
      .value("Linear", gfx::MipmapMode::kLinear);
  bind::Enum<gfx::Path1DPathEffect::Style>("Path1DEffect")
      .value("Translate", gfx::Path1DPathEffect::Style::kTranslate)
      .value("Rotate", gfx::Path1DPathEffect::Style::kRotate)
      .value("Morph", gfx::Path1DPathEffect::Style::kMorph);

  bind::Class<gfx::Shader>("Shader")
      .staticFunction<&makeColorShader>("_MakeColor")
      .staticFunction<&makeLinearGradient>("_MakeLinearGradient")
      .staticFunction<&makeRadialGradient>("_MakeRadialGradient")
      .staticFunction<&makeSweepGradient>("_MakeSweepGradient")
      .staticFunction<&makeTwoPointConicalGradient>("_MakeTwoPointConicalGradient");
  // Added here and not with the Picture class itself, because the result is a shader and must go
  // through handOut to count as a child.
  bind::Class<gfx::Picture>::registered().method<&pictureShader>("_makeShader");
  bind::Class<gfx::ColorFilter>("ColorFilter")
      .staticFunction<&makeBlendColorFilter>("_MakeBlend")
      .staticFunction<&composeColorFilters>("MakeCompose")
      .staticFunction<&makeMatrixColorFilter>("_makeMatrix")
      .staticFunction<&makeLumaColorFilter>("MakeLuma");
  bind::Class<gfx::ImageFilter>("ImageFilter")
      .staticFunction<&blendImageFilter>("MakeBlend")
      .staticFunction<&blurImageFilter>("MakeBlur")
      .staticFunction<&colorFilterImageFilter>("MakeColorFilter")
      .staticFunction<&composeImageFilters>("MakeCompose")
      .staticFunction<&dropShadow>("_MakeDropShadow")
      .staticFunction<&dropShadowOnly>("_MakeDropShadowOnly")
      .staticFunction<&matrixTransformCubic>("_MakeMatrixTransformCubic")
      .staticFunction<&matrixTransformOptions>("_MakeMatrixTransformOptions")
      .staticFunction<&offsetImageFilter>("MakeOffset");
  bind::Class<gfx::MaskFilter>("MaskFilter").staticFunction<&blurMaskFilter>("MakeBlur");
  bind::Class<gfx::PathEffect>("PathEffect").staticFunction<&makeDash>("_MakeDash");
  bind::Class<gfx::Blender>("Blender").staticFunction<&modeBlender>("Mode");
  bind::Record<EffectUniform>("RuntimeEffectUniform")
      .field<&EffectUniform::columns>("columns")
      .field<&EffectUniform::rows>("rows")
      .field<&EffectUniform::slot>("slot")
      .field<&EffectUniform::isInteger>("isInteger");
  // Both making names lead to effectFromSource, so source meant for a blender gets the same answer
  // as source meant for a shader.
  bind::Class<gfx::RuntimeEffect>("RuntimeEffect")
      .staticFunction<&effectFromSource>("_Make")
      .staticFunction<&effectFromSource>("_MakeForBlender")
      .method<&effectShader>("_makeShader")
      .method<&effectShaderWithChildren>("_makeShaderWithChildren")
      .method<&effectBlender>("_makeBlender")
      .method<&uniformCount>("getUniformCount")
      .method<&uniformFloatCount>("getUniformFloatCount")
      .method<&uniformName>("getUniformName")
      .method<&uniformAt>("getUniform");

  // registered() fetches the Paint class that the drawing bindings have already set up, so the
  // order of the two registration calls matters here.
  bind::Class<gfx::Paint>::registered()
      .method<&setBlender>("setBlender")
      .method<&setColorFilter>("setColorFilter")
      .method<&setImageFilter>("setImageFilter")
      .method<&setMaskFilter>("setMaskFilter")
      .method<&setPathEffect>("setPathEffect")
      .method<&setShader>("setShader");
  bind::Class<gfx::Canvas>::registered().method<&drawShadow>("_drawShadow");
  bind::function<&computeTonalColors>("_computeTonalColors");

  registerPathOperations();
  registerPatchDraw();

  bind::constant("rt_effect", true);
  bind::constant("MOVE_VERB", std::int32_t(0));
  bind::constant("LINE_VERB", std::int32_t(1));
  bind::constant("QUAD_VERB", std::int32_t(2));
  bind::constant("CONIC_VERB", std::int32_t(3));
  bind::constant("CUBIC_VERB", std::int32_t(4));
  bind::constant("CLOSE_VERB", std::int32_t(5));
  // Bits for the flags argument of the shadow draw, which passes them to drawMeshShadow unchanged.
  bind::constant("ShadowTransparentOccluder", std::int32_t(gfx::kShadowTransparentOccluder));
  bind::constant("ShadowGeometricOnly", std::int32_t(gfx::kShadowGeometricOnly));
  bind::constant("ShadowDirectionalLight", std::int32_t(gfx::kShadowDirectionalLight));
}

}  // namespace tarvo::render

#include "layout/box/box_fill.h"

#include "gfx/continuous_corners.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace tarvo::render::box {
namespace {

gfx::Paint fillPaint(const BoxFill& f) {
  gfx::Paint paint;
  paint.setColor(f.color);
  paint.setAlphaf(f.color.a);
  paint.setStyle(gfx::PaintStyle::kFill);
  paint.setAntiAlias(f.antiAlias);
  // Modes outside Skia's blend-mode numbering keep source-over rather than reading past it.
  if (f.blendMode >= 0 && f.blendMode < gfx::kBlendModeCount) paint.setBlendMode(gfx::BlendMode(f.blendMode));
  if (f.shader) paint.setShader(f.shader);
  if (f.blender) paint.setBlender(f.blender);
  paint.setLayerBlend(f.layerBlend);
  return paint;
}

// Writes floats into the block when the program declares the uniform with that size.
void setUniform(const CoverageEffect& effect, std::vector<std::uint8_t>& block, const char* name,
                std::initializer_list<float> values) {
  const std::uint32_t size = std::uint32_t(values.size() * sizeof(float));
  for (const auto& u : effect.uniforms()) {
    if (u.name != name) continue;
    if (u.size != size || u.offset + size > block.size()) return;
    std::memcpy(block.data() + u.offset, values.begin(), size);
    return;
  }
}

// How deep inside (in device pixels, by the program's distance) the plain interior starts,
// and how far the regions' chords may stray from the curve they follow. The program's edge
// ramp reaches at most √2 / 2 of a pixel either side of the outline.
constexpr float kWholeDepth = 0.8f, kInteriorSag = 0.25f;
// Past this radius (device pixels) a corner's points no longer keep their chords within that
// sag: such a fill runs the program over its whole rectangle.
constexpr double kLargestCutRadius = 2048;

// Source-over without a blender: a pixel the program covers with nothing stays as it was.
bool plainOver(const BoxFill& f) {
  return (f.blendMode < 0 || f.blendMode == std::int32_t(gfx::BlendMode::kSrcOver) ||
          f.blendMode >= gfx::kBlendModeCount) &&
         !f.blender && !f.layerBlend;
}

}  // namespace

bool usesCoverageEffect(const BoxFill& f, double* radius) {
  if (f.smoothing != 1) return false;
  const SideFactors s = sideFactors(f.width, f.height, f.radii);
  const double h = f.radii.tl * std::min(s.top, s.left);
  if (!(h > 0)) return false;
  if (h != std::max(f.radii.tr * std::min(s.top, s.right), 0.0) ||
      h != std::max(f.radii.br * std::min(s.right, s.bottom), 0.0) ||
      h != std::max(f.radii.bl * std::min(s.bottom, s.left), 0.0))
    return false;
  *radius = h;
  return true;
}

int fillBox(gfx::Canvas& canvas, const BoxFill& f, double pixelScale, BoxServices& services) {
  const gfx::Paint paint = fillPaint(f);
  double radius = 0;
  gfx::Ref<CoverageEffect> effect;
  if (usesCoverageEffect(f, &radius)) effect = services.continuousShapeEffect();
  // Without the program (it failed to compile) the fill keeps its shape drawing.
  if (!effect) return drawShape(canvas, paint, f.radii, f.x, f.y, f.width, f.height, f.smoothing);

  const int saveCount = canvas.getSaveCount();
  double x = f.x, y = f.y;
  if (paint.alphaf() == 1 && !paint.shader()) {
    // Box-local coordinates; with a shader or translucency the shader keeps canvas space.
    canvas.save();
    canvas.translate(float(x), float(y));
    x = y = 0;
  }
  gfx::Paint copy = paint;
  std::vector<std::uint8_t> uniforms(effect->uniformSize());
  std::vector<gfx::Ref<gfx::Shader>> children(effect->children().size());

  const gfx::Matrix m = canvas.getTotalMatrix();
  const float column =
      std::sqrt(m[gfx::Matrix::kScaleX] * m[gfx::Matrix::kScaleX] + m[gfx::Matrix::kSkewY] * m[gfx::Matrix::kSkewY]);
  const float px = 1.f / (float(pixelScale) * column);
  setUniform(*effect, uniforms, "center", {float(x + f.width / 2), float(y + f.height / 2)});
  setUniform(*effect, uniforms, "halfSize", {float(f.width / 2), float(f.height / 2)});
  setUniform(*effect, uniforms, "radius", {float(radius)});
  setUniform(*effect, uniforms, "px", {px});

  gfx::Ref<gfx::Shader> source = copy.shader() ? copy.shader() : services.colorShader(copy.color4f());
  const auto& names = effect->children();
  if (auto it = std::find(names.begin(), names.end(), "source"); it != names.end())
    children[size_t(it - names.begin())] = std::move(source);
  if (!copy.shader()) copy.setColor(gfx::Color4f{1, 1, 1, 1});
  copy.setShader(effect->makeShader(std::move(uniforms), std::move(children)));
  copy.setAntiAlias(false);
  // The program's coverage is whole wherever its distance is at least half the widest edge
  // ramp (fw / 2 ≤ √2 / 2 · px) inside, and nothing that far outside: the fill is drawn
  // plainly over the interior and the program runs only over the band round the edge.
  // Pixels are taken by their centres, so the two aliased shapes share their edge and every
  // pixel is drawn once, as the program alone would draw it. Only where a transparent source
  // leaves the destination as it is: other modes change pixels the program covers with nothing.
  // A fill in one colour is left whole to the program: the raster measures only the ends of
  // its rows (the same pixels, with no outlines to rasterise).
  std::optional<gfx::ContinuousCornerRegions> regions;
  if (paint.shader() && plainOver(f) && std::isfinite(px) && px > 0 && radius / px <= kLargestCutRadius)
    regions = gfx::continuousCornerRegions(gfx::Rect::makeXYWH(float(x), float(y), float(f.width), float(f.height)),
                                           float(radius), kWholeDepth * px, kInteriorSag * px,
                                           gfx::continuousCornerPoints(float(radius) / px, kInteriorSag));
  if (regions) {
    canvas.drawPath(regions->band, copy);
    gfx::Paint plain = paint;
    plain.setAntiAlias(false);
    canvas.drawPath(regions->interior, plain);
  } else {
    canvas.drawRect(
        gfx::Rect::makeLTRB(float(x - px), float(y - px), float(x + f.width + px), float(y + f.height + px)), copy);
  }
  canvas.restoreToCount(saveCount);
  return 1;
}

gfx::Rect BoxFillDrawable::onGetBounds() { return gfx::Rect::makeLTRB(-1000000, -1000000, 1000000, 1000000); }

void BoxFillDrawable::onDraw(gfx::Canvas* canvas) {
  double scale = 1;
  if (const RecordingCanvasEntry* entry = services_.recordingCanvas(canvas)) {
    scale = entry->pixelScale;
  } else if (const WalkFillState* walk = services_.currentWalk(); walk && walk->canvas == canvas) {
    scale = ((walk->recording & 1) || (walk->walkFlags & WalkFillState::kUseDeviceScale)) ? walk->deviceScale : 1;
  }
  fillBox(*canvas, fill_, scale, services_);
}

void paintLeafFill(WalkFillState& walk, const BoxFill& f, BoxServices& services) {
  gfx::Canvas* canvas = walk.canvas;
  RecordingCanvasEntry* entry = services.recordingCanvas(canvas);
  const bool candidate = f.radii.tl > 0 && f.smoothing == 1;
  const bool consider = walk.recording ? candidate : candidate && entry;
  if (consider) {
    const BoxRadii& r = f.radii;
    bool uniform = r.tl == r.tr && r.tl == r.br && r.tl == r.bl;
    if (!uniform) {
      const SideFactors s = sideFactors(f.width, f.height, r);
      const double tl = r.tl * std::min(s.top, s.left), tr = r.tr * std::min(s.top, s.right),
                   br = r.br * std::min(s.right, s.bottom), bl = r.bl * std::min(s.bottom, s.left);
      uniform = tl == tr && tl == br && tl == bl;
    }
    if (uniform) {
      if (walk.recording) ++walk.deferredContinuousFills;
      if (entry) entry->continuousFillMark = 1;
      auto drawable = gfx::makeRef<BoxFillDrawable>(f, services);
      canvas->drawDrawable(drawable.get(), nullptr);
      return;
    }
  }
  const bool deviceScale = walk.recording || (walk.walkFlags & WalkFillState::kUseDeviceScale);
  fillBox(*canvas, f, deviceScale ? walk.deviceScale : 1, services);
}

}  // namespace tarvo::render::box

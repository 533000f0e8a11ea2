// Operation code 4: a glass surface drawn by a runtime effect over four views of the backdrop
// (blurred, sharp, narrow-blurred and a shared probe), with the blurred view cached per glass
// and region, the finished composite replayed while nothing behind it changed, and a plain fill
// when the backdrop cannot be had.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "gfx/paint.h"
#include "gfx/shaders.h"
#include "glass/blur_scratch.h"
#include "glass/glass_renderer.h"
#include "glass/glass_renderer_pass.h"
#include "glass/surface_snapshots.h"

namespace tarvo::render::glass {

namespace {

// An operand list may be shorter than the indices read here; a missing operand counts as zero,
// which the switches below take as off.
double operandOf(const std::vector<double>& op, std::size_t k) { return k < op.size() ? op[k] : 0.0; }

// Rounds to three decimals, so 1.23456 becomes 1.235.
double thousandths(double v) { return std::floor(v * 1000 + 0.5) / 1000; }

// Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and
// the rest clamp to the ends of the range.
std::int64_t saturatingInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A null result marks a type outside the one to four component floats; refractionVariantKey skips
// such slots.
const char* typeName(gfx::UniformType type) {
  switch (type) {
    case gfx::UniformType::kFloat: return "float";
    case gfx::UniformType::kFloat2: return "float2";
    case gfx::UniformType::kFloat3: return "float3";
    case gfx::UniformType::kFloat4: return "float4";
    default: return nullptr;
  }
}

// Grows the bounds to whole pixels and clips them to the surface: 10.4 to 20.2 becomes 10 to 21.
// The negated test turns NaN as well as inverted or outside bounds into an empty rectangle.
gfx::IRect roundOut(const std::array<double, 4>& b, int width, int height) {
  const double l = std::max(std::floor(b[0]), 0.0), t = std::max(std::floor(b[1]), 0.0);
  const double r = std::min(std::ceil(b[2]), static_cast<double>(width));
  const double bt = std::min(std::ceil(b[3]), static_cast<double>(height));
  if (!(r > l && bt > t)) return gfx::IRect::makeLTRB(0, 0, 0, 0);
  return gfx::IRect::makeLTRB(static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
                              static_cast<std::int32_t>(bt));
}

}  // namespace

// Names listed here stay out of the variant key. Most are written by refraction for each
// placement, so keying on them would give a moving or resized glass a new variant on each step.
bool variantKeepsUniform(const std::string& name) {
  static const char* const kKept[] = {"iSize",
                                      "iRadius",
                                      "iImgSize",
                                      "iCornerRadii",
                                      "iMagnifyCentre",
                                      "iLocalToPixelX",
                                      "iLocalToPixelY",
                                      "iScreenPixelPos",
                                      "iPixelsPerPoint",
                                      "iVisibleMin",
                                      "iVisibleMax",
                                      "iCapturePadding",
                                      "iSharedMaterialProbeSize",
                                      "iBodyLiftExcludedRect",
                                      "iBodyLiftExcludedRadius",
                                      "iBodyLiftExcludedScale",
                                      "iMergeCount",
                                      "iMergeSpacing"};
  for (const char* kept : kKept)
    if (name == kept) return true;
  return false;
}

// Nine significant digits are enough to restore a 32-bit float exactly. Negative zero is spelled
// out because "%.9g" gives "-0", which loses its sign when read as an integer.
std::string variantNumber(float value) {
  if (value == 0 && std::signbit(value)) return "-0.0";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The key is the raw bytes of the steady uniforms behind a letter for the effect, so two draws
// share a variant only when those bytes match exactly. The replacement text is built alongside: a
// float2 of 1 and 0.5 becomes "float2(1,0.5)".
VariantKey refractionVariantKey(const gfx::RuntimeEffect& effect, const std::vector<std::uint8_t>& uniforms,
                                bool ends) {
  VariantKey out;
  out.key = ends ? "e" : "l";
  for (const gfx::UniformSlot& slot : effect.uniforms()) {
    const char* type = typeName(slot.type);
    if (type == nullptr || slot.size != gfx::uniformTypeSize(slot.type) || variantKeepsUniform(slot.name)) continue;
    // Slots reaching past the end of the block are left out, since the bytes are read straight
    // from the buffer.
    if (slot.offset + slot.size > uniforms.size()) continue;
    out.key.append(reinterpret_cast<const char*>(uniforms.data() + slot.offset), slot.size);
    std::string text = std::string(type) + "(";
    bool finite = true;
    for (std::uint32_t k = 0; k < slot.size / 4; ++k) {
      float v = 0;
      std::memcpy(&v, uniforms.data() + slot.offset + 4 * k, 4);
      finite = finite && std::isfinite(v);
      text += (k == 0 ? "" : ",") + variantNumber(v);
    }
    // NaN and infinity have no literal form, so such a uniform gets no replacement, though its
    // bytes are already part of the key.
    if (finite) out.replacements.emplace_back(slot.name, text + ")");
  }
  return out;
}

// A full cache is emptied as a whole before the new entry goes in, so the count stays within
// kMaxEntries. A returned reference must therefore be used before the next call.
const RefractionVariantCache::Variant& RefractionVariantCache::find(const std::string& key,
                                                                    const std::function<Variant()>& make) {
  const auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
  if (entries_.size() > kMaxEntries - 1) entries_.clear();
  return entries_.emplace(key, make()).first->second;
}

// Returns the cached variant for these uniforms, or the effect itself when the variant could not
// be made. The empty result is cached too, so the message is written once for a key while its
// entry lives, not on each draw.
gfx::Ref<gfx::RuntimeEffect> GlassRenderer::specialise(const gfx::RuntimeEffect& effect,
                                                       const std::vector<std::uint8_t>& uniforms, bool ends) {
  VariantKey key = refractionVariantKey(effect, uniforms, ends);
  const RefractionVariantCache::Variant& variant = variants_.find(key.key, [&] {
    // The steady uniforms become constants of the same native kernel: the copy is the
    // program with those values bound, which the uniform bytes of every draw of this key
    // already hold.
    RefractionVariantCache::Variant made;
    for (const auto& [name, text] : key.replacements) made.replacements += name + "=" + text + ";";
    if (effect.uniformSize() != uniforms.size()) {
      const std::string line =
          "tarvo: raster refraction did not compile: uniform block of " + std::to_string(uniforms.size()) + " bytes\n";
      if (messages) messages(line);
      else std::fputs(line.c_str(), stderr);
      return made;
    }
    made.effect = gfx::Ref<gfx::RuntimeEffect>::retain(const_cast<gfx::RuntimeEffect*>(&effect));
    return made;
  });
  if (!variant.effect) return gfx::Ref<gfx::RuntimeEffect>::retain(const_cast<gfx::RuntimeEffect*>(&effect));
  return variant.effect;
}

// Maps the glass to device pixels, finds or makes the blurred backdrop, writes the placement
// uniforms, then replays a stored composite or shades the glass afresh. The uniforms are changed
// in place, and both the composite key and the variant key read them, so those writes must come
// first.
void GlassRenderer::refraction(gfx::Canvas& canvas, Pass& pass, GlassOp& op, std::vector<std::uint8_t>& uniforms,
                               const Placement& at) {
  const double x = at.x, y = at.y, w = at.w, h = at.h;
  if (!(w > 0 && h > 0)) return;
  gfx::Surface* surface = services_.frameSurface ? services_.frameSurface() : nullptr;
  auto* effect = static_cast<gfx::RuntimeEffect*>(op.effect.get());
  if (surface == nullptr || effect == nullptr) return;
  const std::vector<double>& v = op.operands;
  const auto o = [&v](std::size_t k) { return operandOf(v, k); };
  const auto fallback = [&] { fallbackFill(canvas, v, x, y, w, h); };

  // Operand 33 gives the translucency unless operand 32 lets a layer opacity override decide: an
  // override of 0.5 makes the glass translucent, 1 makes it opaque.
  bool translucent = o(33) != 0;
  if (pass.hasRecord() && (pass.record.flags & override_flag::kLayerOpacity) != 0 && o(32) != 0)
    translucent = pass.record.values[override_code::kLayerOpacity] < 1;
  const std::array<double, 9> M = captureMatrix(canvas, x, y);
  // What follows uses only the affine part of the matrix, so a perspective transform gets the
  // plain fill.
  if (M[6] != 0 || M[7] != 0 || M[8] != 1) return fallback();
  // The column lengths are the device pixels per local unit along each axis, whatever the
  // rotation: a quarter turn at scale 2 has M[0] = 0 and M[3] = 2, which still gives 2. A
  // collapsed axis takes the device scale.
  double sx = std::hypot(M[0], M[3]), sy = std::hypot(M[1], M[4]);
  if (sx == 0) sx = pass.ctx.deviceScale;
  if (sy == 0) sy = pass.ctx.deviceScale;
  // The floor of 0.001 keeps the division by k below finite.
  const double k = std::max(std::min(sx, sy), 0.001);
  const std::vector<gfx::UniformSlot> layout = effect->uniforms();
  double a = 0;
  // The arrow's reach lives in the effect's uniforms, not in the operands. It stays zero when the
  // effect has no such uniform or the block is too short to hold it.
  if (const gfx::UniformSlot* arrow = findUniform(layout, "iArrowProfile");
      arrow && arrow->offset + 4 <= uniforms.size()) {
    float f = 0;
    std::memcpy(&f, uniforms.data() + arrow->offset, 4);
    a = f;
  }
  const bool merged = o(34) != 0;
  // A merged glass is bounded by the box in operands 35 to 38 (left, top, width, height), a single
  // one by its own rectangle grown by the arrow: width 100 and reach 6 span -6 to 106.
  std::array<double, 4> B =
      merged ? mapBounds(M, o(35), o(36), o(35) + o(37), o(36) + o(38)) : mapBounds(M, -a, -a, w + a, h + a);
  // Rounding removes floating-point noise before the floor and ceiling below: 11.9999999 becomes
  // 12, so with no padding the capture starts at pixel 12 and not 11, and the region key stays the
  // same.
  if (merged)
    for (double& e : B) e = thousandths(e);
  const int SW = surface->width(), SH = surface->height();
  if (B[2] < 0 || B[0] > SW || B[3] < 0 || B[1] > SH) return fallback();

  // The margin t lets the bounds grow as operand 39 falls below 1: 0.5 gives t = 0.5, an area
  // twice as wide and high, while 1 or more adds nothing. The floor of 0.01 avoids a division by
  // zero.
  const double t = std::max(1 / std::max(o(39), 0.01) - 1, 0.0) * 0.5;
  const std::array<double, 4> G = mapBounds(M, -w * t, -h * t, w * (1 + t), h * (1 + t));
  // P is the area a stored composite covers. The 3 / k term is three device pixels in local units,
  // 1.5 at a scale of 2.
  const double p = a + o(12) + o(11) + (o(10) != 0 ? 3 / k : 0.0);
  const std::array<double, 4> P = mapBounds(M, -p, -p, w + p, h + p);
  // The padding uses the larger scale so that it suffices on both axes: operand 1 at 20 and scales
  // 1 and 2 give 40 pixels. At the surface edges the capture is cut short.
  const double c = std::max(std::floor(std::max(sx, sy) * o(1) + 0.5), 0.0);
  const double capLd = std::max(std::floor(B[0] - c), 0.0), capTd = std::max(std::floor(B[1] - c), 0.0);
  const double capRd = std::min(std::ceil(B[2] + c), static_cast<double>(SW));
  const double capBd = std::min(std::ceil(B[3] + c), static_cast<double>(SH));
  // Written as negations so that NaN bounds are refused along with captures under one pixel.
  if (!(capRd - capLd >= 1) || !(capBd - capTd >= 1)) return fallback();
  const auto capL = static_cast<std::int32_t>(capLd), capT = static_cast<std::int32_t>(capTd);
  const auto capW = static_cast<std::int32_t>(capRd - capLd), capH = static_cast<std::int32_t>(capBd - capTd);

  const double r[4] = {merged ? o(35) : 0, merged ? o(36) : 0, merged ? o(37) : w, merged ? o(38) : h};
  // Reported ahead of the cache lookups and the clip test, so the region is known even when the
  // draw is replayed or skipped.
  reportRegion(pass.ctx.matrix, x + r[0] - o(1), y + r[1] - o(1), r[2] + 2 * o(1), r[3] + 2 * o(1));

  GlassFrameState& frame = state_.frame;
  DrawingSnapshotSurface snapshots(*surface);
  gfx::Ref<gfx::Image> probe;
  if (o(15) != 0) {
    state_.programs.publishAppearance(o(15), o(30));
    // Glasses with the same operand 15 share one probe image per frame state: the first to obtain
    // it stores it and the others reuse it.
    if (auto it = frame.probeImages.find(o(15)); it != frame.probeImages.end()) {
      probe = it->second;
    } else {
      std::array<double, 4> area{};
      // With operand 20 set, the probe rectangle is independent of the glass position and is only
      // scaled; otherwise it is relative to the glass and goes through the capture matrix.
      if (o(20) != 0) {
        area = {o(16) * sx, o(17) * sy, (o(16) + o(18)) * sx, (o(17) + o(19)) * sy};
        const double ds = pass.ctx.deviceScale;
        reportRegion({ds, 0, 0, 0, ds, 0, 0, 0, 1}, o(16), o(17), o(18), o(19));
      } else {
        area = mapBounds(M, o(16), o(17), o(16) + o(18), o(17) + o(19));
        reportRegion(pass.ctx.matrix, x + o(16), y + o(17), o(18), o(19));
      }
      const gfx::IRect region = roundOut(area, SW, SH);
      if (!region.isEmpty()) {
        probe = surface->makeImageSnapshot(region);
        if (probe) frame.probeImages[o(15)] = probe;
      }
    }
  }

  // Where the canvas clip misses the rectangle this draw shades (a damage-only frame whose
  // damage lies elsewhere), nothing it draws can show: its capture would only rasterise every
  // draw before it early and blur a backdrop for a draw that is clipped away. A refraction with
  // a second object still runs: its probe record and effect fill serve other draws of the frame.
  if (!op.second && canvas.quickReject(gfx::Rect::makeXYWH(static_cast<float>(x), static_cast<float>(y),
                                                           static_cast<float>(w), static_cast<float>(h))))
    return;

  const std::string glassKey = "number:" + std::to_string(saturatingInt64(o(14)));
  // The blur in device pixels; only its rounded value enters the region key. At k = 2 and operand
  // 2 = 4.3, beta is 8.6 and the key holds 9.
  const double beta = k * o(2);
  const auto b = static_cast<std::int32_t>(std::floor(beta + 0.5));
  const std::string regionKey = std::to_string(capL) + "," + std::to_string(capT) + "," + std::to_string(capW) + "," +
                                std::to_string(capH) + "," + std::to_string(b);
  // Keeps views made for translucent or uncached drawing apart from the ordinary ones in the
  // cache.
  const std::uint8_t variant = translucent || pass.ctx.uncached != 0 ? 1 : 0;
  const double cacheKey = frame.surfaceKey;
  // The backdrop signature: what lies behind the capture, so that a cached backdrop outlives
  // damage that did not change it.
  BackdropSignature built;
  const BackdropSignature* signature = nullptr;
  const gfx::IRect capture = gfx::IRect::makeXYWH(capL, capT, capW, capH);
  // A signature stands for the whole backdrop, so it is built only when a rectangular clip holds
  // the entire capture; a smaller clip would leave captured pixels that this frame's drawing could
  // not reach. Translucent and uncached draws, open capture scopes and an absent slot rule it out
  // as well.
  if (o(42) != 0 && pass.ctx.uncached == 0 && !translucent && o(21) == 0 && canvas.isClipRect() &&
      canvas.getDeviceClipBounds().contains(capture) && state_.programs.captureScopes().empty() && pass.ctx.slot >= 0 &&
      services_.backdropSignature) {
    state_.signatures.start();
    const double ds = pass.ctx.deviceScale;
    const gfx::Rect points = gfx::Rect::makeXYWH(static_cast<float>(capL / ds), static_cast<float>(capT / ds),
                                                 static_cast<float>(capW / ds), static_cast<float>(capH / ds));
    if (services_.backdropSignature(pass.ctx.slot, points, built)) {
      // The glass's own placement, opacity, blur, matrix and overrides join the backdrop's values,
      // so a change in one of them also makes the signature differ.
      built.insert(built.end(), {pass.ctx.identity, ds, pass.ctx.opacity, x, y, w, h, k * o(2)});
      built.insert(built.end(), M.begin(), M.end());
      if (pass.hasRecord()) {
        built.push_back(pass.record.flags);
        built.insert(built.end(), std::begin(pass.record.values), std::end(pass.record.values));
      } else {
        built.push_back(0);
      }
      signature = &built;
    }
  }
  // Blurs of one pixel or more are made at quarter size; weaker ones keep full size, where the
  // fine detail still shows. A texture from the cache brings its own scale.
  double s = beta < 1 ? 1.0 : 0.25;
  gfx::Ref<gfx::Image> texture;
  bool found = false, kept = false, whole = false, substitute = false, fresh = false;
  // The motion lookup may supply a view of the whole surface, or ask through its second status
  // value that one be made now. Such a view starts at the surface origin instead of the capture's
  // corner, which the child matrix corrects further down.
  if (beta >= 1 && o(42) != 0) {
    texture = state_.cache.motionLookup(glassKey, regionKey, b, o(13) != 0 && !merged ? 1 : 0, cacheKey);
    if (state_.cache.motionStatus()[0] == 1) state_.programs.moving |= 1;
    if (state_.cache.motionStatus()[1] == 1) whole = true;
    substitute = static_cast<bool>(texture);
  }
  if (!texture && o(42) != 0) {
    texture = state_.cache.lookup(glassKey, regionKey, variant, signature, cacheKey);
    if (texture) {
      found = true;
      s = state_.cache.scale();
    }
  }
  // With operand 42 off, the frame keeps a single capture. It is reused only for the same region
  // and blur, and only while the surface still reports the generation noted with it.
  if (!texture && o(42) == 0 && frame.lastCapture.image && frame.lastCapture.key == regionKey &&
      frame.lastCapture.generation == surface->generationID()) {
    texture = frame.lastCapture.image;
    s = frame.lastCapture.scale;
  }
  if (!texture) {
    fresh = true;
    const std::int32_t ax = whole ? 0 : capL, ay = whole ? 0 : capT;
    const std::int32_t aw = whole ? SW : capW, ah = whole ? SH : capH;
    gfx::Ref<gfx::Image> snapshot = frame.frameSnapshot(&snapshots, ax, ay, aw, ah, op);
    if (!snapshot) return fallback();
    // Under one pixel of blur the snapshot itself serves as the blurred view, and s is still 1.
    if (beta < 1) {
      texture = snapshot;
    } else {
      // Padding of three blur widths, in reduced pixels, goes only on sides where the capture
      // touches the surface edge, as there are no further pixels to blur in from there. A beta of
      // 8 at quarter size gives 6.
      const auto e = static_cast<int>(std::ceil(3 * beta * s));
      texture = blurPadded(state_.scratch, std::max(static_cast<int>(std::ceil(s * aw)), 1),
                           std::max(static_cast<int>(std::ceil(s * ah)), 1), ax == 0 ? e : 0, ay == 0 ? e : 0,
                           ax + aw == SW ? e : 0, ay + ah == SH ? e : 0, surface, snapshot.get(), beta, s);
      if (!texture) return fallback();
    }
    // The new view goes to exactly one place: the motion cache for a whole surface, the frame's
    // single capture with operand 42 off, or the glass's own entry. Only the last can set kept, on
    // which the signature views and the composite depend.
    if (whole) {
      state_.cache.motionSet(glassKey, cacheKey, texture.get());
    } else if (o(42) == 0) {
      frame.lastCapture = {texture, regionKey, surface->generationID(), s};
    } else {
      kept = state_.cache.store(glassKey, regionKey, capL, capT, capW, capH, cacheKey, texture.get(), s,
                                pass.ctx.steady != 0 ? 1 : 0, variant, signature);
    }
  }

  // On the signature path the glass's cache entry keeps its sharp and narrow views too.
  const bool signed_ = signature != nullptr && (found || kept);
  // Stays null unless the entry exists and is not dirty; the sharp and narrow views are then made
  // anew.
  const BackdropEntry* views = nullptr;
  if (signed_)
    if (const BackdropContext* context = state_.cache.context(cacheKey))
      if (const BackdropEntry* entry = context->entries.find(glassKey); entry && entry->dirty == 0) views = entry;
  const double m = std::min(w, h);
  // Placement uniforms.
  double radii[4];
  // No corner may exceed half the shorter side: a 100 by 40 glass is limited to 20.
  for (std::size_t i = 0; i < 4; ++i) radii[i] = std::min(o(5 + i), m / 2);
  setUniform(*effect, uniforms, "iSize", {w, h});
  setUniform(*effect, uniforms, "iCornerRadii", {radii[0], radii[1], radii[2], radii[3]});
  setUniform(*effect, uniforms, "iRadius", {std::max({radii[0], radii[1], radii[2], radii[3]})});
  if (o(9) != 0) {
    // Mode 1 takes 0.6 of the shorter side up to 32, so 40 gives 24 and 100 gives 32; mode 2 takes
    // the longer side; other nonzero modes take 0.22 of the shorter.
    const double inset = o(9) == 1 ? std::min(0.6 * m, 32.0) : o(9) == 2 ? std::max(w, h) : m * 0.22;
    setUniform(*effect, uniforms, "iRefractionInset", {inset});
  }
  if (!merged) setUniform(*effect, uniforms, "iMagnifyCentre", {w / 2, h / 2});
  // Positions are handed over relative to the capture's corner, not the surface: a glass origin at
  // 300 with the capture starting at 260 gives 40.
  setUniform(*effect, uniforms, "iScreenPixelPos", {M[2] - capL, M[5] - capT});
  setUniform(*effect, uniforms, "iImgSize", {static_cast<double>(capW), static_cast<double>(capH)});
  setUniform(*effect, uniforms, "iLocalToPixelX", {M[0], M[3]});
  setUniform(*effect, uniforms, "iLocalToPixelY", {M[1], M[4]});
  setUniform(*effect, uniforms, "iPixelsPerPoint", {k});
  setUniform(*effect, uniforms, "iVisibleMin", {std::min(B[0], G[0]) - capL, std::min(B[1], G[1]) - capT});
  setUniform(*effect, uniforms, "iVisibleMax", {std::max(B[2], G[2]) - capL, std::max(B[3], G[3]) - capT});
  setUniform(*effect, uniforms, "iCapturePadding", {c});
  setUniform(*effect, uniforms, "iHasSharedMaterialProbe", {probe ? 1.0 : 0.0});
  setUniform(*effect, uniforms, "iSharedMaterialProbeSize",
             {probe ? static_cast<double>(probe->width()) : 1.0, probe ? static_cast<double>(probe->height()) : 1.0});

  // Children: the blurred view maps back to capture pixels.
  gfx::Matrix local = gfx::Matrix::scale(static_cast<float>(1 / s), static_cast<float>(1 / s));
  // Scaling turns a texture pixel into a surface pixel, and the shift then makes it a capture
  // pixel: 25 at quarter size is 100, or 40 when the capture starts at 60.
  if (whole || substitute)
    local.postConcat(gfx::Matrix::translate(static_cast<float>(-capL), static_cast<float>(-capT)));
  const gfx::SamplingOptions linear = gfx::SamplingOptions::linear();
  const auto clamp = gfx::TileMode::kClamp;
  gfx::Ref<gfx::Shader> bg =
      gfx::ImageShader::make(texture, clamp, clamp, linear, s < 1 || whole || substitute ? &local : nullptr);

  // A composite contains backdrop pixels, so it is considered only while the blurred view sits in
  // the glass's own cache entry. Merged glasses and those on the signature path are excluded.
  const bool cacheable = !(translucent || pass.ctx.uncached != 0) && signature == nullptr && (found || kept) &&
                         !merged && state_.programs.captureScopes().empty();
  const gfx::IRect compositeRect = roundOut(P, SW, SH);
  // The effect's address and the full uniform block form the key, so any changed uniform,
  // placement included, misses the stored composite.
  std::string compositeKey = std::to_string(reinterpret_cast<std::uintptr_t>(effect)) + ":";
  compositeKey.append(reinterpret_cast<const char*>(uniforms.data()), uniforms.size());
  gfx::Ref<gfx::Image> composite;
  if (cacheable && !compositeRect.isEmpty())
    composite =
        state_.cache.compositeLookup(glassKey, compositeKey, compositeRect.width(), compositeRect.height(), cacheKey);

  // The sharp view is read from the surface, which rasterises every draw before this one
  // first: a replayed composite already holds it, so only the glass drawn afresh or a probe
  // record for other draws asks for it.
  gfx::Ref<gfx::Image> sharp;
  if (!composite || op.second) {
    sharp = views && views->extra[0] ? views->extra[0] : frame.frameSnapshot(&snapshots, capL, capT, capW, capH, op);
    if (!sharp) return fallback();
  }

  if (op.second) {
    MaterialProbeRecord record;
    record.first = sharp;
    record.second = op.second;
    // The glass origin in capture pixels, two zeros, then the matrix columns. Operands 24 to 30
    // follow at 8 to 14 and the capture corner at 16 and 17.
    record.floats = {static_cast<float>(M[2] - capL),
                     static_cast<float>(M[5] - capT),
                     0,
                     0,
                     static_cast<float>(M[0]),
                     static_cast<float>(M[3]),
                     static_cast<float>(M[1]),
                     static_cast<float>(M[4])};
    for (std::size_t i = 0; i < 7; ++i) record.floats[8 + i] = static_cast<float>(o(24 + i));
    record.floats[16] = static_cast<float>(capL);
    record.floats[17] = static_cast<float>(capT);
    if (o(41) != 0) {
      EffectFillEntry fill;
      fill.image = sharp;
      fill.effect = effectFillEffect(op.second);
      // The fill takes as many leading floats as it has room for, which must happen before the
      // record is moved into the frame's list.
      std::copy_n(record.floats.begin(), fill.floats.size(), fill.floats.begin());
      frame.record.effectFills[o(14)] = std::move(fill);
    }
    frame.probeRecords.push_back(std::move(record));
  }

  if (composite) {
    const int count = canvas.save();
    // The composite is in device pixels: drawn under the identity itself (not the matrix times
    // its inverse, which rounds to a near-identity that a pixel copy cannot take).
    if (canvas.getTotalMatrix().invert()) canvas.resetMatrix();
    gfx::Paint paint;
    // The composite already includes the backdrop, so it replaces the pixels; blending it would
    // apply partly transparent areas twice.
    paint.setBlendMode(gfx::BlendMode::kSrc);
    canvas.drawImageRect(composite.get(), compositeRect.toRect(), gfx::SamplingOptions{}, &paint);
    canvas.restoreToCount(count);
  } else {
    // The narrow view is only wanted when the glass is drawn (a replayed composite already
    // holds it).
    const double q = std::pow(std::max((m - 62) / 46, 0.0), 1.2);
    // The narrow blur grows with the glass: q is 0 up to a shorter side of 62 and 1 at 108. With
    // operand 3 at 1, a side of 108 gives amount 1 and a blur of about 0.87 k, while 62 gives
    // amount 0.5 and no blur.
    const double amount = (o(3) - 0.5) * q + 0.5;
    const double nu = k * std::sqrt(std::max(amount * amount - 0.25, 0.0));
    gfx::Ref<gfx::Image> narrow = sharp;
    // Below 0.3 device pixels the sharp view doubles as the narrow one and no blur is made.
    if (nu >= 0.3) {
      const auto level = static_cast<std::int32_t>(std::floor(nu * 10 + 0.5));
      bool have = false;
      // The kept view is taken only for exactly the same blur; the frame's snapshots below match
      // to a tenth of a pixel.
      if (views && views->extra[1] && views->kept == nu) {
        narrow = views->extra[1];
        have = true;
      }
      // Draws with the same capture, sharp image and blur levels share one narrow view.
      for (const GlassSnapshot& entry : frame.snapshots)
        if (!have && entry.x == capL && entry.y == capT && entry.width == capW && entry.height == capH &&
            entry.tenant == sharp.get() && entry.words[0] == b && entry.words[1] == level && entry.image) {
          narrow = entry.image;
          have = true;
          break;
        }
      if (!have) {
        gfx::Ref<gfx::Image> blurred = blurPlain(state_.scratch, capW, capH, surface, sharp.get(), nu);
        // If this blur fails, narrow remains the sharp view and the glass is still drawn.
        if (blurred) {
          GlassSnapshot entry;
          entry.x = capL, entry.y = capT, entry.width = capW, entry.height = capH;
          entry.tenant = sharp.get();
          entry.tenantScale = 0;
          entry.generation = 0;
          entry.words[0] = b, entry.words[1] = level;
          entry.image = blurred;
          frame.snapshots.push_back(entry);
          narrow = blurred;
        }
      }
    }
    if (signed_) {
      const BackdropContext* context = state_.cache.context(cacheKey);
      const BackdropEntry* entry = context ? context->entries.find(glassKey) : nullptr;
      // The entry is looked up again because views is null when it was dirty or absent. A narrow
      // view identical to the sharp one is passed as null, so the same image is not handed over
      // twice.
      if (entry && !entry->signature.empty())
        state_.cache.keepViews(glassKey, cacheKey, sharp.get(), narrow == sharp ? nullptr : narrow.get(), nu);
    }
    gfx::Ref<gfx::Shader> sharpBg = gfx::ImageShader::make(sharp, clamp, clamp, linear);
    // The effect is given four children in any case; without a probe the sharp view fills the
    // slot, and iHasSharedMaterialProbe is 0.
    gfx::Ref<gfx::Shader> probeBg = gfx::ImageShader::make(probe ? probe : sharp, clamp, clamp, linear);
    gfx::Ref<gfx::Shader> narrowBg = gfx::ImageShader::make(narrow, clamp, clamp, linear);
    if (!bg || !sharpBg || !probeBg || !narrowBg) return fallback();
    // The flag is set before the effects are requested, so they are requested once even if either
    // comes back null.
    if (refractionBuilt_ == 0) {
      refractionBuilt_ = 1;
      lens_ = state_.effects.refractionEffect(false);
      ends_ = state_.effects.refractionEffect(true);
    }
    gfx::Ref<gfx::RuntimeEffect> drawn = gfx::Ref<gfx::RuntimeEffect>::retain(effect);
    const std::uint32_t id = effect->descriptor().id;
    const bool isLens = lens_ && id == lens_->descriptor().id, isEnds = ends_ && id == ends_->descriptor().id;
    // Only the two built-in effects are specialised; another effect is drawn as it came with the
    // operation.
    if (isLens || isEnds) drawn = specialise(*effect, uniforms, isEnds);
    gfx::Ref<gfx::Shader> shader = drawn->makeShader(uniforms, {bg, sharpBg, probeBg, narrowBg}, nullptr, nullptr);
    if (!shader) return fallback();
    gfx::Paint paint;
    paint.setAntiAlias(true);
    paint.setShader(shader);
    const int count = canvas.save();
    // The shader works in the glass's own coordinates, so the canvas is moved and the rectangle
    // starts at zero.
    canvas.translate(static_cast<float>(x), static_cast<float>(y));
    canvas.drawRect(gfx::Rect::makeWH(static_cast<float>(w), static_cast<float>(h)), paint);
    canvas.restoreToCount(count);
    const gfx::IRect clip = canvas.getDeviceClipBounds();
    // Stored only when the backdrop came from the cache, so a glass whose backdrop is remade on
    // each draw never pays for this snapshot. The clip must hold the whole rectangle, or the image
    // would include pixels this draw did not reach.
    if (cacheable && !compositeRect.isEmpty() && !fresh && clip.contains(compositeRect)) {
      if (gfx::Ref<gfx::Image> image = surface->makeImageSnapshot(compositeRect))
        state_.cache.compositeStore(glassKey, compositeKey, cacheKey, image.get());
    }
  }
}

}  // namespace tarvo::render::glass

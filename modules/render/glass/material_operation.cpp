// Operation code 9: a built-in glass material. The backdrop is captured on a grid that keeps
// the downsampled levels aligned from frame to frame, turned into a level pyramid, sampled by
// the material program of the glass's shape family, then overlaid with the fill, band and
// coverage passes through the family's colour-matrix blender. Glass that moves fast is drawn
// from a smaller texture until it has been still for the slot's hold time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/paint.h"
#include "gfx/shaders.h"
#include "glass/glass_renderer.h"
#include "glass/glass_renderer_pass.h"
#include "glass/level_pyramid.h"
#include "glass/material_pass_values.h"
#include "glass/surface_snapshots.h"
#include "runtime/conversions.h"
#include "runtime/fatal.h"

namespace tarvo::render::glass {

namespace {

// Operands past the end of the list read as 0, so a short list picks the defaults below: o(53) = 0
// means not merged, o(5) = 0 the continuous family, o(52) = 0 no fill.
double operandOf(const std::vector<double>& op, std::size_t k) { return k < op.size() ? op[k] : 0.0; }

// Places of the material header's values inside the material values (after uvA, uvB and the
// shape values).
namespace header {
// Offsets count from the first value after the shape values and follow the order in which
// materialPassValues appends them; adding or moving a header value there means changing these too.
// kBleed + 2 is used as a radius as well.
constexpr std::size_t kBlurAlpha = 7, kBlurRadius = 15, kFill = 16, kFillOn = 20, kBleed = 21;
}

}  // namespace

// Draws a pass of the set over rect with the colour-matrix blender of the 18 values; false when
// the shader or the blender cannot be made.
bool blendedPass(gfx::Canvas& canvas, const ShapeEffectSet& set, gfx::Ref<gfx::Shader> shader,
                 const std::vector<double>& matrix, const gfx::Rect& rect) {
  // The shader may arrive null from a failed makeShader. False means nothing was drawn, and the
  // caller then skips the passes after it.
  if (!shader || !set.colorMatrix) return false;
  gfx::Ref<gfx::Blender> blender = set.colorMatrix->makeBlender(floatBlock(matrix), nullptr);
  if (!blender) return false;
  gfx::Paint paint;
  paint.setShader(std::move(shader));
  paint.setBlender(std::move(blender));
  canvas.drawRect(rect, paint);
  return true;
}

void GlassRenderer::material(gfx::Canvas& canvas, Pass& pass, const GlassOp& op, const Placement& at) {
  const double x = at.x, y = at.y, w = at.w, h = at.h;
  // Written as a negated test so that a NaN size returns as well as a zero or negative one.
  if (!(w > 0 && h > 0)) return;
  gfx::Surface* surface = services_.frameSurface ? services_.frameSurface() : nullptr;
  if (surface == nullptr) return;
  const std::vector<double>& v = op.operands;
  const auto o = [&v](std::size_t k) { return operandOf(v, k); };
  const double m = std::min(w, h);

  // 1–3: shape extent, size ramp, capture scale, padding and blur spread.
  const std::int32_t n = std::clamp(toInt32(o(53)), 0, kMaxMembers);
  const bool merged = o(53) > 0 && n > 0;
  const double spacing = o(54);
  // E is the box that is captured and drawn. A merged group takes it from operands 56–59, pulled
  // in by a quarter of the spacing on each side: spacing 8 moves the origin by 2 and shrinks the
  // size by 4.
  double E[4] = {x, y, w, h};
  // ov and ow end up as the largest and smallest short side in the group; a lone glass has both
  // equal to m. ov drives the size ramp, ow the limits of the refraction and blur distances.
  double ov = m, ow = m;
  if (merged) {
    E[0] = x + o(56) + spacing / 4, E[1] = y + o(57) + spacing / 4;
    E[2] = o(58) - spacing / 2, E[3] = o(59) - spacing / 2;
    for (std::int32_t k = 0; k < n; ++k) {
      const double side = std::min(o(62 + 7 * k), o(63 + 7 * k));
      ov = std::max(ov, side), ow = std::min(ow, side);
    }
  }
  const std::int32_t K = materialKind(o(0));
  // The ramp runs from 0 at a short side of 64 to 1 at 160, so 112 gives 0.5. materialPassValues
  // computes the same ramp from ov, and the two must agree.
  const double J = std::clamp((ov - 64) / 96, 0.0, 1.0);
  const double s = std::max(o(2), 0.0);
  // c is the size of level 0 relative to device pixels, p the padding captured around E, and U a
  // spread that only widens the drawn rectangle through grow below.
  double c = 0.5, p = 0.5333333333333333, U = 0;
  switch (K) {
    // For ov = 160 the ramp is 1, giving c = 0.25, p = 56 and U = 24. U uses the same 20 * J + 4
    // whose reciprocal materialPassValues writes among kind 0's shadow values.
    case 0:
      c = ov <= 130 ? 0.5 : ov <= 152.2 ? 1.0 / 3 : 0.25;
      p = J > 0 ? 0.35 * ov : 16;
      U = 20 * J + 4;
      break;
    case 4: c = 1, p = (2.0 / 3) * s, U = 8 * s; break;
    case 5: c = 1; break;
    case 6: c = 0.25, p = 84; break;
    case 7:
      c = o(14) == 0 ? 0.5 : 0.25;
      if (o(14) != 0) p = 0.5;
      break;
    default: break;
  }

  // 4–5: the capture matrix and the grid-aligned capture rectangle.
  const std::array<double, 9> M = captureMatrix(canvas, 0, 0);
  // The later mapping carries only the six affine entries of the matrix, so a perspective
  // transform cannot be followed and gets a flat fill instead.
  if (M[6] != 0 || M[7] != 0 || M[8] != 1) {
    const double colour[4] = {o(44), o(45), o(46), o(47)};
    plainFill(canvas, colour, x, y, w, h, std::min(m / 2, o(43)), o(48));
    return;
  }
  // k is the smaller of the two axis scales, so a 2 by 3 scale gives 2. The floor of 0.001 keeps 1
  // / k finite in the shape values.
  const double k = std::max(std::min(std::hypot(M[0], M[3]), std::hypot(M[1], M[4])), 0.001);
  const std::array<double, 4> B = mapBounds(M, E[0] - p, E[1] - p, E[0] + E[2] + p, E[1] + E[3] + p);
  const double q = std::floor(1 / c + 0.5);
  // The edges are pushed outwards to multiples of q device pixels, so texel borders stay put while
  // the glass moves. With q = 4, bounds of 10 to 45 become 8 to 48, which is 10 texels.
  const double X = q * std::floor(B[0] / q), Y = q * std::floor(B[1] / q);
  const double R = q * std::ceil(B[2] / q), Bt = q * std::ceil(B[3] / q);
  const double W = R - X, H = Bt - Y;
  const double SW = surface->width(), SH = surface->height();
  // The snapshot can cover only the part on the surface, while X, Y, W and H keep describing the
  // whole grid. The difference goes to the downsample program as its origin.
  const double Cx = std::max(X, 0.0), Cy = std::max(Y, 0.0), Cr = std::min(R, SW), Cb = std::min(Bt, SH);
  // A zero determinant would divide by zero in the warp values, and an empty overlap leaves
  // nothing to capture.
  if (M[0] * M[4] - M[1] * M[3] == 0 || !(Cr > Cx) || !(Cb > Cy)) return;

  // 6–7: the arrow's extents, the material and outer rectangles.
  const double l = o(10);
  // The sign of o(8) or o(9) picks the side that grows by l. With o(8) negative and l = 10, the
  // left edge moves out by 22 and the width grows by 34.
  const double extraL = o(8) < 0 ? l : 0, extraR = o(8) > 0 ? l : 0;
  const double extraT = o(9) < 0 ? l : 0, extraB = o(9) > 0 ? l : 0;
  // For kind 0 at ov = 160 the candidates are 56, 80 and 16, so the spread decides and the
  // rectangle grows by 80 on each side.
  const double grow = std::max({p, 3 * U + 8, 16.0});
  const gfx::Rect materialRect =
      gfx::Rect::makeXYWH(static_cast<float>(E[0] - grow), static_cast<float>(E[1] - grow),
                          static_cast<float>(E[2] + 2 * grow), static_cast<float>(E[3] + 2 * grow));
  const gfx::Rect outerRect = gfx::Rect::makeXYWH(
      static_cast<float>(E[0] - 12 - extraL), static_cast<float>(E[1] - 12 - extraT),
      static_cast<float>(E[2] + 24 + extraL + extraR), static_cast<float>(E[3] + 24 + extraT + extraB));
  material_.rects = {materialRect.left, materialRect.top, materialRect.width(), materialRect.height(),
                     outerRect.left,    outerRect.top,    outerRect.width(),    outerRect.height()};

  // 8–9: the snapshot (none when the canvas rejects the glass) and the glass region.
  gfx::Rect both = materialRect;
  both.join(outerRect);
  // Rejected glass skips the snapshot but runs on through the region report and the motion
  // tracking, so its speed history stays current while it is out of the clip.
  const bool rejected = canvas.quickReject(both);
  gfx::Ref<gfx::Image> snapshot;
  if (!rejected) {
    DrawingSnapshotSurface snapshots(*surface);
    snapshot = state_.frame.frameSnapshot(&snapshots, static_cast<std::int32_t>(Cx), static_cast<std::int32_t>(Cy),
                                          static_cast<std::int32_t>(Cr - Cx), static_cast<std::int32_t>(Cb - Cy), op);
    if (!snapshot) return;
  }
  reportRegion(M, materialRect.left, materialRect.top, materialRect.width(), materialRect.height());

  // 10–12: shape values.
  MaterialInputs in;
  // Centre, half size, corner radius capped at the half sizes, and the length of one device pixel
  // in glass units. The motion step reads the first four back and the group code the fifth.
  in.shape = {x + w / 2, y + h / 2, w / 2, h / 2, std::min({w / 2, h / 2, o(4)}), 1 / k};
  if (merged) {
    // The glass itself takes the place of the first member whose operand 65 + 7j is 0, or the last
    // place if there is none. With n = 3 and values 1, 0, 1, the owner is 1 and members 0, 1, 2
    // land in places 0, 2, 3.
    std::int32_t owner = n;
    for (std::int32_t j = 0; j < n; ++j)
      if (o(65 + 7 * j) == 0) {
        owner = j;
        break;
      }
    in.shape.insert(in.shape.end(), {static_cast<double>(n + 1), spacing, static_cast<double>(owner)});
    // Both arrays have a fixed length whatever n is, so the header follows at a constant offset
    // for groups. They hold nine entries, the glass and up to eight members; unused ones stay
    // zero.
    std::vector<double> rects(36, 0.0), info(18, 0.0);
    for (std::int32_t j = 0; j <= n; ++j) {
      const std::size_t at4 = 4 * static_cast<std::size_t>(j), at2 = 2 * static_cast<std::size_t>(j);
      if (j == owner) {
        rects[at4] = x + w / 2, rects[at4 + 1] = y + h / 2, rects[at4 + 2] = w / 2, rects[at4 + 3] = h / 2;
        info[at2] = in.shape[4];
        continue;
      }
      const std::size_t mk = static_cast<std::size_t>(j - (j > owner ? 1 : 0));
      const double mx = o(60 + 7 * mk), my = o(61 + 7 * mk), mw = o(62 + 7 * mk), mh = o(63 + 7 * mk);
      rects[at4] = x + mx + mw / 2, rects[at4 + 1] = y + my + mh / 2, rects[at4 + 2] = mw / 2, rects[at4 + 3] = mh / 2;
      info[at2] = std::min({o(64 + 7 * mk), mw / 2, mh / 2});
      info[at2 + 1] = o(66 + 7 * mk);
    }
    in.shape.insert(in.shape.end(), rects.begin(), rects.end());
    in.shape.insert(in.shape.end(), info.begin(), info.end());
  } else if (o(5) != 0) {
    // The first two values turn a position measured from the glass's corner into one measured from
    // its centre, as the shape is centred.
    in.shape.insert(in.shape.end(), {o(6) - w / 2, o(7) - h / 2, o(8), o(9), o(10), o(11), o(12), o(13)});
  }

  // 13: the pass values.
  in.kind = o(0), in.dark = o(1), in.strength = o(2), in.amount = o(3), in.quarter = o(14);
  in.coverage = o(49), in.fillGain = o(50), in.fillBias = o(51), in.fillAlpha = o(52);
  in.width = w, in.height = h, in.ov = ov, in.ow = ow;
  in.captureScale = c, in.pixelsPerPoint = k;
  in.matrix = {M[0], M[1], M[2], M[3], M[4], M[5]};
  in.gridX = X, in.gridY = Y, in.gridWidth = W, in.gridHeight = H;
  in.captureX = Cx, in.captureY = Cy;
  MaterialPassValues values = materialPassValues(in);
  if (o(52) <= 0) values.fill.clear(), values.fillMatrix.clear();
  const std::size_t total = values.material.size() + values.fill.size() + values.fillMatrix.size() +
                            values.band.size() + values.bandMatrix.size() + values.warp.size() +
                            values.coverage.size() + values.coverageMatrix.size();
  if (static_cast<double>(total) > kMaxPassValues)
    tarvo_native_fail("glass material uniforms exceed their input capacity");

  // 14: the effect set of the shape family.
  const ShapeFamily family = merged      ? ShapeFamily::kGroup
                             : o(5) != 0 ? ShapeFamily::kPopover
                                         : ShapeFamily::kContinuous;
  if (family == ShapeFamily::kGroup) state_.effects.buildGroupSet();
  if (family == ShapeFamily::kPopover) state_.effects.buildPopoverSet();
  if (family == ShapeFamily::kContinuous) state_.effects.buildContinuousSet();
  const ShapeEffectSet& set = state_.effects.set(family);
  // W and H are whole multiples of q, so these are whole texel counts. A missing coverage program
  // is no reason to stop here; that pass is simply left out at the end.
  const double texW = std::floor(W / q), texH = std::floor(H / q);
  if (!set.downsample || !set.resample || !set.material || !set.fill || !set.band || !set.colorMatrix || texW < 1 ||
      texH < 1 || (!values.warp.empty() && !set.warp))
    return;

  // 15: motion.
  double r = 1;
  const std::int32_t slot = toInt32(o(40));
  // Merged groups and negative slots are not tracked, so r stays 1 and they are drawn at full
  // resolution.
  if (!merged && slot >= 0) {
    const double now = state_.frame.frameValue;
    const double ds = state_.frame.deviceScale != 0 ? state_.frame.deviceScale : 1;
    const gfx::Matrix total = canvas.getTotalMatrix();
    std::array<double, 8> corners{};
    const double cx = in.shape[0], cy = in.shape[1], hx = in.shape[2], hy = in.shape[3];
    const double px[4] = {cx - hx, cx + hx, cx - hx, cx + hx}, py[4] = {cy - hy, cy - hy, cy + hy, cy + hy};
    for (int i = 0; i < 4; ++i) {
      const gfx::Point d = total.mapXY(static_cast<float>(px[i]), static_cast<float>(py[i]));
      corners[2 * static_cast<std::size_t>(i)] = d.x / ds;
      corners[2 * static_cast<std::size_t>(i) + 1] = d.y / ds;
    }
    const MotionThresholds limits = motionThresholds ? motionThresholds(slot) : MotionThresholds{};
    auto found = material_.motion.find(slot);
    // History counts only for the same program and surface and a clock that has not run backwards;
    // otherwise the speed would compare unrelated positions, so the entry is replaced.
    if (found != material_.motion.end() && found->second.key == pass.program->key && found->second.surface == surface &&
        !(now < found->second.last)) {
      MaterialMotion& entry = found->second;
      const double dt = now - entry.last;
      // A second draw at the same time value leaves the entry untouched, which also avoids
      // dividing by zero.
      if (dt > 0) {
        double moved = 0;
        for (std::size_t i = 0; i < 4; ++i)
          moved = std::max(
              moved, std::hypot(corners[2 * i] - entry.corners[2 * i], corners[2 * i + 1] - entry.corners[2 * i + 1]));
        // The fastest corner decides, so rotation and scaling count as motion too. A corner that
        // moved 3 in a dt of 16 gives 187.5.
        const double speed = moved * 1000 / dt;
        // Each fast frame pushes the deadline out again, so full resolution returns only once the
        // hold time has passed since the last one.
        if (limits.speed < speed) entry.fastUntil = now + limits.hold;
        entry.last = now;
        entry.corners = corners;
      }
      r = now < entry.fastUntil ? limits.reduction : 1.0;
    } else {
      if (found != material_.motion.end()) {
        material_.motion.erase(found);
        material_.motionOrder.erase(std::find(material_.motionOrder.begin(), material_.motionOrder.end(), slot));
      }
      const std::size_t capacity = state_.materialMotionCapacity;
      // At capacity the entry with the oldest time goes, the earlier one in motionOrder on a tie.
      // The empty check protects front() when the capacity is 0. The map and motionOrder must hold
      // the same slots, so every erase is done on both.
      if (!material_.motion.empty() && material_.motion.size() >= capacity) {
        std::int32_t oldest = material_.motionOrder.front();
        for (std::int32_t other : material_.motionOrder)
          if (material_.motion[other].last < material_.motion[oldest].last) oldest = other;
        material_.motion.erase(oldest);
        material_.motionOrder.erase(std::find(material_.motionOrder.begin(), material_.motionOrder.end(), oldest));
      }
      // Both times start at now, so a new entry is not yet fast and is drawn at full resolution.
      material_.motion[slot] = MaterialMotion{pass.program->key, surface, now, now, corners};
      material_.motionOrder.push_back(slot);
    }
  }
  material_.reduced = r > 1 ? 1 : 0;
  if (rejected) {
    state_.programs.moving |= material_.reduced;
    return;
  }

  // 16: the source, warped when the kind has warp values.
  const auto clamp = gfx::TileMode::kClamp;
  gfx::Ref<gfx::Shader> source = gfx::ImageShader::make(snapshot, clamp, clamp, gfx::SamplingOptions::linear());
  if (!values.warp.empty()) {
    source = set.warp->makeShader(floatBlock(values.warp), {source}, nullptr, nullptr);
    if (!source) return;
  }

  // 17: reduced resolution.
  std::vector<double> mat = values.material;
  // companion is 0 at c = 0.5 or 1, about 0.816 at a third and 1 at a quarter.
  double tw = texW, th = texH, step = q, companion = std::sqrt(std::clamp(2 - 4 * c, 0.0, 1.0));
  const std::size_t hdr = 6 + in.shape.size();
  if (r > 1) {
    // Rounding up makes the smaller grid reach past the capture, so the mapping is scaled to
    // match: 101 texels at r = 2 become 51, which cover 102, and fx is 101 / 102.
    tw = std::ceil(texW / r), th = std::ceil(texH / r);
    const double fx = texW / (r * tw), fy = texH / (r * th);
    mat[0] *= fx, mat[2] *= fx, mat[4] *= fx;
    mat[1] *= fy, mat[3] *= fy, mat[5] *= fy;
    // These three radii are in level 0 texels, which are now r times larger.
    mat[hdr + header::kBlurRadius] /= r;
    mat[hdr + header::kFill] /= r;
    mat[hdr + header::kBleed + 2] /= r;
    step = q * r;
    companion = std::sqrt(std::clamp(2 - 4 / (q * r), 0.0, 1.0));
  }
  material_.downsample = {X - Cx, Y - Cy, step, companion};
  material_.textureWidth = tw, material_.textureHeight = th;

  // 18: the level count.
  double e = 0;
  // e bounds the largest radius the program can ask for: the blur radius times the sum of the
  // alpha magnitudes, or the fill or bleed radius if larger.
  for (std::size_t i = 0; i < 4; ++i) e += std::fabs(mat[hdr + header::kBlurAlpha + i]);
  e *= std::fabs(mat[hdr + header::kBlurRadius]);
  if (mat[hdr + header::kFillOn] > 0) e = std::max(e, mat[hdr + header::kFill]);
  e = std::max(e, mat[hdr + header::kBleed + 2]);
  int levels = 2;
  // One level is added per doubling: e = 5 passes 2 and 4 but not 8, giving 4 levels. The factor
  // just above 1 adds the level when e falls a rounding error short of a power of two.
  for (double reach = 2; levels < kMaxPyramidLevels && e * 1.0000019073486328 >= reach; reach *= 2) ++levels;

  // 19: the material pass over the pyramid.
  LevelPyramid pyramid;
  buildLevelPyramid(pyramid, state_.effects, state_.pool, *surface, source, material_.downsample, static_cast<int>(tw),
                    static_cast<int>(th), levels, clamp);
  if (pyramid.empty()) return;
  std::vector<double> block;
  // The block is 48 table values, the level count, then the material values, and the children are
  // level 0 followed by the atlas.
  for (const auto& entry : pyramid.table) block.insert(block.end(), entry.begin(), entry.end());
  block.push_back(pyramid.count);
  block.insert(block.end(), mat.begin(), mat.end());
  gfx::Ref<gfx::Shader> level0 = gfx::ImageShader::make(pyramid.level0, clamp, clamp, gfx::SamplingOptions::linear());
  gfx::Ref<gfx::Shader> atlas = gfx::ImageShader::make(pyramid.atlas, clamp, clamp, gfx::SamplingOptions::linear());
  gfx::Ref<gfx::Shader> shader = set.material->makeShader(floatBlock(block), {level0, atlas}, nullptr, nullptr);
  if (!shader) return;
  gfx::Paint paint;
  paint.setShader(shader);
  canvas.drawRect(materialRect, paint);

  // 20: the overlay passes.
  const auto passShader = [](const EffectRef& effect, const std::vector<double>& values) -> gfx::Ref<gfx::Shader> {
    return effect ? effect->makeShader(floatBlock(values), {}, nullptr, nullptr) : nullptr;
  };
  // An empty list skips its pass without counting as a failure, but a pass that fails stops the
  // ones after it and leaves the moving flag alone.
  bool drew = true;
  if (!values.fill.empty())
    drew = blendedPass(canvas, set, passShader(set.fill, values.fill), values.fillMatrix, outerRect);
  if (drew && !values.band.empty())
    drew = blendedPass(canvas, set, passShader(set.band, values.band), values.bandMatrix, outerRect);
  if (drew && !values.coverage.empty() && set.coverage)
    drew = blendedPass(canvas, set, passShader(set.coverage, values.coverage), values.coverageMatrix, outerRect);

  // 21: a glass drawn at reduced resolution keeps the frame moving.
  if (drew) state_.programs.moving |= material_.reduced;
}

}  // namespace tarvo::render::glass

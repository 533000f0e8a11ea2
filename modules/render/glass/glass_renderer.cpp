/*
 * Replays a recorded glass program onto a canvas. render picks the program, notes whether it moved
 * since its last draw, takes in an optional override record and sends each operation through
 * runOperation, which works out the operation's box and draws it. The Pass carries what the
 * operations of one replay share: the matrix, the animated rectangle, the override values and
 * whether a material layer is open. Overrides change a copy of an operation before its uniforms
 * are built, so the recorded program keeps its authored numbers. Regions, movement and effect
 * fills are left in the frame state.
 */
#include "glass/glass_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/image_filters.h"
#include "gfx/paint.h"
#include "gfx/rrect.h"
#include "gfx/shaders.h"
#include "glass/glass_renderer_pass.h"
#include "runtime/fatal.h"

namespace tarvo::render::glass {

// The result points into layout, so the vector must be a named one that outlives the pointer; null
// when no slot has the name.
const gfx::UniformSlot* findUniform(const std::vector<gfx::UniformSlot>& layout, const std::string& name) {
  for (const gfx::UniformSlot& slot : layout)
    if (slot.name == name) return &slot;
  return nullptr;
}

// Writes the values as consecutive floats from the slot's offset and stops at the end of the slot
// or of bytes, dropping the rest. For a slot at offset 16 of size 8, three values fill 16 and 20
// and the third is ignored. A name the effect does not have is fatal.
void setUniform(const gfx::RuntimeEffect& effect, std::vector<std::uint8_t>& bytes, const std::string& name,
                std::initializer_list<double> values) {
  const std::vector<gfx::UniformSlot> layout = effect.uniforms();
  const gfx::UniformSlot* slot = findUniform(layout, name);
  if (slot == nullptr) tarvo_native_fail("glass uniform missing from its native effect");
  std::size_t k = 0;
  for (double v : values) {
    const std::size_t at = slot->offset + 4 * k++;
    if (at + 4 > slot->offset + slot->size || at + 4 > bytes.size()) break;
    const float f = static_cast<float>(v);
    std::memcpy(bytes.data() + at, &f, 4);
  }
}

namespace {

// Operands beyond the recorded list read as 0, so callers may ask for any index without checking
// the length.
double operandOf(const std::vector<double>& op, std::size_t k) { return k < op.size() ? op[k] : 0.0; }

gfx::Rect ltrb(double l, double t, double r, double b) {
  return gfx::Rect::makeLTRB(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r),
                             static_cast<float>(b));
}

gfx::RRect roundedBox(double x, double y, double w, double h, const std::array<double, 4>& radii) {
  const auto p = [](double r) { return gfx::Point{static_cast<float>(r), static_cast<float>(r)}; };
  return gfx::RRect::makeRectRadii(ltrb(x, y, x + w, y + h), {p(radii[0]), p(radii[1]), p(radii[2]), p(radii[3])});
}

}  // namespace

// Inside an offscreen capture the canvas matrix reaches only as far as the capture target, so the
// innermost scope is put in front of it to get back to the outer canvas. The offset goes in last,
// on the local side, and is therefore scaled and rotated with the content.
std::array<double, 9> GlassRenderer::captureMatrix(const gfx::Canvas& canvas, double dx, double dy) const {
  gfx::Matrix m = canvas.getTotalMatrix();
  const auto& scopes = state_.programs.captureScopes();
  if (!scopes.empty()) {
    const auto& s = scopes.back();
    const gfx::Matrix scope =
        gfx::Matrix::makeAll(static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                             static_cast<float>(s[3]), static_cast<float>(s[4]), static_cast<float>(s[5]),
                             static_cast<float>(s[6]), static_cast<float>(s[7]), static_cast<float>(s[8]));
    m = gfx::Matrix::concat(scope, m);
  }
  m.preTranslate(static_cast<float>(dx), static_cast<float>(dy));
  std::array<double, 9> out{};
  for (int i = 0; i < 9; ++i) out[static_cast<std::size_t>(i)] = m[i];
  return out;
}

// Maps all four corners, since rotation or a flip can make any of them an extreme, and returns
// left, top, right, bottom. A quarter turn {0, -1, 0, 1, 0, 0, ...} takes the box 0, 0, 10, 20 to
// -20, 0, 0, 10. The last matrix row is not used, so perspective has no effect on the result.
std::array<double, 4> mapBounds(const std::array<double, 9>& m, double l, double t, double r, double b) {
  const double xs[4] = {l, r, l, r}, ys[4] = {t, t, b, b};
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const double x = m[0] * xs[i] + m[1] * ys[i] + m[2];
    const double y = m[3] * xs[i] + m[4] * ys[i] + m[5];
    if (i == 0) {
      out = {x, y, x, y};
      continue;
    }
    // NaN propagates: a comparison with NaN keeps the NaN only when it is written.
    out[0] = std::isnan(x) || std::isnan(out[0]) ? NAN : std::min(out[0], x);
    out[1] = std::isnan(y) || std::isnan(out[1]) ? NAN : std::min(out[1], y);
    out[2] = std::isnan(x) || std::isnan(out[2]) ? NAN : std::max(out[2], x);
    out[3] = std::isnan(y) || std::isnan(out[3]) ? NAN : std::max(out[3], y);
  }
  return out;
}

// Regions are stored with the device scale divided out: a right edge at 300 under a scale of 2 is
// recorded as 150. The scale must not be 0.
void GlassRenderer::reportRegion(const std::array<double, 9>& matrix, double x, double y, double w, double h) {
  const std::array<double, 4> b = mapBounds(matrix, x, y, x + w, y + h);
  const double s = state_.frame.deviceScale;
  GlassRegion region;
  region.flag = 1;
  region.left = b[0] / s;
  region.top = b[1] / s;
  region.right = b[2] / s;
  region.bottom = b[3] / s;
  state_.frame.record.regions.push_back(region);
}

// The fill is left out at an alpha of 0.001 or less, but the hairline is drawn at every alpha.
void GlassRenderer::plainFill(gfx::Canvas& canvas, const double c[4], double x, double y, double w, double h,
                              double radius, double alpha) {
  const float r = static_cast<float>(radius);
  if (alpha > 0.001) {
    gfx::Paint paint;
    paint.setAntiAlias(true);
    paint.setColor(gfx::Color4f{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                                static_cast<float>(c[3] * alpha)});
    canvas.drawRRect(gfx::RRect::makeRectXY(ltrb(x, y, x + w, y + h), r, r), paint);
  }
  gfx::Paint hairline;
  hairline.setColor(gfx::Color4f{1, 1, 1, 0.35f});
  hairline.setStroke(true);
  hairline.setStrokeWidth(0.5f);
  hairline.setAntiAlias(true);
  hairline.setMaskFilter(gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 1, true));
  // An inset of 0.25, half the stroke width, puts the outer edge of the stroke on the box edge
  // before the blur spreads it; the radius shrinks by the same amount to keep the corners
  // concentric.
  canvas.drawRRect(gfx::RRect::makeRectXY(ltrb(x + 0.25, y + 0.25, x + w - 0.25, y + h - 0.25), r - 0.25f, r - 0.25f),
                   hairline);
}

// Uses one radius for all corners, the largest of operands 5 to 8, held to half the shorter side:
// 30 in a box of 100 by 40 becomes 20. In a code 4 list the uniforms start at operand 64, so the
// colour comes from uniform floats 7 to 10 and the alpha from float 15.
void GlassRenderer::fallbackFill(gfx::Canvas& canvas, const std::vector<double>& op, double x, double y, double w,
                                 double h) {
  double largest = operandOf(op, 5);
  for (std::size_t k = 6; k <= 8; ++k) largest = std::max(largest, operandOf(op, k));
  const double radius = std::min(std::min(w, h) / 2, largest);
  const double colour[4] = {operandOf(op, 71), operandOf(op, 72), operandOf(op, 73), operandOf(op, 74)};
  plainFill(canvas, colour, x, y, w, h, radius, operandOf(op, 79));
}

// Returns 1 after a replay and 0 when skip is set; a skipped call leaves the program's drawn state
// untouched. The program must have been recorded under the caller's identity, otherwise the call
// is fatal.
std::int32_t GlassRenderer::render(gfx::Canvas& canvas, const GlassDrawContext& context, std::int32_t skip) {
  Pass pass;
  pass.ctx = context;
  if (!state_.programs.captureScopes().empty()) pass.ctx.matrix = captureMatrix(canvas, 0, 0);
  if (skip != 0) return 0;

  const GlassProgram* program = context.slot >= 0 ? state_.programs.program(context.slot) : state_.programs.slotless();
  if (program == nullptr || program->identity != context.identity)
    tarvo_native_fail("glass visited before its authored parameters were published");
  // The renderer's own bookkeeping on the program (drawn byte, opacity and matrix).
  auto& written = const_cast<GlassProgram&>(*program);
  // The first draw has nothing to compare with, as lastMatrix starts out all zero, so only a
  // program drawn before can count as moved. The comparison has to come before the new opacity and
  // matrix are stored.
  if (pass.ctx.steady == 0 && written.drawn != 0) {
    bool moved = written.lastOpacity != pass.ctx.opacity;
    for (std::size_t i = 0; i < 9 && !moved; ++i) moved = written.lastMatrix[i] != pass.ctx.matrix[i];
    if (moved) state_.frame.record.moved = 1;
  }
  written.drawn = 1;
  written.lastOpacity = pass.ctx.opacity;
  written.lastMatrix = pass.ctx.matrix;
  pass.program = program;
  // Exact comparison of the last row with 0, 0, 1; shadow draws nothing when this is false.
  pass.affine = pass.ctx.matrix[6] == 0 && pass.ctx.matrix[7] == 0 && pass.ctx.matrix[8] == 1;
  // Restoring to this count at the end closes any save or layer that the program left open, so the
  // caller's canvas state comes back.
  const int saveCount = canvas.getSaveCount();

  // A record counts only when its key equals the program's, so one made for another program in the
  // slot is ignored.
  if (context.slot >= 0 && services_.overrideRecord) {
    std::optional<GlassOverride> record = services_.overrideRecord(context.slot);
    if (record && static_cast<double>(record->key) == program->key && record->flags != 0) {
      pass.record = *record;
      // Layer opacity is left out of this test because code 11 reads it from the record directly;
      // a record with nothing else needs no operand changes.
      pass.overriding = (record->flags & ~override_flag::kLayerOpacity) != 0;
      // Only a program with parameters has an authored rectangle. The animated one starts from it
      // and replaces just the sides whose flag is set: with only the first flag, x comes from the
      // record and y, width and height stay as authored.
      if ((record->flags & 0xf0) != 0 && program->hasParams != 0) {
        pass.animated = true;
        for (int i = 0; i < 4; ++i) pass.rect[i] = program->rect[i];
        for (int i = 0; i < 4; ++i)
          if ((record->flags & (override_flag::kX << i)) != 0) pass.rect[i] = record->values[override_code::kX + i];
      }
    }
  }

  for (const GlassOp& op : program->operations) runOperation(canvas, pass, op);

  canvas.restoreToCount(saveCount);
  if (context.slot >= 0 && services_.stampDrawn) services_.stampDrawn(context.slot);
  return 1;
}

// Undoes the relative form that GlassProgramStore::op stores: a width of -20 in a context 240 wide
// gives 220, while an absolute size is taken as it stands. An animated rectangle then replaces the
// whole box, except for codes 8 and 10, which keep their recorded place.
void GlassRenderer::runOperation(gfx::Canvas& canvas, Pass& pass, const GlassOp& recorded) {
  Placement at;
  at.x = pass.ctx.originX + recorded.x;
  at.y = pass.ctx.originY + recorded.y;
  at.w = recorded.absolute != 0 ? recorded.width : pass.ctx.width + recorded.width;
  at.h = recorded.absolute != 0 ? recorded.height : pass.ctx.height + recorded.height;
  if (pass.animated && recorded.code != 8 && recorded.code != 10) {
    at.x = pass.rect[0];
    at.y = pass.rect[1];
    at.w = pass.rect[2];
    at.h = pass.rect[3];
  }
  // The shorter side caps corner radii below, so it has to be taken after the animated rectangle
  // is in place.
  at.m = std::min(at.w, at.h);

  const std::vector<double>& op = recorded.operands;
  const auto o = [&op](std::size_t k) { return operandOf(op, k); };
  switch (recorded.code) {
    case 1: {
      // This save is closed by a later code 2. The plain clip used without a clipBox service takes
      // no account of operand 4.
      canvas.save();
      const std::array<double, 4> radii{o(0), o(1), o(2), o(3)};
      if (services_.clipBox) {
        services_.clipBox(canvas, at.x, at.y, at.w, at.h, radii, o(4));
      } else {
        canvas.clipRRect(roundedBox(at.x, at.y, at.w, at.h, radii), gfx::ClipOp::kIntersect, true);
      }
      break;
    }
    case 2: canvas.restore(); break;
    case 6: canvas.save(); break;
    case 7: layer(canvas, op, at); break;
    // There is no save here, so the box stays cut out of everything that follows until an
    // enclosing save is restored or the program ends.
    case 8: {
      const float r = static_cast<float>(std::min(at.m / 2, o(0)));
      canvas.clipRRect(gfx::RRect::makeRectXY(ltrb(at.x, at.y, at.x + at.w, at.y + at.h), r, r),
                       gfx::ClipOp::kDifference, true);
      break;
    }
    case 11: {
      double opacity = o(0);
      if ((pass.record.flags & override_flag::kLayerOpacity) != 0 && pass.hasRecord())
        opacity = pass.record.values[override_code::kLayerOpacity];
      // At full opacity no layer is opened, and layerOpen tells code 12 to leave out the matching
      // restore; restoring anyway would close a save that belongs to something else.
      if (opacity >= 1) {
        pass.layerOpen = 0;
      } else {
        // The operands belong to the recorded program, so the overridden opacity goes into a copy,
        // padded to the four values that layer reads.
        std::vector<double> copy = op;
        copy.resize(std::max<std::size_t>(copy.size(), 4));
        copy[0] = opacity;
        layer(canvas, copy, at);
        pass.layerOpen = 1;
      }
      break;
    }
    case 12:
      if (pass.layerOpen != 0) canvas.restore();
      pass.layerOpen = 0;
      break;
    case 3:
    case 4:
    case 9: {
      // Overrides scale some operands in place. Done on the recorded operation, a factor of 1.5
      // would become 2.25 at the second draw.
      GlassOp copy = recorded;
      if (pass.overriding) applyOverrides(pass, copy, at);
      if (recorded.code == 3) shadow(canvas, pass, copy.operands, at);
      if (recorded.code == 9) material(canvas, pass, copy, at);
      if (recorded.code == 4) {
        // The order matters: the uniforms are read from the already overridden copy, and
        // applyUniformOverrides changes both the bytes and further operands that refraction then
        // receives.
        std::vector<std::uint8_t> uniforms = codeFourUniforms(copy);
        if (pass.overriding) applyUniformOverrides(pass, copy, uniforms);
        refraction(canvas, pass, copy, uniforms, at);
      }
      break;
    }
    case 5: rimShadows(canvas, op, at); break;
    case 10: probeLink(pass, op, at); break;
    default: break;
  }
}

// Operand 0 is the alpha, 1 the outset of the bounds, 2 whether the bounds are passed at all, and
// 3 whether the layer starts from the pixels already beneath it, in half-float colour. The caller
// must restore the layer.
void layer(gfx::Canvas& canvas, const std::vector<double>& op, const GlassRendererPlacement& at) {
  const double o = operandOf(op, 1);
  const gfx::Rect bounds = ltrb(at.x - o, at.y - o, at.x + at.w + o, at.y + at.h + o);
  gfx::Paint paint;
  const double alpha = operandOf(op, 0);
  // std::clamp hands NaN through unchanged, so it is turned into 0 first.
  paint.setAlphaf(static_cast<float>(std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0)));
  gfx::SaveLayerRec rec;
  rec.bounds = operandOf(op, 2) != 0 ? &bounds : nullptr;
  rec.paint = &paint;
  rec.flags = operandOf(op, 3) != 0 ? (gfx::kSaveLayerInitWithPrevious | gfx::kSaveLayerF16ColorType) : 0;
  canvas.saveLayer(rec);
}

// Packs operand 31's count of floats, starting at operand 64: a count of 3 yields 12 bytes from
// operands 64, 65 and 66. The count is clamped before the cast because converting an out-of-range
// double to an integer is undefined.
std::vector<std::uint8_t> codeFourUniforms(const GlassOp& op) {
  const double n = operandOf(op.operands, 31);
  const std::int32_t count =
      std::isnan(n) ? 0 : static_cast<std::int32_t>(std::clamp(n, 0.0, static_cast<double>(kMaxUniformCount)));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 4);
  for (std::int32_t k = 0; k < count; ++k) {
    const float f = static_cast<float>(operandOf(op.operands, 64 + static_cast<std::size_t>(k)));
    std::memcpy(bytes.data() + 4 * k, &f, 4);
  }
  return bytes;
}

// Fits the radii to the animated height unless the record sets a radius. With an authored height
// of 40 animated to 60, g is 1.5 and a radius of 10 becomes 15. A radius from the record is scaled
// by the animated height over the context's height instead.
void applyOverrides(const GlassRendererPass& pass, GlassOp& op, const GlassRendererPlacement&) {
  const GlassOverride& rec = pass.record;
  const double authoredHeight = pass.program->rect[3];
  const double g = pass.animated && authoredHeight > 0 ? pass.rect[3] / authoredHeight : 1.0;
  const double radius = rec.values[override_code::kRadius];
  const double r = pass.animated && pass.ctx.height > 0 ? radius * (pass.rect[3] / pass.ctx.height) : radius;
  std::vector<double>& v = op.operands;
  // Grows the list on demand, which can move its storage, so a reference from one call must not be
  // kept across a call with a higher index.
  const auto at = [&v](std::size_t k) -> double& {
    if (v.size() <= k) v.resize(k + 1);
    return v[k];
  };
  const bool radiusSet = (rec.flags & override_flag::kRadius) != 0;
  if (op.code == 3) {
    for (std::size_t k = 0; k < 4; ++k) at(k) = radiusSet ? r : at(k) * g;
  } else if (op.code == 9) {
    // Code 9 carries its radius twice, in operands 4 and 43, and the two must change together.
    if (radiusSet) {
      at(4) = r;
      at(43) = r;
    } else {
      at(4) *= g;
      at(43) = g * at(43);
    }
    if ((rec.flags & override_flag::kInteraction) != 0) at(2) = rec.values[override_code::kInteraction];
    if ((rec.flags & override_flag::kBodyOpacity) != 0) at(48) = rec.values[override_code::kBodyOpacity];
    // Members stay where they were recorded while the rectangle moves, so their offsets from its
    // corner have to be worked out again.
    if (pass.animated && at(53) != 0) {
      const double Rx = pass.rect[0], Ry = pass.rect[1];
      double ul = pass.rect[0], ut = pass.rect[1], ur = pass.rect[0] + pass.rect[2], ub = pass.rect[1] + pass.rect[3];
      const auto& members = pass.program->members;
      for (std::size_t k = 0; k < members.size() / 4 && k < static_cast<std::size_t>(kMaxMembers); ++k) {
        const double mx = members[4 * k], my = members[4 * k + 1], mw = members[4 * k + 2], mh = members[4 * k + 3];
        at(60 + 7 * k) = mx - Rx;
        at(61 + 7 * k) = my - Ry;
        ul = std::min(ul, mx), ut = std::min(ut, my), ur = std::max(ur, mx + mw), ub = std::max(ub, my + mh);
      }
      const double l = pass.program->mergeSpacing / 4;
      // The union of rectangle and members, widened by a quarter of the merge spacing on each side
      // and given from the rectangle's corner. For a rectangle at x 20 of width 100, a member at x
      // 130 of width 50 and spacing 8, operand 56 is 20 - 2 - 20 = -2 and operand 58 is 160 + 4 =
      // 164.
      at(56) = ul - l - Rx, at(57) = ut - l - Ry, at(58) = ur - ul + 2 * l, at(59) = ub - ut + 2 * l;
    }
  } else if (op.code == 4) {
    for (std::size_t k = 4; k <= 8; ++k) at(k) = radiusSet ? r : at(k) * g;
    if ((rec.flags & override_flag::kOperand2) != 0) at(2) = rec.values[override_code::kOperand2];
  }
}

// Carries the overrides into the packed uniform bytes by name, then, for an animated glass with
// operand 34 set, rebuilds the merge geometry in both the bytes and the operands. Each uniform
// that a set flag calls for must exist in the effect, since setUniform fails on a missing name.
void GlassRenderer::applyUniformOverrides(const Pass& pass, GlassOp& op, std::vector<std::uint8_t>& uniforms) {
  const auto* effect = static_cast<const gfx::RuntimeEffect*>(op.effect.get());
  if (effect == nullptr) return;
  const GlassOverride& rec = pass.record;
  if ((rec.flags & override_flag::kInteraction) != 0)
    setUniform(*effect, uniforms, "iInteractionIntensity", {rec.values[override_code::kInteraction]});
  if ((rec.flags & override_flag::kBodyOpacity) != 0)
    setUniform(*effect, uniforms, "iBodyOpacity", {rec.values[override_code::kBodyOpacity]});
  if ((rec.flags & override_flag::kVibrancy) != 0)
    setUniform(*effect, uniforms, "iVibrancy", {rec.values[override_code::kVibrancy]});
  std::vector<double>& v = op.operands;
  if (!pass.animated || operandOf(v, 34) == 0) return;
  const std::vector<gfx::UniformSlot> layout = effect->uniforms();
  const gfx::UniformSlot* merge = findUniform(layout, "iMergeRect");
  if (merge == nullptr) tarvo_native_fail("glass merge rectangle uniform missing");
  const double Rx = pass.rect[0], Ry = pass.rect[1], Rr = Rx + pass.rect[2], Rb = Ry + pass.rect[3];
  double reach = 0, ul = Rx, ut = Ry, ur = Rr, ub = Rb;
  const auto& members = pass.program->members;
  for (std::size_t k = 0; k < members.size() / 4 && k < static_cast<std::size_t>(kMaxMembers); ++k) {
    const double mx = members[4 * k], my = members[4 * k + 1], mw = members[4 * k + 2], mh = members[4 * k + 3];
    // Members lie 16 bytes apart in the uniform. Only the centre in the first 8 bytes depends on
    // the moving corner; the other 8 keep their recorded values.
    const std::size_t at = merge->offset + 16 * k;
    if (at + 8 <= merge->offset + merge->size && at + 8 <= uniforms.size()) {
      const float centre[2] = {static_cast<float>(mx + mw / 2 - Rx), static_cast<float>(my + mh / 2 - Ry)};
      std::memcpy(uniforms.data() + at, centre, 8);
    }
    // The farthest distance by which a member sticks out past a side of the rectangle, 0 when all
    // lie within it: a member ending at 180 beside a right edge at 120 gives 60.
    reach = std::max({reach, Rx - mx, Ry - my, mx + mw - Rr, my + mh - Rb});
    ul = std::min(ul, mx), ut = std::min(ut, my), ur = std::max(ur, mx + mw), ub = std::max(ub, my + mh);
  }
  // Makes room for operands 35 to 38, which receive the bounds below.
  if (v.size() < 39) v.resize(39);
  v[12] = reach;
  const double l = pass.program->mergeSpacing / 4;
  const double bounds[4] = {ul - l - Rx, ut - l - Ry, ur - ul + 2 * l, ub - ut + 2 * l};
  for (std::size_t k = 0; k < 4; ++k) v[35 + k] = bounds[k];
  // Operands 16 to 19 hold a second copy of the bounds, renewed only when operand 15 is set and
  // operand 20 is not.
  if (v[15] != 0 && v[20] == 0)
    for (std::size_t k = 0; k < 4; ++k) v[16 + k] = bounds[k];
  if (findUniform(layout, "iMagnifyCentre") == nullptr) tarvo_native_fail("glass merge centre uniform missing");
  // The centre of the union without the spacing, again from the rectangle's corner: a union from
  // 20 to 180 with the corner at 20 gives 80.
  setUniform(*effect, uniforms, "iMagnifyCentre", {(ul + ur) / 2 - Rx, (ut + ub) / 2 - Ry});
}

// Draws the shadow in one of three ways: through the popover shader when operand 15 is positive,
// through the boxShadow service when operand 19 is not negative, and otherwise as a blurred
// rounded box with the glass area cut out.
void GlassRenderer::shadow(gfx::Canvas& canvas, const Pass& pass, const std::vector<double>& op, const Placement& at) {
  if (!pass.affine) return;
  const auto o = [&op](std::size_t k) { return operandOf(op, k); };
  std::array<double, 4> radii{};
  for (std::size_t k = 0; k < 4; ++k) radii[k] = std::min(o(k), at.m / 2);
  double opacity = o(4);
  if (o(10) != 0) {
    // With operand 10 set, small boxes lose their shadow along a smooth curve: none up to a
    // shorter side of 62, half at 85 and full from 108.
    const double t = std::clamp((at.m - 62) / 46, 0.0, 1.0);
    opacity *= t * t * (3 - 2 * t);
  }
  // Written as a negation so that a NaN opacity also draws nothing.
  if (!(opacity > 0)) return;
  const double x = at.x, y = at.y, w = at.w, h = at.h;
  const auto& M = pass.ctx.matrix;
  if (o(15) > 0) {
    // The flag is set whether or not an effect comes back, so a failed build is not tried again at
    // every draw.
    if (popoverShadowBuilt_ == 0) {
      popoverShadowBuilt_ = 1;
      popoverShadow_ = state_.effects.popoverShadowEffect();
    }
    if (!popoverShadow_) return;
    // The size of one device pixel in local units, averaged over both axes: a scale of 2 has
    // determinant 4 and gives 0.5. A degenerate matrix falls back to 1.
    const double det = std::fabs(M[0] * M[4] - M[1] * M[3]);
    const double px = det == 0 ? 1.0 : 1 / std::sqrt(det);
    const double largest = std::max({radii[0], radii[1], radii[2], radii[3]});
    // The shader receives this as raw bytes, so order and count must match its uniforms. The box
    // goes in as centre and half size, and operands 11 and 12 are shifted by half the size to
    // count from that centre too: 80 in a box 100 wide becomes 30.
    const std::vector<float> block{float(x + w / 2),
                                   float(y + h / 2),
                                   float(w / 2),
                                   float(h / 2),
                                   float(std::min({h / 2, w / 2, largest})),
                                   float(o(11) - w / 2),
                                   float(o(12) - h / 2),
                                   float(o(13)),
                                   float(o(14)),
                                   float(o(15)),
                                   float(o(16)),
                                   float(o(17)),
                                   float(o(18)),
                                   float(o(6)),
                                   float(o(5)),
                                   float(o(7)),
                                   float(o(8)),
                                   float(o(9)),
                                   float(opacity),
                                   float(px)};
    std::vector<std::uint8_t> bytes(block.size() * 4);
    std::memcpy(bytes.data(), block.data(), bytes.size());
    gfx::Ref<gfx::Shader> shader = popoverShadow_->makeShader(std::move(bytes), {}, nullptr, nullptr);
    if (!shader) return;
    // The margin has to hold everything the shader can paint, including three times the blur, or
    // the shadow would end in a hard edge. The vertical offset widens only the side it points to:
    // 8 lowers the bottom by 8 and leaves the top.
    const double e = o(9) + 3 * o(5) + o(15) + std::max(o(7), o(8)) + 1;
    gfx::Paint paint;
    paint.setShader(shader);
    canvas.drawRect(ltrb(x - e, y - e + std::min(o(6), 0.0), x + w + e, y + h + e + std::max(o(6), 0.0)), paint);
    return;
  }
  // The shadow's box is the glass box grown by operand 7 on the left and right and by operand 8
  // above and below, then moved down by operand 6. Negative growth can leave it empty, which is
  // why both paths below test its size.
  const std::array<double, 4> box{x - o(7), y + o(6) - o(8), w + 2 * o(7), h + 2 * o(8)};
  if (o(19) >= 0) {
    if (o(9) != 0) tarvo_native_fail("a stroked glass shadow takes no continuous corner");
    if (!(box[2] > 0 && box[3] > 0)) return;
    const double s = std::max(o(7), o(8));
    std::array<double, 4> shadowRadii{};
    // Corners grow with the larger of the two spreads, but not past half the shorter side of the
    // grown box.
    for (std::size_t k = 0; k < 4; ++k) shadowRadii[k] = std::clamp(radii[k] + s, 0.0, std::min(box[2], box[3]) / 2);
    if (services_.boxShadow) services_.boxShadow(canvas, opacity, o(5), {x, y, w, h}, radii, box, shadowRadii, o(19));
    return;
  }
  gfx::Paint paint;
  paint.setColor(gfx::Color4f{0, 0, 0, static_cast<float>(opacity)});
  paint.setMaskFilter(gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, static_cast<float>(o(5)), true));
  paint.setAntiAlias(true);
  if (o(9) != 0) {
    paint.setStroke(true);
    paint.setStrokeWidth(static_cast<float>(o(9)));
  }
  const int count = canvas.save();
  double ax = 1, ay = 1;
  // Under unequal axis scales, the canvas is brought to one common scale so that the blur comes
  // out equally wide both ways. For scales 4 and 1, q is 2, ax 2 and ay 0.5; the canvas is scaled
  // by 0.5 and 2, leaving 2 on each axis. The coordinates below are multiplied by ax and ay to
  // keep the shape in place.
  if (M[1] == 0 && M[3] == 0 && M[6] == 0 && M[7] == 0 && M[0] != M[4] && M[0] * M[4] != 0) {
    const double q = std::sqrt(std::fabs(M[0] * M[4]));
    ax = std::fabs(M[0]) / q;
    ay = std::fabs(M[4]) / q;
    canvas.scale(static_cast<float>(1 / ax), static_cast<float>(1 / ay));
  }
  const auto corners = [&](const std::array<double, 4>& rx, const std::array<double, 4>& ry, double l, double t,
                           double r, double b) {
    std::array<gfx::Point, 4> c{};
    for (std::size_t k = 0; k < 4; ++k) c[k] = {static_cast<float>(rx[k]), static_cast<float>(ry[k])};
    return gfx::RRect::makeRectRadii(ltrb(l, t, r, b), c);
  };
  std::array<double, 4> erx{}, ery{};
  for (std::size_t k = 0; k < 4; ++k) erx[k] = ax * radii[k], ery[k] = ay * radii[k];
  // Keeps the shadow out from under the glass, where it would show through. The clip has to follow
  // the scale above, since its corners are already in the adjusted coordinates.
  canvas.clipRRect(corners(erx, ery, ax * x, ay * y, ax * (x + w), ay * (y + h)), gfx::ClipOp::kDifference, true);
  if (box[2] > 0 && box[3] > 0) {
    const double bw = ax * box[2], bh = ay * box[3];
    std::array<double, 4> srx{}, sry{};
    // Each corner gets its own horizontal and vertical radius, because the two spreads and the two
    // axis factors may differ; a negative spread cannot take a radius below 0.
    for (std::size_t k = 0; k < 4; ++k) {
      srx[k] = std::clamp(ax * (radii[k] + o(7)), 0.0, bw / 2);
      sry[k] = std::clamp(ay * (radii[k] + o(8)), 0.0, bh / 2);
    }
    canvas.drawRRect(corners(srx, sry, ax * box[0], ay * box[1], ax * box[0] + bw, ay * box[1] + bh), paint);
  }
  canvas.restoreToCount(count);
}

// Two unblurred shadows, one reaching out at the sides and one at the top and bottom. With d = 4,
// a box of 100 by 40 at the origin gives -4, 2, 108, 36 and then 2, -4, 96, 48. Without the
// service nothing is drawn.
void GlassRenderer::rimShadows(gfx::Canvas& canvas, const std::vector<double>& op, const Placement& at) {
  if (!services_.boxShadow) return;
  const double d = operandOf(op, 0);
  const std::array<double, 4> radii{operandOf(op, 3), operandOf(op, 4), operandOf(op, 5), operandOf(op, 6)};
  const std::array<double, 4> box{at.x, at.y, at.w, at.h};
  services_.boxShadow(canvas, operandOf(op, 1), 0, box, radii, {at.x - d, at.y + d / 2, at.w + 2 * d, at.h - d}, radii,
                      operandOf(op, 7));
  services_.boxShadow(canvas, operandOf(op, 2), 0, box, radii, {at.x + d / 2, at.y - d, at.w - d, at.h + 2 * d}, radii,
                      operandOf(op, 7));
}

// Finds the probe image that lies under a point of this glass and files an effect fill under the
// program's key. Nothing is painted, and when no image holds the point an earlier entry for the
// key stays.
void GlassRenderer::probeLink(const Pass& pass, const std::vector<double>& op, const Placement& at) {
  if (operandOf(op, 8) == 0) return;
  const auto& M = pass.ctx.matrix;
  const double lx = at.x + operandOf(op, 0), ly = at.y + operandOf(op, 1);
  const double px = M[0] * lx + M[1] * ly + M[2], py = M[3] * lx + M[4] * ly + M[5];
  auto& records = state_.frame.probeRecords;
  // Searched from the newest record back, so the latest of several overlapping images wins.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto* image = static_cast<const gfx::Image*>(it->first.get());
    if (image == nullptr) continue;
    const double left = it->floats[16], top = it->floats[17];
    // Right and bottom edges are exclusive, so a point on the seam of two adjoining images belongs
    // to just one. The negated form also passes over a NaN position.
    if (!(px >= left && px < left + image->width() && py >= top && py < top + image->height())) continue;
    EffectFillEntry entry;
    entry.image = gfx::Ref<gfx::Image>::retain(const_cast<gfx::Image*>(image));
    entry.effect = effectFillEffect(it->second);
    // The probe's floats are copied first and partly replaced afterwards; the other way round, the
    // values for this glass would be lost.
    for (std::size_t k = 0; k < entry.floats.size(); ++k) entry.floats[k] = it->floats[k];
    // The point relative to the image's corner: a point at 230 with the image starting at 200
    // gives 30.
    entry.floats[0] = static_cast<float>(px - left);
    entry.floats[1] = static_cast<float>(py - top);
    // The matrix's 2 by 2 part goes in column by column, hence M[3] before M[1].
    entry.floats[4] = static_cast<float>(M[0]), entry.floats[5] = static_cast<float>(M[3]);
    entry.floats[6] = static_cast<float>(M[1]), entry.floats[7] = static_cast<float>(M[4]);
    for (std::size_t k = 0; k < 6; ++k) entry.floats[8 + k] = static_cast<float>(operandOf(op, 2 + k));
    state_.frame.record.effectFills[pass.program->key] = std::move(entry);
    return;
  }
}

}  // namespace tarvo::render::glass

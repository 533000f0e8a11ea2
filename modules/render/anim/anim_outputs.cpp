/*
 * Writes an entry's current values into its scene node: geometry doubles, paint floats, flags,
 * glass overrides and yoga styles. The order in apply matters, since raw geometry writes feed the
 * frame, the frame feeds the box, and both feed the matrices. The caller must have checked that
 * the slot still holds the entry's node, because apply writes to the slot as given. The result
 * says whether a yoga style changed.
 */
#include "anim/anim_outputs.h"

#include <algorithm>
#include <cmath>

#include "anim/anim_failure.h"
#include "runtime/fatal.h"

namespace tarvo::render::anim {
namespace {

namespace g = scene::geometry;

// Bits of an entry's laneFlags, choosing which steps run. The tree bits below belong to the node's
// own flags word, so equal numbers such as 0x20 mean different things in each.
constexpr std::uint32_t kFlagBox = 0x01, kFlagUniformCorners = 0x02, kFlagBoxValue = 0x04, kFlagSolidBorder = 0x08,
                        kFlagOpaqueBit = 0x10, kFlagFrame = 0x20, kFlagPlainWord = 0x40, kFlagTranslation = 0x80,
                        kFlagZeroDepth = 0x100;
constexpr std::uint32_t kTreeProjective = 0x10, kTreeAlternativeSize = 0x20, kTreeDepthFromAnimation = 0x80,
                        kTreeTransformGroup = 0x100, kTreeMatrixNative = 0x4000;

// Unpacks alpha, red, green and blue bytes into four floats with alpha last: 0x80FF0000 gives 1,
// 0, 0 and about 0.502. A colour that is not finite becomes transparent black.
void writeColour(float* out, double colour) {
  if (!std::isfinite(colour)) {
    std::fill(out, out + 4, 0.0f);
    return;
  }
  const std::uint32_t c = colourWord(colour);
  out[0] = static_cast<float>(((c >> 16) & 255) / 255.0);
  out[1] = static_cast<float>(((c >> 8) & 255) / 255.0);
  out[2] = static_cast<float>((c & 255) / 255.0);
  out[3] = static_cast<float>((c >> 24) / 255.0);
}

double orZero(double v) { return std::isnan(v) ? 0 : v; }
double positive(double v) { return v != 0 ? v : 0.0; }  // a zero of either sign becomes +0

// Walks a node and its ancestors; script-written parent links that loop end the call.
template <typename F>
void upParents(const scene::SceneArrays& arrays, std::int32_t slot, F visit) {
  // The walk ends at a negative parent. A chain longer than 2^24 nodes is taken for a loop.
  std::int64_t steps = 0;
  for (std::int32_t at = slot; at >= 0; at = arrays.node(at).parent) {
    if (++steps > (std::int64_t{1} << 24)) animFail("the parent links above node %d form a cycle", slot);
    visit(at);
  }
}

}  // namespace

bool AnimOutputs::apply(const AnimEntry& entry, AnimScene& scene) {
  const scene::SceneArrays& arrays = scene.arrays();
  const std::int32_t slot = entry.nodeSlot;
  double* d = arrays.geometryOf(slot);
  float* paint = arrays.paintOf(slot);
  scene::TreeRecord& tree = arrays.node(slot);
  const auto& values = entry.values;
  auto value = [&](std::int32_t index) { return values[static_cast<std::size_t>(index)]; };

  // Comes first because later steps read these doubles: the frame uses 88 to 95, the box 73 to 82
  // and the depth 97.
  for (std::size_t i = 0; i + 2 < entry.geometryWrites.size(); i += 3)
    d[indexFromDouble(entry.geometryWrites[i])] =
        value(indexFromDouble(entry.geometryWrites[i + 1])) * entry.geometryWrites[i + 2];

  // Starts from the base on every call, so sums do not build up over frames. A base of 10 with
  // values 3 and -1 gives 12.
  if (entry.laneFlags & kFlagTranslation) {
    double x = entry.baseTranslationX, y = entry.baseTranslationY;
    for (std::int32_t v : entry.translationXValues) x += value(v);
    for (std::int32_t v : entry.translationYValues) y += value(v);
    d[g::kTranslateX] = x;
    d[g::kTranslateY] = y;
  }

  // Alpha 255 is class 2, 1 to 254 is class 1, and 0 is not painted. An entry bound as class 2
  // whose colour fades to alpha 200 keeps its earlier paint here.
  if (entry.fillClass != -1 && entry.colourValue >= 0 && std::isfinite(value(entry.colourValue))) {
    const std::uint32_t alpha = colourWord(value(entry.colourValue)) >> 24;
    if (alpha != 0 && entry.fillClass == (alpha == 255 ? 2 : 1)) writeColour(paint, value(entry.colourValue));
  }

  if (entry.laneFlags & kFlagFrame) {
    // When offset and size are all within 0.001 of the rest position, the exact rest values are
    // used, so a size of 200.0005 settles on 200. Otherwise the offset is added, 5 + 100 = 105,
    // and the animated size is taken. A NaN fails the comparisons and goes that way too.
    if (std::fabs(d[88]) < 0.001 && std::fabs(d[89]) < 0.001 && std::fabs(d[90] - d[94]) < 0.001 &&
        std::fabs(d[91] - d[95]) < 0.001) {
      d[0] = positive(d[92]);
      d[1] = positive(d[93]);
      d[2] = positive(d[94]);
      d[3] = positive(d[95]);
    } else {
      const double x = d[88] + d[92], y = d[89] + d[93], w = d[90], h = d[91];
      d[0] = x;
      d[1] = y;
      d[2] = w;
      d[3] = h;
    }
    // Makes the box and matrix steps below use the size just written instead of the alternative
    // one.
    tree.flags &= ~kTreeAlternativeSize;
  }

  if (entry.laneFlags & kFlagBox) applyBox(entry, arrays);

  if (entry.recomputeMatrix == 1 || ((entry.laneFlags & kFlagFrame) && (tree.flags & kTreeTransformGroup))) {
    const bool alternative = (tree.flags & kTreeAlternativeSize) != 0;
    const double w = alternative ? d[g::kAltWidth] : d[2], h = alternative ? d[g::kAltHeight] : d[3];
    // The geometry gets the matrix for a box at the origin, and the matrix array gets the one for
    // the box in its place.
    const scene::Matrix3 local = scene.localMatrix(slot, false, 0, 0, w, h);
    std::copy(local.begin(), local.end(), d + g::kMatrix);
    const scene::Matrix3 placed = scene.localMatrix(slot, true, d[0], d[1], d[2], d[3]);
    std::copy(placed.begin(), placed.end(), arrays.matrixOf(slot));
    arrays.node(slot).flags |= kTreeMatrixNative | kTreeProjective;
  }

  for (std::size_t i = 0; i + 2 < entry.geometryWrites.size(); i += 3) {
    if (indexFromDouble(entry.geometryWrites[i]) != 97) continue;
    d[g::kZ] = (entry.laneFlags & kFlagZeroDepth) ? 0 : std::isfinite(d[97]) ? d[97] : 0;
    arrays.node(slot).flags &= ~kTreeDepthFromAnimation;
  }

  // Each apply uses a new, lower stamp. Ancestors get it too and lose their cached geometry key,
  // since a change here can alter what was cached above.
  stamp_ -= 1;
  upParents(arrays, slot, [&](std::int32_t at) {
    double* geo = arrays.geometryOf(at);
    geo[g::kCachedGeometryKey] = -1;
    geo[g::kGeometryStamp] = stamp_;
  });

  if (!entry.glassWrites.empty()) {
    GlassAnimOverride& record = overrides_.at(slot);
    // A record left by another node in this slot is reset, so its values and flag bits do not
    // carry over.
    if (record.key != entry.nodeIdentity) {
      record = GlassAnimOverride{};
      record.key = entry.nodeIdentity;
    }
    for (const auto& [code, index] : entry.glassWrites) {
      if (code < 0 || code > 9) tarvo_native_fail("unknown animated glass parameter");
      record.values[code] = value(index);
      record.flags |= 1 << code;
    }
    // These fields mirror codes 4 to 8. A code not written by this entry keeps the value already
    // in the record.
    record.x = record.values[4];
    record.y = record.values[5];
    record.width = record.values[6];
    record.height = record.values[7];
    record.radius = record.values[8];
  }

  if (entry.styleWrites.empty()) return false;
  return applyStyles(entry, scene);
}

void AnimOutputs::applyBox(const AnimEntry& entry, const scene::SceneArrays& arrays) {
  const std::int32_t slot = entry.nodeSlot;
  double* d = arrays.geometryOf(slot);
  float* f = arrays.paintOf(slot);
  scene::TreeRecord& tree = arrays.node(slot);
  const std::uint32_t flags = entry.laneFlags;

  // A NaN corner falls back to the common radius, and a NaN common radius to 0. With 8 in d[73],
  // NaN in d[74] and 4 in d[75], the first two corners are 8 and 4. Border widths follow the same
  // rule from d[78].
  const double u = orZero(d[73]);
  double r[4];
  for (int k = 0; k < 4; ++k) r[k] = std::isnan(d[74 + k]) ? u : d[74 + k];
  std::copy(r, r + 4, d + g::kRadii);
  const double uw = orZero(d[78]);
  double w[4];
  for (int k = 0; k < 4; ++k) w[k] = std::isnan(d[79 + k]) ? uw : d[79 + k];
  std::copy(w, w + 4, d + g::kBorderWidths);
  // Each side has four floats, starting at paint float 4, so side 2 fills floats 12 to 15.
  for (int k = 0; k < 4; ++k)
    if (entry.borderColourValues[k] >= 0)
      writeColour(f + 4 + 4 * k, entry.values[static_cast<std::size_t>(entry.borderColourValues[k])]);

  const bool alternative = (tree.flags & kTreeAlternativeSize) != 0;
  const double W = alternative ? d[g::kAltWidth] : d[2], H = alternative ? d[g::kAltHeight] : d[3];
  bool U = r[0] == r[1] && r[1] == r[2] && r[2] == r[3];
  // Unequal radii can still come out equal once they are scaled to fit the sides. In a 1000 by 100
  // box, radii 100, 200, 200 and 100 get factors 0.5 on the left and 0.25 on the right, so all
  // become 50.
  if (!U) {
    auto factor = [](double side, double sum) { return sum > 0 ? std::min(1.0, side / sum) : 0.0; };
    const double top = factor(W, r[0] + r[1]), right = factor(H, r[1] + r[2]), bottom = factor(W, r[2] + r[3]),
                 left = factor(H, r[0] + r[3]);
    const double s0 = r[0] * std::min(top, left), s1 = r[1] * std::min(top, right), s2 = r[2] * std::min(right, bottom),
                 s3 = r[3] * std::min(left, bottom);
    U = s0 == s1 && s1 == s2 && s2 == s3;
  }
  // True when the sides differ in colour. A NaN counts as a difference, which is why the loop
  // tests for not equal this way.
  bool D = std::isnan(f[4]) || std::isnan(f[5]) || std::isnan(f[6]) || std::isnan(f[7]);
  for (int k = 1; k < 4 && !D; ++k)
    for (int c = 0; c < 4; ++c)
      if (!(f[4 + 4 * k + c] == f[4 + c])) D = true;
  const bool E = w[0] == w[1] && w[1] == w[2] && w[2] == w[3];
  const bool B = std::max(w[0], w[1]) > 0 || w[2] > 0 || w[3] > 0;
  const std::uint32_t old = tree.paintFlags;
  const bool z = (old & 0x40) != 0;
  const bool S = U && E && (flags & kFlagSolidBorder) && !D && (z || w[0] == 0 || f[7] == 0);

  // The fixed box value wins over both results. Otherwise d[66] depends on the corners alone,
  // while d[60] also needs a uniform border when there is one. Equal corners with a border on one
  // side give 1 and -1.
  d[66] = (flags & kFlagBoxValue) ? entry.boxValue : (U && (flags & kFlagUniformCorners)) ? 1 : -1;
  if (flags & kFlagBoxValue) d[60] = entry.boxValue;
  else if (!(U && (flags & kFlagUniformCorners))) d[60] = -1;
  else if (B || z) d[60] = S ? 1 : -1;
  else d[60] = 1;

  // Clears just the bits that are worked out again below. The others carry over, including 0x40,
  // which was read into z.
  std::uint32_t word = old & 0xFE1FFFF1u;
  if (B) {
    word |= !D ? 12u : 4u;
    if (!(flags & kFlagPlainWord)) {
      if (S && z) word |= 0x200000u;
      if (!S) word |= 0x400000u;
      if (z && S && (flags & kFlagOpaqueBit) && f[7] == 1.0f) word |= 0x1000000u;
    }
    // With a border, bit 0x80 is traded for 0x100. The mask above covers neither, so the trade
    // lasts into later calls.
    if (word & 0x80u) word = (word & ~0x180u) | 0x100u;
  }
  if (U && !(flags & kFlagPlainWord) && d[60] < 0) word |= 0x800000u;
  const bool rounded = r[0] > 0.001 || r[1] > 0.001 || r[2] > 0.001 || r[3] > 0.001;
  if (rounded || (flags & kFlagBoxValue) || ((tree.flags & kTreeTransformGroup) && !(word & 0x20000u))) word |= 0x2u;
  tree.paintFlags = word;
}

// The lookup takes the identity as well as the slot. Without a layout node nothing is written and
// the result is false.
bool AnimOutputs::applyStyles(const AnimEntry& entry, AnimScene& scene) {
  YGNodeRef node = scene.layoutNode(entry.nodeSlot, entry.nodeIdentity);
  if (node == nullptr) return false;
  bool changed = false;
  for (const auto& [key, index] : entry.styleWrites) {
    const double v = entry.values[static_cast<std::size_t>(index)];
    if (!std::isfinite(v)) continue;
    YGValue current;
    switch (key) {
      case 0: current = YGNodeStyleGetWidth(node); break;
      case 1: current = YGNodeStyleGetHeight(node); break;
      case 2: current = YGNodeStyleGetMinWidth(node); break;
      case 3: current = YGNodeStyleGetMaxWidth(node); break;
      case 4: current = YGNodeStyleGetMinHeight(node); break;
      case 5: current = YGNodeStyleGetMaxHeight(node); break;
      case 6: current = YGNodeStyleGetPosition(node, YGEdgeLeft); break;
      case 7: current = YGNodeStyleGetPosition(node, YGEdgeTop); break;
      case 8: current = YGNodeStyleGetPosition(node, YGEdgeRight); break;
      case 9: current = YGNodeStyleGetPosition(node, YGEdgeBottom); break;
      // Unknown keys end here, so the default of the second switch can only be key 9.
      default: tarvo_native_fail("an animated layout style key without a yoga setter");
    }
    const float target = static_cast<float>(v);
    // Compares as float, the precision yoga keeps, so an unchanged value does not set the style or
    // report a change. A percent or auto value is replaced even if its number is the same.
    if (current.unit == YGUnitPoint && current.value == target) continue;
    switch (key) {
      case 0: YGNodeStyleSetWidth(node, target); break;
      case 1: YGNodeStyleSetHeight(node, target); break;
      case 2: YGNodeStyleSetMinWidth(node, target); break;
      case 3: YGNodeStyleSetMaxWidth(node, target); break;
      case 4: YGNodeStyleSetMinHeight(node, target); break;
      case 5: YGNodeStyleSetMaxHeight(node, target); break;
      case 6: YGNodeStyleSetPosition(node, YGEdgeLeft, target); break;
      case 7: YGNodeStyleSetPosition(node, YGEdgeTop, target); break;
      case 8: YGNodeStyleSetPosition(node, YGEdgeRight, target); break;
      default: YGNodeStyleSetPosition(node, YGEdgeBottom, target); break;
    }
    changed = true;
  }
  return changed;
}

}  // namespace tarvo::render::anim

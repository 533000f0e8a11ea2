/*
 * Finds the rectangle a node's painting covers and whether a node's box contains its subtree. A
 * paint query first tries its cache, then takes the node's parameter block from a stored record or
 * from the script, and joins box, glass and children recursively before outsets and matrix are
 * applied. Containment walks the same tree with records of its own. Stored results stay usable
 * while the stamps, clock and sizes they were made with compare equal. The script may re-enter
 * these queries or change the scene arrays, so records and geometry are looked up again after such
 * calls.
 */
#include "scene/extents/paint_extent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/node_geometry.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
namespace answer = extent_answer;
// NaN is unequal even to itself, so a key that holds it does not match a copy of itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ExtentKey neverMatchingKey() {
  ExtentKey key;
  key.fill(kNaN);
  key[0] = -1;
  return key;
}

bool sameKey(const ExtentKey& a, const ExtentKey& b, std::size_t from, std::size_t to) {
  // The range is half open: from 1 to 8 compares entries 1 to 7.
  for (std::size_t i = from; i < to; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

bool matrixComputable(std::uint32_t flags) {
  // Of the bits in the mask, kTransformGroup must be the one that is set; any further bit of the
  // mask makes the matrix one that is not computed here.
  return (flags & tree_flag::kMatrixComputable) == tree_flag::kTransformGroup;
}

bool boxLikeKind(std::int32_t kind) { return kind == 3 || kind == 5 || kind == 9; }

// The largest subtree stamp of the node's ancestors, 0 when none is larger.
double ancestorSubtreeStamp(const SceneArrays& scene, std::int32_t slot) {
  // The walk starts at the parent, so the node's own stamp is left out. std::max keeps its first
  // argument against NaN, so a NaN stamp is passed over.
  double largest = 0;
  for (std::int32_t at = scene.node(slot).parent; at >= 0; at = scene.node(at).parent)
    largest = std::max(largest, scene.geometryOf(at)[g::kSubtreeStamp]);
  return largest;
}

void unite(NodeExtent& into, double left, double top, double right, double bottom) {
  into.left = std::min(into.left, left);
  into.top = std::min(into.top, top);
  into.right = std::max(into.right, right);
  into.bottom = std::max(into.bottom, bottom);
}

// Maps the rect's corners through m (row by row, with perspective); false when a corner
// does not map to a finite point in front of the viewer.
bool mapRect(const Matrix3& m, double& left, double& top, double& right, double& bottom) {
  double l = std::numeric_limits<double>::infinity(), t = l, r = -l, b = -l;
  // All four corners are needed because a rotation can swap the sides: a quarter turn with mx = -y
  // and my = x takes 0, 0, 100, 50 to -50, 0, 0, 100. The pairs are copies, and the references are
  // written after the last corner, so a failure leaves the caller's rect as it was.
  for (const auto& [x, y] : {std::pair{left, top}, {right, top}, {right, bottom}, {left, bottom}}) {
    const double w = m[6] * x + m[7] * y + m[8];
    // The negated comparison also refuses a NaN w.
    if (!(w > 0) || !std::isfinite(w)) return false;
    const double mx = (m[0] * x + m[1] * y + m[2]) / w, my = (m[3] * x + m[4] * y + m[5]) / w;
    if (!std::isfinite(mx) || !std::isfinite(my)) return false;
    l = std::min(l, mx);
    t = std::min(t, my);
    r = std::max(r, mx);
    b = std::max(b, my);
  }
  left = l;
  top = t;
  right = r;
  bottom = b;
  return true;
}

Matrix3 matrixRecord(const SceneArrays& scene, std::int32_t slot) {
  Matrix3 m;
  std::memcpy(m.data(), scene.matrixOf(slot), sizeof(m));
  return m;
}

}  // namespace

// A new record has a key that cannot match, so the first query for a slot does not take it for an
// answer.
PaintExtents::ParameterRecord::ParameterRecord() : key(neverMatchingKey()), width(kNaN), height(kNaN) {}
PaintExtents::ContainmentRecord::ContainmentRecord() : key(neverMatchingKey()) {}
PaintExtents::MatrixKey::MatrixKey() : key(neverMatchingKey()) {}

PaintExtents::PaintExtents() = default;

// Collects what a stored answer depends on: identity in entry 0, stamps, clock and generations in
// 1 to 7, sizes in 8 to 11. The position is not part of it, because parameter blocks are relative
// to the node. The order matters to parameters, which compares 1 to 7 apart from the sizes.
ExtentKey PaintExtents::buildKey(const ExtentContext& context, std::int32_t slot, double width, double height,
                                 const ExtentKey& previous) const {
  const SceneArrays& scene = context.scene;
  const TreeRecord& record = scene.node(slot);
  const double* geo = scene.geometryOf(slot);
  // For these nodes the own stamp stands in for the sizes, whose entries become 0, so a resize
  // that leaves the stamps alone keeps the key.
  const bool stampVariant = boxLikeKind(record.kind) &&
                            ((context.sources.nativelyRetained(slot) && (record.flags & tree_flag::kRetainable)) ||
                             context.sources.classicLayoutActive(slot, record.identity));
  // Other nodes depend on the geometry stamp if they have one of the two transform bits and their
  // matrix is not computable here.
  const bool usesGeometryStamp =
      stampVariant || !(matrixComputable(record.flags) ||
                        (record.flags & (tree_flag::kContainmentThroughMatrix | tree_flag::kTransformGroup)) == 0);
  const double stamp = geo[g::kGeometryStamp];
  ExtentKey key{};
  key[0] = record.identity;
  key[1] = geo[g::kSubtreeStamp];
  key[2] = stampVariant ? geo[g::kOwnStamp] : 0;
  key[3] = ancestorSubtreeStamp(scene, slot);
  // A negative or NaN stamp carries no news, so the previous entry is repeated: with -1 now and 12
  // before, the entry stays 12. If the previous entry is still the initial NaN, the key does not
  // match and the answer is fetched anew.
  key[4] = !usesGeometryStamp ? 0 : (stamp < 0 || std::isnan(stamp)) ? previous[4] : stamp;
  key[5] = context.stamps.sceneRetainedGeneration();
  key[6] = clock_;
  key[7] = context.stamps.retainedOf(slot);
  key[8] = stampVariant ? 0 : width;
  key[9] = stampVariant ? 0 : height;
  key[10] = stampVariant ? 0 : geo[g::kWidth];
  key[11] = stampVariant ? 0 : geo[g::kHeight];
  return key;
}

// Writes the matrix into the scene's own record and marks it native; the mapping steps in
// computePaintExtent and computeContained use a matrix record when that flag is set.
void PaintExtents::refreshMatrix(const ExtentContext& context, std::int32_t slot) {
  const SceneArrays& scene = context.scene;
  const double* geo = scene.geometryOf(slot);
  const Matrix3 m = localMatrix(scene, slot, true, geo[g::kX], geo[g::kY], geo[g::kWidth], geo[g::kHeight]);
  std::memcpy(scene.matrixOf(slot), m.data(), sizeof(m));
  scene.node(slot).flags |= tree_flag::kMatrixNative;
}

// Answers in one of three ways: the stored record if the key is equal, the stored record adjusted
// if just the size changed, or a new block from the script.
PaintExtents::ParameterRecord PaintExtents::parameters(const ExtentContext& context, std::int32_t slot,
                                                       std::int32_t kind, double width, double height) {
  // The kind is not in the key, so kind 0 has a list apart from the other kinds.
  std::vector<ParameterRecord>& list = parameters_[kind != 0 ? 1 : 0];
  const ExtentKey key = buildKey(context, slot, width, height, grow(list, slot).key);
  ParameterRecord& record = list[static_cast<std::size_t>(slot)];
  if (sameKey(key, record.key, 0, key.size())) return record;

  const std::uint32_t flags = context.scene.node(slot).flags;
  const bool sizeOnly = key[0] == record.key[0] && width > 0 && height > 0 &&
                        (record.answer & answer::kSurvivesResize) && sameKey(key, record.key, 1, 8);
  // A node drawn through a matrix that is not computable here must go to the script even for a new
  // size, since its matrix may depend on that size.
  if (sizeOnly && !((record.answer & answer::kThroughMatrix) && !matrixComputable(flags))) {
    auto& p = record.values;
    if (p[13] != 0) {
      // The margin in entry 12 contains an extra 1 while a side is below 1. Going from width 0.5
      // to 200 at height 200 with a margin of 1 gives 1 - 1 + 0 = 0; with outsets of 1 the box
      // then runs from -1 to 201 across. The old size is read here, so it may be overwritten only
      // afterwards.
      const double m =
          p[12] - ((record.width < 1 || record.height < 1) ? 1 : 0) + (std::min(width, height) < 1 ? 1 : 0);
      p[12] = m;
      p[0] = -p[8] - m;
      p[1] = -p[9] - m;
      p[2] = width + p[10] + m;
      p[3] = height + p[11] + m;
    }
    if (record.answer & answer::kThroughMatrix) refreshMatrix(context, slot);
    record.width = width;
    record.height = height;
    record.key = buildKey(context, slot, width, height, record.key);
    return record;
  }

  // Entries that the script does not write read as 0, which leaves their step switched off.
  block_.fill(0);
  record.width = width;
  record.height = height;
  // The position is passed as 0, 0, so the block is relative to the node and one record serves
  // queries at different positions.
  const std::int32_t word = context.imports.paintExtentParameters(slot, 0, 0, width, height, kind, block_.data());
  // The script may have asked for other extents meanwhile: find the record again.
  ParameterRecord& filled = grow(parameters_[kind != 0 ? 1 : 0], slot);
  filled.width = width;
  filled.height = height;
  filled.answer = word;
  filled.values = block_;
  // Built after the call, because the script may have changed the stamps; the key from before
  // would then miss on the next query.
  filled.key = buildKey(context, slot, width, height, filled.key);
  return filled;
}

NodeExtent PaintExtents::paintExtent(const ExtentContext& context, std::int32_t slot, bool stop, std::int32_t kind,
                                     double x, double y, double width, double height) {
  // Four caches: stop adds 2 and a non-zero kind adds 1, so stop with kind 0 uses list 2.
  const std::size_t list = static_cast<std::size_t>(stop ? 2 : 0) + (kind != 0 ? 1 : 0);
  const SceneArrays& scene = context.scene;
  const double* geo = scene.geometryOf(slot);
  // The inputs are captured before the computation. If a stamp moves while it runs, the stored
  // record carries the old stamp and the next query computes again.
  CacheRecord current;
  current.filled = true;
  current.identity = scene.node(slot).identity;
  current.geometryStamp = geo[g::kGeometryStamp];
  current.ownStamp = geo[g::kOwnStamp];
  current.clock = clock_;
  current.sceneRetained = context.stamps.sceneRetainedGeneration();
  current.x = x;
  current.y = y;
  current.width = width;
  current.height = height;
  current.nodeWidth = geo[g::kWidth];
  current.nodeHeight = geo[g::kHeight];
  current.ancestorSubtree = ancestorSubtreeStamp(scene, slot);
  current.boundsGeneration = context.stamps.boundsOf(slot);

  const CacheRecord& cached = grow(cache_[list], slot);
  // A grown result is not reused: its padding depends on the node's origin, which is not among the
  // compared fields.
  if (cached.filled && !cached.result.grown && cached.identity == current.identity &&
      cached.geometryStamp == current.geometryStamp && cached.ownStamp == current.ownStamp &&
      cached.clock == current.clock && cached.sceneRetained == current.sceneRetained && cached.x == current.x &&
      cached.y == current.y && cached.width == current.width && cached.height == current.height &&
      cached.nodeWidth == current.nodeWidth && cached.nodeHeight == current.nodeHeight &&
      cached.ancestorSubtree == current.ancestorSubtree && cached.boundsGeneration == current.boundsGeneration)
    return cached.result;

  current.result = computePaintExtent(context, slot, stop, kind, x, y, width, height);
  // Computing recurses into children and may enlarge this list, so the slot is looked up again
  // instead of writing through the earlier reference.
  grow(cache_[list], slot) = current;
  return current.result;
}

NodeExtent PaintExtents::paintExtentToOut(const ExtentContext& context, std::int32_t slot, bool stop, std::int32_t kind,
                                          double x, double y, double width, double height) {
  const NodeExtent extent = paintExtent(context, slot, stop, kind, x, y, width, height);
  // Children are measured through paintExtent, so this block ends up with the edges of the
  // requested node. Validity and the grown mark are in the return value alone.
  extentOut_ = {extent.left, extent.top, extent.right, extent.bottom};
  return extent;
}

NodeExtent PaintExtents::computePaintExtent(const ExtentContext& context, std::int32_t slot, bool stop,
                                            std::int32_t kind, double x, double y, double width, double height) {
  const SceneArrays& scene = context.scene;
  // A copy, because measuring the children calls parameters again and may move or refill the
  // stored records.
  const ParameterRecord p = parameters(context, slot, kind, width, height);
  const auto& v = p.values;
  if (p.answer & answer::kPaintsNothing) return NodeExtent::canonicalEmpty(true);
  // Painting nothing is a valid empty answer, while an unknown one is invalid and makes the
  // parent's extent invalid too. Without stop, a position root reached as a child counts as
  // unknown; with stop the child loop skips it.
  if ((p.answer & answer::kUnknown) || (!stop && kind != 0 && (scene.node(slot).flags & tree_flag::kPositionRoot)))
    return NodeExtent::canonicalEmpty(false);

  NodeExtent r{true, x + v[0], y + v[1], x + v[2], y + v[3], false};
  if (v[13] != 0) {
    double o[4] = {v[8], v[9], v[10], v[11]};
    // The record's outsets replace all four of the script's values; they are not merged with them.
    if (context.sources.outsetRecordWithSpill(slot)) context.sources.damageOutsets(slot, width, height, o);
    const double e = v[14];
    if (e != 0) {
      r.grown = true;
      const double s = v[15];
      // With e = 20 and v[17] = 100 this is 20 / 80 = 0.25. A negative ratio becomes 0, and a
      // large one stops at 0.95.
      double q = e / (v[17] - e);
      if (!std::isnan(q)) q = std::clamp(q, 0.0, 0.95);
      double ox = 0, oy = 0;
      origin(scene, slot, true, ox, oy);
      const double nw = scene.geometryOf(slot)[g::kWidth], nh = scene.geometryOf(slot)[g::kHeight];
      const double blur = std::min(e * s / 2, 150.0) / s;
      // The ratio scales the distance to the farther edge of the node, measured across from v[16]
      // and down from 0.
      const double hx = q * (std::max(std::fabs(ox - v[16]), std::fabs(ox + nw - v[16])) + v[18]);
      const double hy = q * (std::max(std::fabs(oy), std::fabs(oy + nh)) + v[18]);
      // Rounds up to a whole step of 1 / s: for s = 2 and a reach of 10.3, 2 * 11.3 = 22.6 becomes
      // 23, so the pad is 11.5.
      const double padX = std::ceil(s * (std::max(blur, hx) + 1)) / s;
      const double padY = std::ceil(s * (std::max(blur, hy) + 1)) / s;
      o[0] = std::max(o[0], padX);
      o[2] = std::max(o[2], padX);
      o[1] = std::max(o[1], padY);
      o[3] = std::max(o[3], padY);
    }
    const double m = v[12];
    const double gl = x - o[0] - m, gt = y - o[1] - m, gr = x + width + o[2] + m, gb = y + height + o[3] + m;
    // With entry 19 set, the grown box is added to the rect from entries 0 to 3; otherwise it
    // replaces that rect.
    if (v[19] != 0) {
      unite(r, gl, gt, gr, gb);
    } else {
      r.left = gl;
      r.top = gt;
      r.right = gr;
      r.bottom = gb;
    }
  }

  double glass[4];
  // The glass rect is relative to the node, hence the shift by x and y.
  if (shadowedRect(context.glass, slot, glass, scene.node(slot).identity))
    unite(r, glass[0] + x, glass[1] + y, glass[2] + x, glass[3] + y);

  if (p.answer & answer::kChildren) {
    for (std::int32_t child = scene.node(slot).firstChild; child >= 0; child = scene.node(child).nextSibling) {
      if (stop && (scene.node(child).flags & tree_flag::kPositionRoot)) continue;
      // Read again for every child: the script may change the arrays from inside the imports.
      const double* geo = scene.geometryOf(slot);
      const double* c = scene.geometryOf(child);
      // The child is placed from the queried position, not the stored one: x = 20, a scroll of 50
      // and a child at 80 give 50.
      const NodeExtent extent = paintExtent(context, child, stop, 1, x - geo[g::kScrollX] + c[g::kX],
                                            y - geo[g::kScrollY] + c[g::kY], c[g::kWidth], c[g::kHeight]);
      if (!extent.valid) return NodeExtent::canonicalEmpty(false);
      unite(r, extent.left, extent.top, extent.right, extent.bottom);
      // Passing the mark upwards keeps an ancestor from reusing a result that contains a grown
      // child.
      r.grown = r.grown || extent.grown;
    }
  }

  // An inverted rect means nothing was painted. It returns before the outsets, which could
  // otherwise turn it into a real area.
  if (r.left > r.right) {
    if (p.answer & (answer::kExtraOutsets | answer::kThroughMatrix)) {
      const bool grown = r.grown;
      r = NodeExtent::canonicalEmpty(true);
      r.grown = grown;
    }
    return r;
  }
  // Applied after the children and before the matrix, so the outsets surround the whole union and
  // are transformed with it.
  if (p.answer & answer::kExtraOutsets) {
    r.left -= v[4];
    r.top -= v[5];
    r.right += v[6];
    r.bottom += v[7];
  }
  if ((p.answer & answer::kThroughMatrix) && (scene.node(slot).flags & tree_flag::kMatrixNative)) {
    // The matrix record maps the node's parent space; the rect is at (x, y) for the node at
    // its own position.
    const double* geo = scene.geometryOf(slot);
    // A node stored at x = 20 but queried at x = 50 has dx = 30: a left edge of 49 is mapped as
    // 19, and 30 is added back afterwards.
    const double dx = x - geo[g::kX], dy = y - geo[g::kY];
    r.left -= dx;
    r.right -= dx;
    r.top -= dy;
    r.bottom -= dy;
    if (!mapRect(matrixRecord(scene, slot), r.left, r.top, r.right, r.bottom)) {
      const bool grown = r.grown;
      r = NodeExtent::canonicalEmpty(false);
      r.grown = grown;
      return r;
    }
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
  }
  return r;
}

// Reuses a stored answer if the caller's clock, the geometry stamp, stop and the whole key agree;
// otherwise it computes the node anew, and children go through this same check.
NodeExtent PaintExtents::containedExtent(const ExtentContext& context, std::int32_t slot, bool stop, double clock) {
  const SceneArrays& scene = context.scene;
  const double* geo = scene.geometryOf(slot);
  const ContainmentRecord& record = grow(containment_, slot);
  const ExtentKey key = buildKey(context, slot, geo[g::kWidth], geo[g::kHeight], record.key);
  if (record.filled && record.clock == clock && record.geometryStamp == geo[g::kGeometryStamp] && record.stop == stop &&
      sameKey(record.key, key, 0, key.size()))
    return record.result;
  return computeContained(context, slot, stop, clock);
}

NodeExtent PaintExtents::computeContained(const ExtentContext& context, std::int32_t slot, bool stop, double clock) {
  const SceneArrays& scene = context.scene;
  // Brings the matrix up to date before the flags are read below, since refreshMatrix sets
  // kMatrixNative, which the parent's loop requires of this child.
  if (scene.node(slot).flags & tree_flag::kMatrixFollowsExtentKey) {
    const double* geo = scene.geometryOf(slot);
    const ExtentKey stored = grow(matrixKeys_, slot).key;
    const ExtentKey current = buildKey(context, slot, geo[g::kWidth], geo[g::kHeight], stored);
    if (!sameKey(stored, current, 0, current.size())) {
      if (matrixComputable(scene.node(slot).flags)) {
        refreshMatrix(context, slot);
      } else {
        context.imports.extentParameters(slot);
      }
      // The geometry is fetched again because the import may have changed the arrays; the key must
      // describe the state after the update.
      const double* after = scene.geometryOf(slot);
      grow(matrixKeys_, slot).key = buildKey(context, slot, after[g::kWidth], after[g::kHeight], current);
    }
  }

  const std::uint32_t flags = scene.node(slot).flags;
  // The result starts as the node's own box and is widened by its children. With kSkipContainment
  // the children are not looked at and the box itself is the answer.
  NodeExtent result{true, 0, 0, scene.geometryOf(slot)[g::kWidth], scene.geometryOf(slot)[g::kHeight], false};
  result.valid = !(flags & (tree_flag::kChildrenNotContainedA | tree_flag::kChildrenNotContainedB)) &&
                 !((flags & tree_flag::kStopNotContained) && stop);
  if (result.valid && !(flags & tree_flag::kSkipContainment)) {
    for (std::int32_t child = scene.node(slot).firstChild; child >= 0; child = scene.node(child).nextSibling) {
      const NodeExtent inner = containedExtent(context, child, stop, clock);
      if (!inner.valid) {
        // One unknown child settles the answer. Siblings after it are not visited, so they get no
        // new record or flag from this pass.
        result.valid = false;
        break;
      }
      const TreeRecord& c = scene.node(child);
      const double* cg = scene.geometryOf(child);
      if (c.flags & tree_flag::kContainmentThroughMatrix) {
        double l = cg[g::kX], t = cg[g::kY], r = cg[g::kX] + cg[g::kWidth], b = cg[g::kY] + cg[g::kHeight];
        // Just the child's own box is mapped through the matrix, so that box must hold all of the
        // child's content: no negative inner edge, and none beyond its width or height.
        const bool accepted = inner.left >= 0 && inner.top >= 0 && (c.flags & tree_flag::kMatrixNative) &&
                              cg[g::kWidth] >= inner.right && cg[g::kHeight] >= inner.bottom &&
                              mapRect(matrixRecord(scene, child), l, t, r, b);
        if (!accepted) {
          result.valid = false;
          break;
        }
        unite(result, l, t, r, b);
      } else {
        unite(result, inner.left + cg[g::kX], inner.top + cg[g::kY], inner.right + cg[g::kX], inner.bottom + cg[g::kY]);
      }
    }
  }

  // Geometry and record are looked up again, since the recursion may have moved them.
  double* geo = scene.geometryOf(slot);
  ContainmentRecord& record = grow(containment_, slot);
  record.filled = true;
  record.result = result;
  record.key = buildKey(context, slot, geo[g::kWidth], geo[g::kHeight], record.key);
  record.clock = clock;
  record.geometryStamp = geo[g::kGeometryStamp];
  record.stop = stop;
  geo[g::kCachedGeometryKey] = clock;
  // A valid result can still overflow: in a box 200 wide, a child at x = 150 with width 60 reaches
  // 210, so the flag is 0.
  geo[g::kContainedFlag] = result.valid && result.left >= 0 && result.top >= 0 && result.right <= geo[g::kWidth] &&
                                   result.bottom <= geo[g::kHeight]
                               ? 1
                               : 0;
  return result;
}

}  // namespace tarvo::render::scene

/*
 * Works out where a node lies and which rectangle it covers, reading tree records and per-node
 * blocks of doubles without changing them. Two routes lead to surface coordinates. The box route
 * sums the ancestors' offsets and then applies the node's own operations as one matrix; the damage
 * rectangle and the bounds block build on it. The root route instead carries four corners up
 * through each ancestor's zoom, scroll, projection and offset, and can then cut the result by
 * clipping ancestors. Both stop climbing at a position root, and both report empty or unbounded
 * through flags, so those must be checked before the edges are used.
 */
#include "scene/node_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/conversions.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
// Serves as the start value for the minimum and maximum searches and as the mark of an edge
// without limit.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Gives the anchor's distance from the box's near edge. With size 80, unit 1 returns the value
// itself, unit 2 with value 25 returns 20, and unit 3 returns the far edge, 80. Other units return
// the middle, 40; these last two ignore the value.
double resolveAnchor(double value, double unit, double size) {
  switch (toInt32(unit)) {
    case 1: return value;
    case 2: return size * value / 100;
    case 3: return size;
    default: return size / 2;
  }
}

// a = a x b, 3x3 row by row.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  // Matrices are stored by rows, so r = 1, c = 2 fills out[5] with a[3] * b[2] + a[4] * b[5] +
  // a[5] * b[8].
  Matrix3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  return out;
}

// The offsets sit at indexes 2 and 5, which matches points being applied as columns: x' = m[0] * x
// + m[1] * y + m[2].
Matrix3 translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }

bool isPositionRoot(const TreeRecord& record) { return (record.flags & tree_flag::kPositionRoot) != 0; }

// Where the node's position starts in surface coordinates: its x, y plus the ancestors'.
void position(const SceneArrays& scene, std::int32_t slot, double& x, double& y) {
  // The node's own translation is left out here, although the loop below adds that of the
  // ancestors; origin adds it on request.
  const double* geo = scene.geometryOf(slot);
  x = geo[g::kX];
  y = geo[g::kY];
  if (isPositionRoot(scene.node(slot))) return;
  for (std::int32_t at = scene.node(slot).parent; at >= 0; at = scene.node(at).parent) {
    const double* a = scene.geometryOf(at);
    // A root's translation still counts, but its scroll does not, and nothing above it is visited.
    if (isPositionRoot(scene.node(at))) {
      x += a[g::kX] + a[g::kTranslateX];
      y += a[g::kY] + a[g::kTranslateY];
      return;
    }
    // Scrolling moves content the opposite way: an ancestor at x 100 with scroll 30 and
    // translation 5 adds 75.
    x += (a[g::kX] - a[g::kScrollX]) + a[g::kTranslateX];
    y += (a[g::kY] - a[g::kScrollY]) + a[g::kTranslateY];
  }
}

}  // namespace

// Builds translate(p) * op0 * op1 * ... * translate(-p), where p is the pivot. Since each
// operation is multiplied on the right, the last one in the list acts on a point first, so the
// list's order matters.
Matrix3 localMatrix(const SceneArrays& scene, std::int32_t slot, bool snap, double x, double y, double width,
                    double height) {
  const double* geo = scene.geometryOf(slot);
  const double px = x + resolveAnchor(geo[g::kAnchorX], geo[g::kAnchorUnitX], width);
  const double py = y + resolveAnchor(geo[g::kAnchorY], geo[g::kAnchorUnitY], height);
  Matrix3 m = translation(px, py);
  const std::int32_t count = scene.node(slot).operationCount;
  for (std::int32_t i = 0; i < count; ++i) {
    // Each operation takes four doubles: the kind, two operands, and a fourth whose meaning
    // depends on the kind.
    const double* op = geo + g::kOperations + 4 * i;
    const double kind = op[0];
    // A kind outside the 32-bit range counts as a rotation.
    const bool inRange = kind >= -2147483648.0 && kind <= 2147483647.0;
    // The range test runs before the conversion and also fails for NaN; the resulting 0 then takes
    // the rotation branch below.
    const std::int32_t k = inRange ? toInt32(kind) : 0;
    if (k == 1) {
      // Bit 0 makes the x operand a percentage of the width, bit 1 the y operand one of the
      // height. With width 200 and op[1] = 50, a set bit 0 moves by 100, a clear one by 50.
      const std::int32_t percent = toInt32(op[3]);
      const double tx = (percent & 1) ? width * op[1] / 100 : op[1];
      const double ty = (percent & 2) ? height * op[2] / 100 : op[2];
      m = multiply(m, translation(tx, ty));
    } else if (k == 2) {
      m = multiply(m, Matrix3{op[1], 0, 0, 0, op[2], 0, 0, 0, 1});
    } else {
      double c = std::cos(op[1]), s = std::sin(op[1]);
      // For a rotation the fourth value is a tolerance. The cosine of a quarter turn comes out
      // near 6e-17; a tolerance of 1e-9 makes it exactly 0, so the turned box keeps straight
      // edges.
      if (snap && op[3] > std::fabs(c)) c = 0;
      if (snap && op[3] > std::fabs(s)) s = 0;
      m = multiply(m, Matrix3{c, -s, 0, s, c, 0, 0, 0, 1});
    }
  }
  m = multiply(m, translation(-px, -py));
  // Writes the affine bottom row exactly, because an infinite operand can leave NaN there through
  // 0 * infinity.
  m[6] = 0;
  m[7] = 0;
  m[8] = 1;
  return m;
}

void origin(const SceneArrays& scene, std::int32_t slot, bool withTranslation, double& x, double& y) {
  position(scene, slot, x, y);
  if (withTranslation) {
    const double* geo = scene.geometryOf(slot);
    x += geo[g::kTranslateX];
    y += geo[g::kTranslateY];
  }
}

// The order of the tests decides the answer: a node with no usable size, rectangle or position is
// empty even if it is flagged as painting outside its box.
NodeRect boxRect(const SceneArrays& scene, std::int32_t slot, double left, double top, double right, double bottom) {
  const double* geo = scene.geometryOf(slot);
  const double width = geo[g::kWidth], height = geo[g::kHeight];
  // Written as !(width > 0) so that NaN is rejected along with zero and negative sizes.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return NodeRect::emptyRect();
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
    return NodeRect::emptyRect();
  // A rect that covers nothing adds nothing.
  if (!(left < right && top < bottom)) return NodeRect::emptyRect();
  double px = 0, py = 0;
  position(scene, slot, px, py);
  if (!std::isfinite(px) || !std::isfinite(py)) return NodeRect::emptyRect();
  if (scene.node(slot).flags & tree_flag::kPaintsOutside) return NodeRect::unboundedRect();
  if (scene.node(slot).operationCount <= 0) return NodeRect::of(px + left, py + top, px + right, py + bottom);
  const Matrix3 m = localMatrix(scene, slot, true, px, py, width, height);
  // The result is the upright box around the four mapped corners. A 100 by 50 box turned a quarter
  // about its centre yields one 50 wide and 100 high.
  double l = kInfinity, t = kInfinity, r = -kInfinity, b = -kInfinity;
  for (const auto& [cx, cy] : {std::pair{left, top}, {right, top}, {right, bottom}, {left, bottom}}) {
    const double x = px + cx, y = py + cy;
    const double mx = m[0] * x + m[1] * y + m[2], my = m[3] * x + m[4] * y + m[5];
    // A corner that is not finite makes the result empty here, whereas rectToRoot answers
    // unbounded.
    if (!std::isfinite(mx) || !std::isfinite(my)) return NodeRect::emptyRect();
    l = std::min(l, mx);
    t = std::min(t, my);
    r = std::max(r, mx);
    b = std::max(b, my);
  }
  return NodeRect::of(l, t, r, b);
}

NodeRect damageRect(const SceneArrays& scene, std::int32_t slot) {
  const double* geo = scene.geometryOf(slot);
  return boxRect(scene, slot, 0, 0, geo[g::kWidth], geo[g::kHeight]);
}

// Moves the corners outwards one node at a time, starting in the slot's own coordinates. A
// negative slot means the rectangle is already in root coordinates and it is returned as given.
NodeRect rectToRoot(const SceneArrays& scene, std::int32_t slot, bool clip, double left, double top, double right,
                    double bottom) {
  if (!(left < right && top < bottom)) return NodeRect::emptyRect();
  NodeRect out = NodeRect::of(left, top, right, bottom);
  if (slot >= 0) {
    std::array<std::pair<double, double>, 4> corners{{{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
    for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) {
      const TreeRecord& record = scene.node(at);
      const double* geo = scene.geometryOf(at);
      if (record.flags & tree_flag::kPaintsOutside) return NodeRect::unboundedRect();
      // Zoom and scroll act on a node's contents, so the starting node's own values are skipped.
      // In an ancestor with zoom 2 and scroll 10, x = 30 becomes 50.
      if (at != slot) {
        const double zoom = geo[g::kContentZoom] > 0 ? geo[g::kContentZoom] : 1;
        for (auto& [x, y] : corners) {
          x = x * zoom - geo[g::kScrollX];
          y = y * zoom - geo[g::kScrollY];
        }
      }
      // The projection works in the node's own coordinates, so it has to run before the node's
      // offset is added.
      if (record.flags & tree_flag::kProjective) {
        const double* m = geo + g::kMatrix;
        for (auto& [x, y] : corners) {
          const double w = m[6] * x + m[7] * y + m[8];
          // Dividing by a zero or negative w would throw the corner to infinity or mirror it, so
          // no finite box could be relied on.
          if (!(w > 0) || !std::isfinite(w)) return NodeRect::unboundedRect();
          const double nx = (m[0] * x + m[1] * y + m[2]) / w;
          const double ny = (m[3] * x + m[4] * y + m[5]) / w;
          x = nx;
          y = ny;
        }
      }
      const bool alternative = (record.flags & tree_flag::kAlternativeFrame) != 0;
      const double fx = alternative ? geo[g::kAltX] : geo[g::kX];
      const double fy = alternative ? geo[g::kAltY] : geo[g::kY];
      for (auto& [x, y] : corners) {
        x += fx;
        y += fy;
      }
      if (isPositionRoot(record)) break;
    }
    double l = kInfinity, t = kInfinity, r = -kInfinity, b = -kInfinity;
    for (const auto& [x, y] : corners) {
      if (!std::isfinite(x) || !std::isfinite(y)) return NodeRect::unboundedRect();
      l = std::min(l, x);
      t = std::min(t, y);
      r = std::max(r, x);
      b = std::max(b, y);
    }
    out = NodeRect::of(l, t, r, b);
  }
  if (clip && slot >= 0 && !isPositionRoot(scene.node(slot))) {
    for (std::int32_t at = scene.node(slot).parent; at >= 0; at = scene.node(at).parent) {
      const TreeRecord& record = scene.node(at);
      if (record.flags & tree_flag::kClipsChildren) {
        const double* geo = scene.geometryOf(at);
        const bool alternative = (record.flags & tree_flag::kAlternativeFrame) != 0;
        // Passes clip as false, so the ancestor's box is mapped without starting another clip
        // search and the recursion stays one level deep.
        const NodeRect box = rectToRoot(scene, at, false, 0, 0, alternative ? geo[g::kAltWidth] : geo[g::kWidth],
                                        alternative ? geo[g::kAltHeight] : geo[g::kHeight]);
        if (box.empty) return NodeRect::emptyRect();
        if (!box.unbounded && !out.unbounded) {
          out = NodeRect::of(std::max(out.left, box.left), std::max(out.top, box.top), std::min(out.right, box.right),
                             std::min(out.bottom, box.bottom));
          if (!(out.left < out.right && out.top < out.bottom)) return NodeRect::emptyRect();
        } else if (!box.unbounded && out.unbounded) {
          out = box;
        }
      }
      if (isPositionRoot(record)) break;
    }
  }
  return out;
}

// Tells whether a resize leaves the answer to "are the four fitted radii equal?" as it was. An
// unclassified node gives false, and kinds other than 3, 5 and 9 do not depend on the size.
bool resizeKeepsClassification(const SceneArrays& scene, std::int32_t slot, double newWidth, double newHeight,
                               double oldWidth, double oldHeight) {
  const TreeRecord& record = scene.node(slot);
  if (!(record.paintFlags & paint_flag::kRadiusClassified)) return false;
  if (record.kind != 3 && record.kind != 5 && record.kind != 9) return true;
  const double* r = scene.geometryOf(slot) + g::kRadii;
  // Equal radii shrink by the same factor at each corner, so they stay equal at any size.
  if (r[0] == r[1] && r[1] == r[2] && r[2] == r[3]) return true;
  // Each radius shrinks by the tighter of its two sides. Radii 10, 10, 30, 30 on a 10 by 40 box
  // get factors 10/20 and 10/60 and all become 5, so they are uniform; at 100 by 40 they stay 10
  // and 30, so they are not.
  const auto uniform = [r](double w, double h) {
    const auto factor = [](double side, double sum) { return sum > 0 ? std::min(1.0, side / sum) : 0.0; };
    const double topF = factor(w, r[0] + r[1]), rightF = factor(h, r[1] + r[2]);
    const double bottomF = factor(w, r[2] + r[3]), leftF = factor(h, r[0] + r[3]);
    const double c0 = r[0] * std::min(topF, leftF), c1 = r[1] * std::min(topF, rightF);
    const double c2 = r[2] * std::min(bottomF, rightF), c3 = r[3] * std::min(bottomF, leftF);
    return c0 == c1 && c1 == c2 && c2 == c3;
  };
  return uniform(newWidth, newHeight) == uniform(oldWidth, oldHeight);
}

void sceneBounds(const SceneArrays& scene, std::int32_t slot, bool extra, double left, double top, double right,
                 double bottom, double out[5]) {
  const NodeRect b = damageRect(scene, slot);
  const auto write = [out](double cls, const NodeRect& rect) {
    out[0] = cls;
    out[1] = rect.left;
    out[2] = rect.top;
    out[3] = rect.right;
    out[4] = rect.bottom;
  };
  // The extra rectangle is considered only when the node's own box is bounded; an empty box stays
  // class 0 whatever the extra covers. Classes 0 and 2 written here carry zero edges, so out[0]
  // has to be read first.
  if (!extra || b.unbounded || b.empty) {
    write(b.empty ? 0 : b.unbounded ? 2 : 1, b);
    return;
  }
  const NodeRect e = boxRect(scene, slot, left, top, right, bottom);
  if (e.empty) {
    write(1, b);
    return;
  }
  NodeRect rect;
  // A box can lose its area without being marked empty, for example under a scale of 0; the extra
  // rectangle then stands alone.
  if (b.right <= b.left || b.bottom <= b.top) {
    rect = e;
  } else if (b.left == -kInfinity && b.top == -kInfinity) {
    write(2, b);
    return;
  } else if (e.unbounded || (e.left == -kInfinity && e.top == -kInfinity)) {
    rect = NodeRect::of(-kInfinity, -kInfinity, kInfinity, kInfinity);
  } else {
    rect = NodeRect::of(std::min(b.left, e.left), std::min(b.top, e.top), std::max(b.right, e.right),
                        std::max(b.bottom, e.bottom));
  }
  write(rect.left == -kInfinity && rect.top == -kInfinity ? 2 : 1, rect);
}

}  // namespace tarvo::render::scene

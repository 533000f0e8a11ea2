/*
 * Answers questions about a node while a scene is painted: whether a recorded picture, text or
 * host content still fits it, whether its box is opaque and covers the device clip, and where a
 * rectangle lands under a projective matrix. The reuse checks compare stored values with the
 * present ones by exact equality, not within a tolerance. Matrices are row-major 3 by 3 arrays,
 * multiplied in double and narrowed to float afterwards. The scene is only read; textValid alone
 * writes to its record, to refresh a stamp.
 */
#include "scene/walk/paint_queries.h"

#include <cmath>

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::uint32_t kPositionRoot = 0x1;
constexpr std::uint32_t kProjective = 0x10;
constexpr std::uint32_t kAlternativeFrame = 0x20;
constexpr std::uint32_t kProjectionSource = 0x40000000;
// The position root and projection source bits together.
constexpr std::uint32_t kCoverBlockingTreeFlags = 0x40000001;
// Includes the plain fill bit, so comparing the masked flags with kPlainFill demands that bit and
// forbids the others: 0x3 passes, 0x401 does not.
constexpr std::uint32_t kCoverPaintMask = 0x23060C01;
constexpr std::uint32_t kPlainFill = 0x1;

// Min and max in which -0 orders below +0 (the mapped values are finite by then).
double lower(double a, double b) { return a < b || (a == b && std::signbit(a)) ? a : b; }
double upper(double a, double b) { return a > b || (a == b && !std::signbit(a)) ? a : b; }

// The validity checks compare this size exactly with the recorded one, so switching the
// alternative frame on or off rejects a leaf unless both sizes agree.
void nodeSize(const SceneArrays& scene, std::int32_t slot, double& width, double& height) {
  const double* geo = scene.geometryOf(slot);
  const bool alternative = (scene.node(slot).flags & kAlternativeFrame) != 0;
  width = geo[alternative ? g::kAltWidth : g::kWidth];
  height = geo[alternative ? g::kAltHeight : g::kHeight];
}

// fmax skips a NaN when the other stamp is a number.
double contentStamp(const double* geo) { return std::fmax(geo[g::kContentStampA], geo[g::kContentStampB]); }

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

}  // namespace

// Multiplies canvas by node, so a point goes through the node's matrix first and the canvas's
// second. Without a node matrix the canvas's own is returned.
WalkMatrix canvasNodeMatrix(const gfx::Canvas& canvas, const WalkMatrix* node) {
  const gfx::Matrix total = canvas.getTotalMatrix();
  WalkMatrix c;
  for (int i = 0; i < 9; ++i) c[static_cast<std::size_t>(i)] = total[i];
  if (node == nullptr) return c;
  const WalkMatrix& n = *node;
  WalkMatrix out;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += c[static_cast<std::size_t>(row * 3 + k)] * n[static_cast<std::size_t>(k * 3 + col)];
      out[static_cast<std::size_t>(row * 3 + col)] = sum;
    }
  }
  return out;
}

// Moves the pivot to the origin, applies the node's matrix and moves back, multiplied out by hand.
// A scale of 2 about px = 10 gives out[0] = 2 and out[2] = 10 - 20 = -10, so x = 10 stays at 10.
WalkMatrix transformAbout(const double* geometryRecord, double px, double py) {
  const double* m = geometryRecord + g::kMatrix;
  WalkMatrix out;
  out[0] = m[0] + px * m[6];
  out[1] = m[1] + px * m[7];
  out[2] = (m[2] + px * m[8]) - px * out[0] - py * out[1];
  out[3] = m[3] + py * m[6];
  out[4] = m[4] + py * m[7];
  out[5] = (m[5] + py * m[8]) - px * out[3] - py * out[4];
  out[6] = m[6];
  out[7] = m[7];
  out[8] = m[8] - px * m[6] - py * m[7];
  return out;
}

// Writes x, y, width and height of the mapped corners' bounding box. On false, out is left
// untouched.
bool rectMapProjective(const WalkMatrix& m, double out[4], double x, double y, double width, double height) {
  const double xs[4] = {x, x + width, x, x + width};
  const double ys[4] = {y, y, y + height, y + height};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double w = m[6] * xs[i] + m[7] * ys[i] + m[8];
    // A corner with w at or below zero has no usable image after the division, and a tiny w would
    // blow it up. NaN passes the comparison, hence the separate finiteness test.
    if (!std::isfinite(w) || w <= 0.00000001) return false;
    const double mx = (m[0] * xs[i] + m[1] * ys[i] + m[2]) / w;
    const double my = (m[3] * xs[i] + m[4] * ys[i] + m[5]) / w;
    if (!std::isfinite(mx) || !std::isfinite(my)) return false;
    if (i == 0) {
      minX = maxX = mx;
      minY = maxY = my;
    } else {
      minX = lower(minX, mx);
      minY = lower(minY, my);
      maxX = upper(maxX, mx);
      maxY = upper(maxY, my);
    }
  }
  out[0] = minX;
  out[1] = minY;
  out[2] = maxX - minX;
  out[3] = maxY - minY;
  return true;
}

gfx::Matrix toGfx(const WalkMatrix& m) {
  return gfx::Matrix::makeAll(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]),
                              static_cast<float>(m[3]), static_cast<float>(m[4]), static_cast<float>(m[5]),
                              static_cast<float>(m[6]), static_cast<float>(m[7]), static_cast<float>(m[8]));
}

bool pictureValid(std::int32_t walkFlags, const SceneArrays& scene, std::int32_t slot, const PictureLeafRecord* record,
                  double contentTime) {
  if (record == nullptr || !record->valid) return false;
  double width = 0, height = 0;
  nodeSize(scene, slot, width, height);
  if (record->width != width || record->height != height) return false;
  // A negative recorded time marks a static picture, which fits any content time and is not
  // affected by kContentTimeIgnored.
  if (record->contentTime < 0) return true;
  return record->contentTime == contentTime && (walkFlags & walk_flag::kContentTimeIgnored) == 0;
}

bool textValid(std::int32_t walkFlags, double deviceScale, double contentTime, const SceneArrays& scene,
               std::int32_t slot, TextLeafRecord* record) {
  if ((walkFlags & walk_flag::kContentTimeIgnored) != 0) return false;
  if (record == nullptr || !record->valid) return false;
  double width = 0, height = 0;
  nodeSize(scene, slot, width, height);
  if (record->width != width || record->height != height) return false;
  if (record->deviceScale != deviceScale || record->contentTime != contentTime) return false;
  if (record->rootSlot >= 0) {
    const double rootStamp = scene.geometryOf(record->rootSlot)[g::kGeometryStamp];
    // An unchanged root stamp skips the ancestor walk. A changed one does not reject the text yet;
    // the position is summed again to see whether it really moved.
    if (rootStamp != record->rootPositionStamp) {
      // Computed as the leaf's setter computed it: x and y summed up to the top ancestor,
      // `transformed` looked for only up to and including the first position root.
      double sumX = 0, sumY = 0;
      bool transformed = false, pastRoot = false;
      for (std::int32_t at = slot; at >= 0; at = scene.node(at).parent) {
        const double* geo = scene.geometryOf(at);
        sumX += geo[g::kX];
        sumY += geo[g::kY];
        if (pastRoot) continue;
        const std::uint32_t flags = scene.node(at).flags;
        if (geo[g::kContentZoom] != 0) transformed = true;
        if ((flags & kProjective) != 0) {
          // Only the scale and skew entries are compared with the identity, so a translation alone
          // does not count as transformed.
          const double* m = geo + g::kMatrix;
          if (m[0] != 1 || m[1] != 0 || m[3] != 0 || m[4] != 1) transformed = true;
        }
        // Set after the checks above, so the first position root itself is still examined; the
        // sums go on past it.
        if ((flags & kPositionRoot) != 0) pastRoot = true;
      }
      if (sumX != record->sumX || sumY != record->sumY || transformed != record->transformed) return false;
      // The root was touched but the text still stands where it was made.
      record->rootPositionStamp = rootStamp;
    }
  }
  return true;
}

const HostContentRecord* hostContentValid(std::int32_t walkFlags, double appearance, double contentTime,
                                          double deviceScale, const SceneArrays& scene, std::int32_t slot,
                                          const HostContentRecord* host) {
  if ((walkFlags & walk_flag::kForced) != 0 || host == nullptr) return nullptr;
  if (!host->stamped || host->compositing) return nullptr;
  const double* geo = scene.geometryOf(slot);
  // The order must match the host's stamp array. An unscrolled node yields -0 here, which still
  // equals a stored 0.
  const double expected[5] = {appearance, contentTime, deviceScale, -finiteOrZero(geo[g::kScrollX]),
                              -finiteOrZero(geo[g::kScrollY])};
  for (int i = 0; i < 5; ++i) {
    if (host->stamp[static_cast<std::size_t>(i)] != expected[i]) return nullptr;
  }
  for (const HostContentRecord::Entry& entry : host->entries) {
    if (entry.kind != 1 && entry.slot < 0) return nullptr;
  }
  return host;
}

bool opaqueBox(const SceneArrays& scene, std::int32_t slot, double extentClock, double walkAlpha, double inheritedStamp,
               const OpaqueExtras& extras) {
  if (walkAlpha != 1.0) return false;
  const TreeRecord& node = scene.node(slot);
  if (node.kind != 3 && node.kind != 5) return false;
  const double* geo = scene.geometryOf(slot);
  const double content = contentStamp(geo);
  // Written as a negated conjunction so that a NaN stamp also answers false.
  if (!(content >= extentClock && content >= geo[g::kSubtreeStamp] && content >= inheritedStamp)) return false;
  if ((node.flags & kCoverBlockingTreeFlags) != 0) return false;
  if ((node.paintFlags & kCoverPaintMask) != kPlainFill) return false;
  if (scene.paintOf(slot)[3] != 1.0f) return false;
  if (geo[g::kOpacity] != 1) return false;
  if (extras.hasFilterOperations || extras.hasInk) return false;
  // A rounded corner would leave part of the box unpainted.
  for (int i = 0; i < 4; ++i) {
    if (geo[g::kRadii + i] != 0) return false;
  }
  return true;
}

bool rectCoversDeviceClip(const gfx::Canvas& canvas, const SceneArrays& scene, std::int32_t slot, double x, double y,
                          double width, double height) {
  if (!(width > 0 && height > 0)) return false;
  WalkMatrix m;
  if ((scene.node(slot).flags & kProjective) != 0) {
    // The pivot is the top left corner of the rectangle passed in.
    const WalkMatrix about = transformAbout(scene.geometryOf(slot), x, y);
    m = canvasNodeMatrix(canvas, &about);
  } else {
    m = canvasNodeMatrix(canvas, nullptr);
  }
  // Rotation, skew and mirroring are refused. With both scales positive, x maps to the left edge
  // and x + width to the right, so two corners describe the whole box.
  if (!toGfx(m).isScaleTranslate() || !(m[0] > 0) || !(m[4] > 0)) return false;
  const gfx::IRect clip = canvas.getDeviceClipBounds();
  if (clip.isEmpty()) return false;
  const float left = static_cast<float>(m[0] * x + m[2]);
  const float top = static_cast<float>(m[4] * y + m[5]);
  const float right = static_cast<float>(m[0] * (x + width) + m[2]);
  const float bottom = static_cast<float>(m[4] * (y + height) + m[5]);
  // Rounding to float can collapse a thin box to nothing; NaN edges fail here as well.
  if (!(left < right && top < bottom)) return false;
  // Touching edges count as covered. At scale 2 and offset -10, x = 0 with width 100 spans -10 to
  // 190, which covers a clip from 0 to 190 but not one to 191.
  return left <= static_cast<float>(clip.left) && top <= static_cast<float>(clip.top) &&
         right >= static_cast<float>(clip.right) && bottom >= static_cast<float>(clip.bottom);
}

// The node itself counts as part of its subtree. An explicit stack replaces recursion, so a deep
// tree does not use up the call stack.
bool subtreeHasProjectionSource(const SceneArrays& scene, std::int32_t slot) {
  if (slot < 0) return false;
  std::vector<std::int32_t> pending{slot};
  while (!pending.empty()) {
    const std::int32_t at = pending.back();
    pending.pop_back();
    if ((scene.node(at).flags & kProjectionSource) != 0) return true;
    // Siblings after children, so the search stays depth first.
    std::vector<std::int32_t> children;
    for (std::int32_t child = scene.node(at).firstChild; child >= 0; child = scene.node(child).nextSibling) {
      children.push_back(child);
    }
    // Pushed in reverse so that the first child is popped next: children 1, 3, 4 go on as 4, 3, 1.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return false;
}

}  // namespace tarvo::render::scene

/*
 * Turns a gradient leaf into pixels by one of two routes. The shader route resolves the leaf's
 * parameters against the node rectangle into points, a centre or radii, keeps the resulting shader
 * on the leaf and hands it to the box fill. The banded route clips the canvas to the box and draws
 * a row of solid rectangles, sampling the stops once per band. Both read the same stop lists, but
 * the banded route ignores the leaf's kind and geometry and uses its band orientation and range
 * instead.
 */
#include "scene/paint/node_gradients.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "layout/box/box_calls.h"

namespace tarvo::render::scene {
namespace {

namespace gv = gradient_value;

// Scales y while leaving the line y = cy in place. With cy 50 and factor 0.5 the offset is 25, so
// y 50 stays at 50 and y 150 moves to 100.
gfx::Matrix scaleYAbout(float cx, float cy, float factor) {
  return gfx::Matrix::makeAll(1, 0, 0, 0, factor, cy - factor * cy, 0, 0, 1);
}

struct Radii {
  double rx = 0, ry = 0;
};

// Takes the centre relative to the box's top left corner, not in canvas coordinates, since the
// distances are measured against width and height alone.
Radii radialRadii(const GradientLeaf& leaf, double cx, double cy, double width, double height) {
  const auto& p = leaf.parameters;
  const std::int32_t shape = static_cast<std::int32_t>(p[gv::kShape]);
  if (shape == 0) {
    return {p[gv::kRadiusX] * (p[gv::kRadiusXRelative] != 0 ? width : 1),
            p[gv::kRadiusY] * (p[gv::kRadiusYRelative] != 0 ? height : 1)};
  }
  // Distances from the centre (in box units) to the sides and the corners.
  const double left = std::fabs(cx), right = std::fabs(width - cx);
  const double top = std::fabs(cy), bottom = std::fabs(height - cy);
  const double nearX = std::min(left, right), farX = std::max(left, right);
  const double nearY = std::min(top, bottom), farY = std::max(top, bottom);
  const double corners[4] = {std::hypot(left, top), std::hypot(right, top), std::hypot(right, bottom),
                             std::hypot(left, bottom)};
  const double nearCorner = *std::min_element(corners, corners + 4);
  const double farCorner = *std::max_element(corners, corners + 4);
  if (p[gv::kEllipse] != 0) {
    if (shape == 1) return {nearX, nearY};
    if (shape == 3) return {farX, farY};
    const bool closest = shape == 2;
    const double sideX = closest ? nearX : farX, sideY = closest ? nearY : farY;
    // A zero vertical side would make the division infinite or NaN; ratio 1 gives equal radii
    // instead.
    const double ratio = sideY == 0 ? 1 : sideX / sideY;
    const double ry = (closest ? nearCorner : farCorner) / std::sqrt(ratio * ratio + 1);
    return {ratio * ry, ry};
  }
  // In a 100 by 60 box with the centre at (30, 20), the closest side gives 20, the farthest side
  // 70, the closest corner about 36 and the farthest corner about 81.
  double r = farCorner;
  if (shape == 3) r = std::max(farX, farY);
  else if (shape == 2) r = nearCorner;
  else if (shape == 1) r = std::min(nearX, nearY);
  return {r, r};
}

}  // namespace

// Expects as many positions as colours, in ascending order: only the colours are tested for being
// empty before the positions are read.
gfx::Color4f gradientColorAt(const GradientLeaf& leaf, double t) {
  const auto& colors = leaf.stopColors;
  const auto& positions = leaf.stopPositions;
  if (colors.empty()) return {0, 0, 0, 0};
  const auto color = [&](std::size_t k) {
    return gfx::Color4f{colors[k][0], colors[k][1], colors[k][2], colors[k][3]};
  };
  // Written as a negated comparison so that a NaN t takes the first colour.
  if (!(t > positions.front())) return color(0);
  if (t >= positions.back()) return color(colors.size() - 1);
  // Stops at the segment whose end is not below t, and the bound keeps k + 1 a valid index. With
  // stops at 0, 0.5 and 1, t 0.75 ends at k 1 and f becomes 0.5.
  std::size_t k = 0;
  while (k + 2 < positions.size() && t > positions[k + 1]) ++k;
  const double span = positions[k + 1] - positions[k];
  const float f = span > 0 ? static_cast<float>((t - positions[k]) / span) : 0.0f;
  const auto& a = colors[k];
  const auto& b = colors[k + 1];
  return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, a[3] + (b[3] - a[3]) * f};
}

gfx::Ref<gfx::Shader> gradientShader(const GradientLeaf& leaf, const NodePaintRect& r) {
  std::vector<gfx::Color4f> colors;
  std::vector<float> positions;
  // Stops at the shorter list, so colours and positions reach the shader in equal number.
  for (std::size_t k = 0; k < leaf.stopColors.size() && k < leaf.stopPositions.size(); ++k) {
    const auto& c = leaf.stopColors[k];
    colors.push_back({c[0], c[1], c[2], c[3]});
    positions.push_back(static_cast<float>(leaf.stopPositions[k]));
  }
  const gfx::TileMode tile = leaf.tile ? gfx::TileMode::kRepeat : gfx::TileMode::kClamp;
  const auto& p = leaf.parameters;
  const double x = r.x, y = r.y, w = r.width, h = r.height;
  switch (leaf.kind) {
    case 1: {
      double x0, y0, x1, y1;
      const std::int32_t mode = static_cast<std::int32_t>(p[gv::kLinearMode]);
      const double a = p[gv::kLinearA], b = p[gv::kLinearA + 1], c = p[gv::kLinearA + 2], d = p[gv::kLinearA + 3];
      if (mode == 0) {
        x0 = x + w * a;
        y0 = y + h * b;
        x1 = x + w * c;
        y1 = y + h * d;
      } else {
        double dx = a, dy = b;
        const double cx = x + w * c, cy = y + h * d;
        double half = 0;
        bool centred = false;
        if (mode == 2) {
          // Weighting each component by the opposite side tilts the gradient with the box. In a
          // 200 by 100 box, direction (1, 1) becomes about (0.45, 0.89), which puts the lines of
          // equal colour parallel to a diagonal.
          const double len = std::hypot(h * dx, w * dy);
          // A zero length cannot be normalised, so both ends collapse onto the middle of the box.
          if (len == 0) {
            centred = true;
          } else {
            const double ndx = h * dx / len, ndy = w * dy / len;
            dx = ndx;
            dy = ndy;
          }
        }
        if (centred) {
          const double mx = x + w / 2, my = y + h / 2;
          x0 = x1 = mx;
          y0 = y1 = my;
        } else {
          // For a unit direction this is half the box's extent along it, so a line centred in the
          // box reaches the outermost corners: direction (1, 0) in a box 200 wide gives 100 to
          // each side.
          half = (std::fabs(w * dx) + std::fabs(h * dy)) / 2;
          x0 = cx - dx * half;
          y0 = cy - dy * half;
          x1 = cx + dx * half;
          y1 = cy + dy * half;
        }
      }
      return gfx::GradientShader::makeLinear({static_cast<float>(x0), static_cast<float>(y0)},
                                             {static_cast<float>(x1), static_cast<float>(y1)}, std::move(colors),
                                             std::move(positions), tile);
    }
    case 2:
    case 3: {
      // A centre value is a fraction of the box when its flag is set, else a plain length. The
      // local form is kept because the radii need it, while the shader needs the rectangle's
      // origin added.
      const double localX = p[gv::kCenterX] * (p[gv::kCenterXRelative] != 0 ? w : 1);
      const double localY = p[gv::kCenterY] * (p[gv::kCenterYRelative] != 0 ? h : 1);
      const float cx = static_cast<float>(x + localX), cy = static_cast<float>(y + localY);
      if (leaf.kind == 3) {
        if (p[gv::kEllipse] != 0) {
          // Squeezes the circular sweep to the box's proportions around its own centre.
          const gfx::Matrix local = scaleYAbout(cx, cy, static_cast<float>(h / w));
          return gfx::GradientShader::makeSweep({cx, cy}, 0, 360, std::move(colors), std::move(positions), tile,
                                                &local);
        }
        return gfx::GradientShader::makeSweep({cx, cy}, 0, 360, std::move(colors), std::move(positions), tile);
      }
      const Radii radii = radialRadii(leaf, localX, localY, w, h);
      // The negated test also turns away negative and NaN radii, and guards the division by rx
      // below.
      if (!(radii.rx > 0 && radii.ry > 0)) return nullptr;
      if (p[gv::kEllipse] != 0 && radii.rx != radii.ry) {
        // The shader has a single radius, so an ellipse is a circle of radius rx scaled
        // vertically: radii 80 and 40 give factor 0.5.
        const gfx::Matrix local = scaleYAbout(cx, cy, static_cast<float>(radii.ry / radii.rx));
        return gfx::GradientShader::makeRadial({cx, cy}, static_cast<float>(radii.rx), std::move(colors),
                                               std::move(positions), tile, &local);
      }
      return gfx::GradientShader::makeRadial({cx, cy}, static_cast<float>(radii.rx), std::move(colors),
                                             std::move(positions), tile);
    }
    default: return nullptr;
  }
}

// Aims at two bands per unit of length within fixed limits: extent 10 gives 48, 100 gives 200 and
// 500 gives 256. Zero, negative and NaN extents give 0.
std::int32_t gradientBandCount(double extent) {
  const double n = std::ceil(2 * extent);
  if (!(n > 0)) return 0;
  return static_cast<std::int32_t>(std::clamp(n, 48.0, 256.0));
}

void paintGradient(GradientLeaf& leaf, const GradientBox& node, box::WalkFillState& walk, box::BoxServices& services) {
  gfx::Canvas& canvas = *walk.canvas;
  const NodePaintRect& r = node.rect;
  if ((walk.walkFlags & kWalkGradientShaders) != 0 || leaf.bandOrientation == 0) {
    // The rectangle is the whole cache key, so a change to the leaf's stops, parameters or tiling
    // shows only once cacheValid is cleared.
    if (!leaf.cacheValid || leaf.cachedX != r.x || leaf.cachedY != r.y || leaf.cachedWidth != r.width ||
        leaf.cachedHeight != r.height) {
      leaf.cachedShader = gradientShader(leaf, r);
      // Set for a null shader as well, so a gradient that draws nothing is not rebuilt on each
      // paint.
      leaf.cacheValid = true;
      leaf.cachedX = r.x;
      leaf.cachedY = r.y;
      leaf.cachedWidth = r.width;
      leaf.cachedHeight = r.height;
    }
    if (!leaf.cachedShader) return;
    box::BoxFill fill;
    fill.color = {0, 0, 0, 1};
    fill.shader = leaf.cachedShader;
    fill.x = r.x;
    fill.y = r.y;
    fill.width = r.width;
    fill.height = r.height;
    fill.radii = node.radii;
    fill.smoothing = node.smoothing;
    fill.blendMode = -1;
    box::paintLeafFill(walk, fill, services);
    return;
  }
  const bool alongHeight = leaf.bandOrientation == 1;
  const std::int32_t n = gradientBandCount(alongHeight ? r.height : r.width);
  if (n <= 0) return;
  gfx::Paint paint;
  // Neighbouring bands share edges; antialiasing would blend partly covered pixels there and leave
  // visible seams.
  paint.setAntiAlias(false);
  const int saveCount = canvas.save();
  // The bands are plain rectangles, so the rounded corners come from this clip, which the final
  // restore removes.
  box::callBoxClip(&canvas, r.x, r.y, r.width, r.height, node.radii.tl, node.radii.tr, node.radii.br, node.radii.bl,
                   node.smoothing);
  const double extent = alongHeight ? r.height : r.width;
  // The minimum matters for extents under 0.1875, where 48 bands would each be thinner than 1/256;
  // such bands overlap.
  const double thickness = std::max(extent / n, 1.0 / 256);
  const double span = leaf.bandEnd - leaf.bandStart;
  for (std::int32_t i = 0; i < n; ++i) {
    const double middle = (static_cast<double>(i) / n + static_cast<double>(i + 1) / n) / 2;
    // Maps the band's middle from the leaf's range onto the stops. A range from 1 to 0 reverses
    // the gradient: middle 0.25 gives t 0.75. An empty range uses t 0 throughout.
    const double t = span == 0 ? 0 : std::clamp((middle - leaf.bandStart) / span, 0.0, 1.0);
    paint.setColor(gradientColorAt(leaf, t));
    // Computed from the index rather than by adding thicknesses, so rounding errors do not build
    // up along the box.
    const double from = extent * i / n;
    const gfx::Rect band = alongHeight
                               ? gfx::Rect::makeXYWH(static_cast<float>(r.x), static_cast<float>(r.y + from),
                                                     static_cast<float>(r.width), static_cast<float>(thickness))
                               : gfx::Rect::makeXYWH(static_cast<float>(r.x + from), static_cast<float>(r.y),
                                                     static_cast<float>(thickness), static_cast<float>(r.height));
    canvas.drawRect(band, paint);
  }
  canvas.restoreToCount(saveCount);
}

}  // namespace tarvo::render::scene

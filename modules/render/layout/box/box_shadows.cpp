/*
 * Paints shadows as ordinary canvas draws: a filled shape under a mask filter, a filled frame
 * whose hole lets the shadow fall inwards, or a path handed to the drawing layer's shadow model
 * together with a light. The first two take their paint from one helper and keep their clip
 * between save and restore. The third sets no clip and reads the canvas matrix at the moment of
 * the call, so the caller's transform must already be in place.
 */
#include "layout/box/box_shadows.h"

#include "gfx/shadows.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::box {
namespace {

gfx::Paint shadowPaint(const gfx::Color4f& color, const gfx::Ref<gfx::MaskFilter>& mask, bool antiAlias) {
  gfx::Paint paint;
  gfx::Color4f c = color;
  c.a = std::clamp(c.a, 0.f, 1.f);
  paint.setColor(c);
  paint.setStyle(gfx::PaintStyle::kFill);
  if (mask) paint.setMaskFilter(mask);
  paint.setAntiAlias(antiAlias);
  return paint;
}

// Writing the test as a negation sends NaN to 0 along with negative input, so the cast to an
// integer is reached only with a value in range. For example 0.5 gives 128 and 2.0 gives 255.
std::uint32_t channel(float c) {
  const float v = c * 255.f + 0.5f;
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, 255.f));
}

}  // namespace

int drawOuterShadow(gfx::Canvas& canvas, const OuterShadow& s) {
  const gfx::Paint paint = shadowPaint(s.color, s.maskFilter, s.antiAlias);
  if (s.clipOut) {
    canvas.save();
    // The forced rounded clip keeps square-cornered boxes away from the plain hard rect that
    // clipRRect would otherwise choose.
    clipRRect(canvas, s.boxRadii, gfx::ClipOp::kDifference, true, s.box.x, s.box.y, s.box.width, s.box.height,
              s.smoothing);
  }
  int answer = 0;
  if (s.smoothing < 0 && s.plainRoundedRect) {
    canvas.drawRRect(makeRRect(s.shadowRadii, s.shadow.x, s.shadow.y, s.shadow.width, s.shadow.height), paint);
  } else {
    answer =
        drawShape(canvas, paint, s.shadowRadii, s.shadow.x, s.shadow.y, s.shadow.width, s.shadow.height, s.smoothing);
  }
  if (s.clipOut) canvas.restore();
  return answer;
}

void drawInsetShadow(gfx::Canvas& canvas, const InsetShadow& s) {
  const gfx::Paint paint = shadowPaint(s.color, s.maskFilter, true);
  canvas.save();
  clipRRect(canvas, s.radii, gfx::ClipOp::kIntersect, false, s.box.x, s.box.y, s.box.width, s.box.height, s.smoothing);
  // The margin keeps the blurred outer edge of the frame away from the box, where it would show as
  // a second shadow. Offsets of 4 with a blur radius of 10 give 3·10 + 50 = 80.
  const double m = 3 * std::max({std::fabs(s.offsetX), std::fabs(s.offsetY), s.blurRadius}) + 50;
  const gfx::Rect outer = gfx::Rect::makeLTRB(static_cast<float>(s.box.x - m), static_cast<float>(s.box.y - m),
                                              static_cast<float>(s.box.x + s.box.width + m),
                                              static_cast<float>(s.box.y + s.box.height + m));
  const double d = s.spread;
  const BoxRadii holeRadii{std::max(s.radii.tl - d, 0.0), std::max(s.radii.tr - d, 0.0), std::max(s.radii.br - d, 0.0),
                           std::max(s.radii.bl - d, 0.0)};
  const gfx::RRect hole = makeRRect(holeRadii, s.box.x + s.offsetX + d, s.box.y + s.offsetY + d,
                                    std::max(s.box.width - 2 * d, 0.0), std::max(s.box.height - 2 * d, 0.0));
  gfx::Path band;
  band.addRect(outer, gfx::PathDirection::kCW, 0);
  band.addRRect(hole, gfx::PathDirection::kCW, 6);
  // Both contours run clockwise, so a winding fill would cover the hole; even-odd leaves it open.
  band.setFillType(gfx::PathFillType::kEvenOdd);
  canvas.drawPath(band, paint);
  canvas.restore();
}

gfx::Color shadowColor(const gfx::Color4f& color, float factor) {
  const float a = color.a * factor;
  return (channel(a) << 24) | (channel(color.r) << 16) | (channel(color.g) << 8) | channel(color.b);
}

void drawElevationShadow(gfx::Canvas& canvas, const ElevationShadow& s) {
  if (!(s.box.width > 0) || !(s.box.height > 0)) return;
  const BoxRadii clamped = overlapClamp(s.box.width, s.box.height, s.radii);
  gfx::Path path;
  if (s.smoothing < 0) {
    path.addRRect(makeRRect(clamped, s.box.x, s.box.y, s.box.width, s.box.height), gfx::PathDirection::kCW, 6);
  } else {
    path.addPath(smoothPath(clamped, s.box.x, s.box.y, s.box.width, s.box.height, s.smoothing));
  }
  // The light and the z plane are in device units (hence the scale argument); the drawing
  // layer's shadow model works in the canvas's local units, so they go back through the canvas
  // matrix: the light's foot by its inverse, lengths by its mean scale.
  double height = s.scale * s.elevation;
  double lightX = s.scale * s.lightX, lightY = 0, lightZ = s.scale * s.lightHeight;
  double radius = s.scale * s.lightRadius;
  const gfx::Matrix m = canvas.getTotalMatrix();
  if (!m.hasPerspective()) {
    // The determinant of the 2×2 part is the area scale, and its root the mean length scale:
    // scales of 2 and 8 give k = 4. A matrix that is singular or has perspective leaves the light
    // and height as first computed.
    const double det = double(m[0]) * m[4] - double(m[1]) * m[3];
    const std::optional<gfx::Matrix> inverse = m.invert();
    if (std::isfinite(det) && det != 0 && inverse) {
      const double k = std::sqrt(std::fabs(det));
      const gfx::Point foot = inverse->mapXY(static_cast<float>(lightX), static_cast<float>(lightY));
      lightX = foot.x;
      lightY = foot.y;
      lightZ /= k;
      radius /= k;
      height /= k;
    }
  }
  const gfx::Point3 zPlane{0, 0, static_cast<float>(height)};
  const gfx::Point3 light{static_cast<float>(lightX), static_cast<float>(lightY), static_cast<float>(lightZ)};
  gfx::drawShadow(canvas, path, zPlane, light, static_cast<float>(radius), shadowColor(s.color, kAmbientAlpha),
                  shadowColor(s.color, kSpotAlpha), gfx::kShadowNone);
}

}  // namespace tarvo::render::box

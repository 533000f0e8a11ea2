/*
 * Paints three extras over a box: a stroked outline, a rounded scroll bar and gradient fades at
 * the ends of the scroll axis. The functions are independent and keep no state; positions are
 * worked out in double and narrowed to float when handed to the canvas. The fades erase pixels the
 * canvas already holds, so they have to run after the content they fade.
 */
#include "layout/box/box_decorations.h"

#include <algorithm>

namespace tarvo::render::box {
namespace {
float f32(double v) { return float(v); }
}  // namespace

void drawOutline(gfx::Canvas& canvas, const BoxOutline& o) {
  // The stroke is centred on its path, so the path lies half a stroke beyond the outline's inner
  // edge. With strokeWidth 2 and offset 3, grow is 4 and the stroke covers 3 to 5 outside the box.
  // A negative offset can shrink the path to nothing, and then nothing is drawn.
  const double grow = o.strokeWidth / 2 + o.offset;
  const double t = -grow;
  if (o.width - 2 * t <= 0 || o.height - 2 * t <= 0) return;
  // Square corners stay square; rounded corners grow with the outline.
  const auto grown = [t](double r) { return r > 0 && r - t > 0 ? r - t : 0; };
  const BoxRadii radii{grown(o.radii.tl), grown(o.radii.tr), grown(o.radii.br), grown(o.radii.bl)};
  gfx::Paint paint;
  paint.setColor(o.color);
  paint.setAlphaf(o.color.a);
  paint.setStyle(gfx::PaintStyle::kStroke);
  paint.setStrokeWidth(f32(o.strokeWidth));
  paint.setAntiAlias(true);
  if (o.style == BoxOutline::kDashed || o.style == BoxOutline::kDotted) {
    // Dash and gap are equal and scale with the stroke: at width 2, dashed gives 6 on and 6 off,
    // dotted 2 on and 2 off.
    const float k = o.style == BoxOutline::kDashed ? 3.f : 1.f;
    paint.setPathEffect(gfx::DashPathEffect::make({k * f32(o.strokeWidth), k * f32(o.strokeWidth)}, 0));
  }
  const gfx::RRect rr = makeRRect(radii, o.x + t, o.y + t, o.width - 2 * t, o.height - 2 * t);
  if (paint.pathEffect()) {
    gfx::Path path;
    path.addRRect(rr, gfx::PathDirection::kCW, 7);
    canvas.drawPath(path, paint);
  } else {
    canvas.drawRRect(rr, paint);
  }
}

void drawScrollIndicatorBar(gfx::Canvas& canvas, const ScrollIndicatorBar& b) {
  const float c = b.light ? 1.f : 0.f;
  gfx::Paint paint;
  paint.setColor(gfx::Color4f{c, c, c, 1});
  paint.setAlphaf(b.alpha);
  paint.setAntiAlias(true);
  gfx::Rect r;
  if (b.horizontal) {
    r = gfx::Rect::makeLTRB(f32(b.x + b.offset), f32(b.y + b.height - b.thickness - b.inset),
                            f32(b.x + b.offset + b.length), f32(b.y + b.height - b.inset));
  } else {
    // For a box 100 wide at x 0, thickness 4 and inset 2 put a right-hand bar at 94 to 98 and a
    // left-hand one at 2 to 6.
    const double left = b.atLeft ? b.x + b.inset : b.x + b.width - b.thickness - b.inset;
    r = gfx::Rect::makeLTRB(f32(left), f32(b.y + b.offset), f32(left + b.thickness), f32(b.y + b.offset + b.length));
  }
  const gfx::Point corner{f32(b.radius), f32(b.radius)};
  gfx::RRect rr;
  rr.setRectRadii(r, {corner, corner, corner, corner});
  canvas.drawRRect(rr, paint);
}

void drawFadingEdges(gfx::Canvas& canvas, const FadingEdges& f, BoxServices& services) {
  const gfx::Color4f opaque{0, 0, 0, 1}, clear{0, 0, 0, 0};
  const double x = f.x, y = f.y, w = f.width, h = f.height, l = f.length;
  canvas.save();
  // Keeps a fade longer than the box from erasing pixels outside it.
  canvas.clipRect(gfx::Rect::makeLTRB(f32(x), f32(y), f32(x + w), f32(y + h)), gfx::ClipOp::kIntersect, true);
  const auto fade = [&](gfx::Point from, gfx::Point to, const gfx::Color4f& c0, const gfx::Color4f& c1,
                        gfx::Rect rect) {
    gfx::Paint paint;
    // Destination-out scales what is already there by one minus the source alpha, so the opaque
    // end erases fully and the clear end changes nothing.
    paint.setBlendMode(gfx::BlendMode::kDstOut);
    paint.setShader(services.linearGradient(from, to, c0, c1));
    canvas.drawRect(rect, paint);
  };
  if (f.edges & FadingEdges::kLeading) {
    if (f.horizontal)
      fade({f32(x), f32(y)}, {f32(x + l), f32(y)}, opaque, clear,
           gfx::Rect::makeLTRB(f32(x), f32(y), f32(x + l), f32(y + h)));
    else
      fade({f32(x), f32(y)}, {f32(x), f32(y + l)}, opaque, clear,
           gfx::Rect::makeLTRB(f32(x), f32(y), f32(x + w), f32(y + l)));
  }
  // With width 100 and length 20 the gradient runs from clear at 80 to opaque at 100.
  if (f.edges & FadingEdges::kTrailing) {
    if (f.horizontal)
      fade({f32(x + w - l), f32(y)}, {f32(x + w), f32(y)}, clear, opaque,
           gfx::Rect::makeLTRB(f32(x + w - l), f32(y), f32(x + w), f32(y + h)));
    else
      fade({f32(x), f32(y + h - l)}, {f32(x), f32(y + h)}, clear, opaque,
           gfx::Rect::makeLTRB(f32(x), f32(y + h - l), f32(x + w), f32(y + h)));
  }
  canvas.restore();
}

}  // namespace tarvo::render::box

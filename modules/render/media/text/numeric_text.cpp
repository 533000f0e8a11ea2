/*
 * Computes and draws one frame of a transition in which old character cells give way to new ones.
 * drawNumericText gets the frame's list from numericCellDraws, which reads the record's block and
 * turns elapsed time into fade and spring through numericProgress; drawCell then paints an entry
 * from the outgoing or the incoming picture. Nothing is kept between frames, so t may jump or run
 * backwards. The block has to be filled in before drawing, as create leaves it all zeros.
 */
#include "media/text/numeric_text.h"

#include "gfx/image_filters.h"
#include "gfx/paint.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace tarvo::render::media {

std::unique_ptr<NumericTextRecord> NumericTextRecord::create(int32_t n, gfx::Picture* outgoing,
                                                             gfx::Picture* incoming) {
  // The largest n, 2^25 − 1, gives 72 + 128 × n = 2^32 − 56 bytes, which still fits 32 bits; one
  // more cell would not.
  if (n < 0 || n >= kNumericMaxCells) return nullptr;
  auto record = std::make_unique<NumericTextRecord>();
  record->outgoing = gfx::Ref<gfx::Picture>::retain(outgoing);
  record->incoming = gfx::Ref<gfx::Picture>::retain(incoming);
  record->block.assign(kNumericHeaderBytes + kNumericCellBytes * size_t(n), 0);
  return record;
}

// The block is little-endian, as the module's memory is.
double NumericTextRecord::header(size_t offset) const {
  double v;
  std::memcpy(&v, block.data() + offset, sizeof v);
  return v;
}

// The caller keeps k below cellCount(). Cell 1's kInY starts at byte 72 + 128 + 80 = 280.
double NumericTextRecord::cell(size_t k, size_t offset) const {
  return header(kNumericHeaderBytes + kNumericCellBytes * k + offset);
}

void NumericTextRecord::setHeader(size_t offset, double value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

void NumericTextRecord::setCell(size_t k, size_t offset, double value) {
  setHeader(kNumericHeaderBytes + kNumericCellBytes * k + offset, value);
}

NumericProgress numericProgress(double e, double fadePeriod, double springPeriod, double zeta) {
  NumericProgress p;
  // Written as a negation so that NaN also counts as not started.
  if (!(e > 0)) return p;
  const double wf = 2 * std::numbers::pi / fadePeriod;
  // A critically damped rise from 0 to 1: with e 0.2 and period 0.4, wf × e is π and f is about
  // 0.82.
  double f = 1 - std::exp(-wf * e) * (1 + wf * e);
  if (f < 0) f = 0;
  if (f > 1) f = 1;
  const double w = 2 * std::numbers::pi / springPeriod;
  double v;
  // At zeta 1 wd is 0, and the other form would divide by it.
  if (zeta == 1) {
    v = (1 + w * e) * std::exp(-w * e);
  } else {
    const double wd = w * std::sqrt(1 - zeta * zeta);
    v = std::exp(-zeta * w * e) * (std::cos(wd * e) + (zeta * w / wd) * std::sin(wd * e));
  }
  // Spring is not clamped as fade is: v is the distance left, and below zeta 1 it swings under 0,
  // taking spring past 1.
  p.fade = f;
  p.spring = 1 - v;
  return p;
}

std::vector<NumericCellDraw> numericCellDraws(const NumericTextRecord& r, double t) {
  std::vector<NumericCellDraw> draws;
  const size_t n = r.cellCount();
  if (n == 0) return draws;
  const double fadePeriod = r.header(kFadePeriod), springPeriod = r.header(kSpringPeriod);
  const double zeta = r.header(kDampingRatio), start = r.header(kStartTime), stagger = r.header(kStagger);
  const double minScale = r.header(kMinScale), maxBlur = r.header(kMaxBlur);
  const double travel = r.header(kTravelUnit) * r.header(kTravelFactor);
  for (size_t k = 0; k < n; ++k) {
    const double e = t - start - r.cell(k, kStaggerIndex) * stagger;
    const NumericProgress p = numericProgress(e, fadePeriod, springPeriod, zeta);
    const double f = p.fade, g = p.spring;
    // Both glyphs share this place, which follows the fade, so an overshoot shows in the shift
    // alone.
    const double left = r.cell(k, kXFrom) + f * (r.cell(k, kXTo) - r.cell(k, kXFrom));
    const double top = r.cell(k, kOutY) + f * (r.cell(k, kInY) - r.cell(k, kOutY));
    NumericCellDraw in;
    in.incoming = true;
    in.sx = r.cell(k, kInX);
    in.sy = r.cell(k, kInY);
    in.width = r.cell(k, kInWidth);
    in.height = r.cell(k, kInHeight);
    in.band0 = r.cell(k, kInClipTop);
    in.band1 = r.cell(k, kInClipBottom);
    in.left = left;
    in.top = top;
    if (r.cell(k, kStatic) != 0) {
      draws.push_back(in);  // scale 1, no shift, opaque, sharp
      continue;
    }
    const double F = f * (1 - minScale);
    NumericCellDraw out;
    out.sx = r.cell(k, kOutX);
    out.sy = r.cell(k, kOutY);
    out.width = r.cell(k, kOutWidth);
    out.height = r.cell(k, kOutHeight);
    out.band0 = r.cell(k, kOutClipTop);
    out.band1 = r.cell(k, kOutClipBottom);
    out.left = left;
    out.top = top;
    // With minScale 0.5 and f 0.8, F is 0.4: the old glyph is at 0.6 and the new one at 0.9.
    out.scale = 1 - F;
    out.shift = -g * travel;
    out.alpha = 1 - f;
    out.blur = f * maxBlur;
    in.scale = minScale + F;
    // The two shifts stay one travel apart: with travel 10 and g 0.7 they are −7 and 3.
    in.shift = (1 - g) * travel;
    in.alpha = f;
    in.blur = (1 - f) * maxBlur;
    draws.push_back(out);
    draws.push_back(in);
  }
  return draws;
}

namespace {

void drawCell(gfx::Canvas& canvas, const gfx::Picture* picture, const NumericCellDraw& d) {
  // An incoming glyph at f 0 stops here and costs no layer; the negated tests drop NaN as well.
  if (!picture || !(d.width > 0) || !(d.height > 0) || !(d.alpha > 0)) return;
  const float w = float(d.width), h = float(d.height);
  canvas.save();
  // The origin goes to the cell's centre, so the scale works about its middle and not its corner.
  canvas.translate(float(d.left) + w / 2, float(d.top) + h / 2 + float(d.shift));
  canvas.scale(float(d.scale), float(d.scale));
  canvas.translate(-w / 2, -h / 2);
  gfx::Paint paint;
  paint.setAlphaf(float(d.alpha));
  if (d.blur > 0) paint.setImageFilter(gfx::ImageFilters::blur(float(d.blur), float(d.blur), gfx::TileMode::kDecal));
  // The layer opens before the clip is set, so the band cuts the picture while the blur may spread
  // past it.
  canvas.saveLayer(nullptr, &paint);
  // Bands are picture rows: 0 to 40 with sy 5 becomes −5 to 35 inside the cell.
  canvas.clipRect(gfx::Rect::makeLTRB(0, float(d.band0 - d.sy), w, float(d.band1 - d.sy)), gfx::ClipOp::kIntersect,
                  false);
  canvas.translate(-float(d.sx), -float(d.sy));
  canvas.drawPicture(picture);
  canvas.restore();
  canvas.restore();
}

}  // namespace

void drawNumericText(gfx::Canvas& canvas, const NumericTextRecord& record, double x, double y, double t) {
  canvas.save();
  canvas.translate(float(x), float(y));
  for (const NumericCellDraw& d : numericCellDraws(record, t)) {
    drawCell(canvas, d.incoming ? record.incoming.get() : record.outgoing.get(), d);
  }
  canvas.restore();
}

}  // namespace tarvo::render::media

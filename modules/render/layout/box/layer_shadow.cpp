/*
 * Draws a box's blurred shadow from a small cached alpha mask instead of blurring at every draw.
 * Each axis first gives up its uniform middle, so boxes that differ only in length can share one
 * mask; the mask is rasterised, blurred and stored with its inked bounds, then laid out as up to
 * nine slices. Colour is applied afterwards, in tinted and enlarged copies kept with the mask.
 * Both the masks and the copies are ordered by recent use, and drawing relies on the current mask
 * being at the front of its list.
 */
#include "layout/box/layer_shadow.h"

#include "gfx/surface.h"
#include "layout/box/key_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tarvo::render::box {
namespace {

constexpr double kSmoothedCornerReach = 1.52866495;
// Distance of a control point from the sharp corner, as a share of the radius, for the single
// cubic that stands in for a quarter circle.
constexpr double kQuarterCircleHandle = 0.44771525016920644;
// The outer sample position, √(3/5), of three-point Gauss integration on [-1, 1]; it belongs with
// the weights 8/9 and 5/9 used below.
constexpr double kGaussNode = 0.7745966692414834;

// u = a + b·v + c·v² for v in [low, high].
struct CornerPiece {
  // Here v is the distance from the box's horizontal edge and u the distance from its vertical
  // edge, so one set of pieces serves all four corners by mirroring.
  double low, high, c, b, a;
};

double fraction(double v) { return v - std::floor(v); }

// Ends the process, so callers carry on below their check without handling a return.
void sizeFault(const char* what) {
  std::fprintf(stderr, "[render] layer shadow %s does not fit 32-bit sizes\n", what);
  std::abort();
}

struct Cubic {
  double x[4], y[4];
  double xAt(double t) const {
    const double s = 1 - t;
    return s * s * s * x[0] + 3 * s * s * t * x[1] + 3 * s * t * t * x[2] + t * t * t * x[3];
  }
  double yAt(double t) const {
    const double s = 1 - t;
    return s * s * s * y[0] + 3 * s * s * t * y[1] + 3 * s * t * t * y[2] + t * t * t * y[3];
  }
  double dyAt(double t) const {
    const double s = 1 - t;
    return 3 * s * s * (y[1] - y[0]) + 6 * s * t * (y[2] - y[1]) + 3 * t * t * (y[3] - y[2]);
  }
  // Halves the curve at t = 1/2 by repeated midpoints. Both halves keep the original direction and
  // share the point mid, so pieces built from them join up in order.
  void split(Cubic& first, Cubic& second) const {
    const auto half = [](const double* p, double* a, double* b) {
      const double p01 = (p[0] + p[1]) / 2, p12 = (p[1] + p[2]) / 2, p23 = (p[2] + p[3]) / 2;
      const double p012 = (p01 + p12) / 2, p123 = (p12 + p23) / 2, mid = (p012 + p123) / 2;
      a[0] = p[0], a[1] = p01, a[2] = p012, a[3] = mid;
      b[0] = mid, b[1] = p123, b[2] = p23, b[3] = p[3];
    };
    half(x, first.x, second.x);
    half(y, first.y, second.y);
  }
};

// Fits x as a quadratic of y over the curve, splitting where a third of it strays.
void flattenCorner(const Cubic& q, int depth, std::vector<CornerPiece>& pieces) {
  const double x0 = q.x[0], x1 = q.x[1], x2 = q.x[2], x3 = q.x[3];
  const double y0 = q.y[0], y1 = q.y[1], y2 = q.y[2], y3 = q.y[3];
  // Needs y0 and y3 to differ. The quarter curve passed in rises steadily from 0 to r, and its
  // halves keep that property.
  const double d = 1 / (y0 - y3);
  // This c gives the quadratic the same area, x integrated over y, as the cubic across the whole
  // piece. With b and a chosen below to pass through both end points, the fit is fully determined.
  const double c =
      0.9 * d * d * d *
      (y1 * (2 * x0 - x2 - x3) + y0 * (3 * x3 - 2 * x1 - x2) + y2 * (x0 + x1 - 2 * x3) + y3 * (2 * x2 + x1 - 3 * x0));
  const double b = d * (x0 - x3 + (y3 * y3 - y0 * y0) * c);
  const double a = x0 - y0 * (y0 * c + b);
  const auto primitive = [&](double y) { return a * y + b * y * y / 2 + c * y * y * y / 3; };
  bool pass = true;
  for (int third = 0; third < 3 && pass; ++third) {
    const double t0 = third / 3.0, t1 = (third + 1) / 3.0;
    const double mid = (t0 + t1) / 2, half = (t1 - t0) / 2;
    const auto f = [&](double t) { return q.xAt(t) * q.dyAt(t); };
    // The integrand x·dy/dt has degree 3 + 2 = 5, which three Gauss points integrate exactly, so
    // this is the cubic's true area over the third. The value from primitive below is the
    // quadratic's area, in spite of its name.
    const double area =
        half * (8.0 / 9.0 * f(mid) + 5.0 / 9.0 * (f(mid - kGaussNode * half) + f(mid + kGaussNode * half)));
    const double exact = primitive(q.yAt(t1)) - primitive(q.yAt(t0));
    const double chord = std::hypot(q.xAt(t1) - q.xAt(t0), q.yAt(t1) - q.yAt(t0));
    // The whole-piece areas agree by construction, so only the thirds can reveal a fit that bulges
    // one way and then the other. Each may differ by up to an eighth of its chord length.
    pass = std::fabs(area - exact) <= chord / 8;
  }
  // A piece at depth 1 is accepted whatever its error, which bounds the recursion: starting from
  // depth 8 there are at most seven levels of halving, or 128 pieces.
  if (pass || depth < 2) {
    pieces.push_back({std::min(y0, y3), std::max(y0, y3), c, b, a});
    return;
  }
  Cubic first, second;
  q.split(first, second);
  // The first half goes before the second so the pieces stay sorted by v for a curve whose y
  // rises; appendCornerPolyline takes the first piece that reaches its v and depends on this.
  flattenCorner(first, depth - 1, pieces);
  flattenCorner(second, depth - 1, pieces);
}

// Rounds halves away from zero.
double roundAway(double v) { return std::round(v); }

// The colour's premultiplied channels, 8 bits each, red in the low byte.
std::uint32_t premultipliedTint(const gfx::Color4f& c) {
  const auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
  return byte(c.r * c.a) | byte(c.g * c.a) << 8 | byte(c.b * c.a) << 16 | byte(c.a) << 24;
}

// The smallest rectangle holding every texel of non-zero alpha (empty when there is none).
gfx::IRect inkedBounds(const gfx::Image& image) {
  const std::vector<std::uint8_t>& px = image.pixels();
  const int width = image.width(), height = image.height();
  // The limits start inverted, so an image without ink ends with left = width and right = 0 and
  // fails the final test.
  int left = width, top = height, right = 0, bottom = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = px.data() + std::size_t(y) * std::size_t(width) * 4;
    for (int x = 0; x < width; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  return left < right ? gfx::IRect::makeLTRB(left, top, right, bottom) : gfx::IRect{};
}

// Appends the parts of r outside hole: up to four rectangles (above, below, left, right).
void subtractRect(const gfx::Rect& r, const gfx::Rect& hole, std::vector<gfx::Rect>& out) {
  if (r.isEmpty()) return;
  if (hole.isEmpty() || !r.intersects(hole)) {
    out.push_back(r);
    return;
  }
  // The upper and lower parts take r's full width, while the side parts are held to the rows
  // shared with the hole, so no two parts overlap and translucent colour is not blended twice.
  // Taking 2..8 by 2..8 out of 0..10 by 0..10 leaves rows 0..2 and 8..10 in full, and columns 0..2
  // and 8..10 over rows 2..8.
  const float top = std::max(r.top, hole.top), bottom = std::min(r.bottom, hole.bottom);
  if (r.top < top) out.push_back(gfx::Rect::makeLTRB(r.left, r.top, r.right, top));
  if (bottom < r.bottom) out.push_back(gfx::Rect::makeLTRB(r.left, bottom, r.right, r.bottom));
  if (r.left < hole.left) out.push_back(gfx::Rect::makeLTRB(r.left, top, hole.left, bottom));
  if (hole.right < r.right) out.push_back(gfx::Rect::makeLTRB(hole.right, top, r.right, bottom));
}

}  // namespace

std::string layerShadowLabel(const LayerShadowKey& key) { return cacheKeyText("shadow:", key); }

// Builds one half of a symmetric kernel in fixed point, where 16384 stands for 1. The entry at k
// is applied on both sides of the centre, so the sum that must hold is weights[0] + 2·(the rest) =
// 16384. For sigma 1 the radius is 3 and the weights are 6536, 3966, 885 and 73.
BlurKernel blurKernel(double sigma) {
  BlurKernel kernel;
  const double r = std::ceil(2.5 * sigma);
  // The negated comparison also catches NaN, before the cast to a 32-bit radius.
  if (!(r >= 0) || r > 1e6) sizeFault("kernel");
  kernel.radius = static_cast<std::int32_t>(r);
  std::vector<double> raw(static_cast<std::size_t>(kernel.radius) + 1);
  double s = 0;
  for (std::int32_t k = 0; k <= kernel.radius; ++k) {
    raw[static_cast<std::size_t>(k)] = std::round(std::exp(-double(k) * k / (2 * sigma * sigma)) * 16384);
    s += (k == 0 ? 1 : 2) * raw[static_cast<std::size_t>(k)];
  }
  kernel.weights.assign(raw.size(), 0);
  std::int32_t sides = 0;
  for (std::size_t k = 1; k < raw.size(); ++k) {
    kernel.weights[k] = static_cast<std::int32_t>(std::round(raw[k] * 16384 / s));
    sides += kernel.weights[k];
  }
  // The centre takes whatever rounding left over, rather than its own rounded share. The total is
  // then exact, and a fully opaque area stays at 255 after the blur.
  kernel.weights[0] = 16384 - 2 * sides;
  return kernel;
}

// Blurs in place with two one-dimensional passes, along the rows and then down the columns, which
// a Gaussian allows. Pixels must be tightly packed, one byte each, since a row step is exactly
// columns bytes. Neighbours outside the image count as transparent.
void blurAlpha(std::vector<std::uint8_t>& pixels, std::int32_t columns, std::int32_t rows, const BlurKernel& kernel) {
  std::vector<std::uint8_t> line(static_cast<std::size_t>(std::max(columns, rows)));
  const std::int32_t r = kernel.radius;
  const auto pass = [&](std::uint8_t* start, std::int32_t n, std::int32_t step) {
    for (std::int32_t i = 0; i < n; ++i) {
      std::int64_t sum = std::int64_t(kernel.weights[0]) * start[std::ptrdiff_t(i) * step];
      for (std::int32_t k = 1; k <= r; ++k) {
        std::int32_t in = 0;
        if (i - k >= 0) in += start[std::ptrdiff_t(i - k) * step];
        if (i + k < n) in += start[std::ptrdiff_t(i + k) * step];
        sum += std::int64_t(kernel.weights[static_cast<std::size_t>(k)]) * in;
      }
      // Adding 8192, half of 16384, makes the shift round to nearest. With sigma 1 a lone 255
      // becomes 102 at its own place and 62 beside it after one pass.
      line[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min<std::int64_t>((sum + 8192) >> 14, 255));
    }
    // Results are copied back only after the whole line is done, because later pixels of the line
    // still need the unblurred values of earlier ones.
    for (std::int32_t i = 0; i < n; ++i) start[std::ptrdiff_t(i) * step] = line[static_cast<std::size_t>(i)];
  };
  for (std::int32_t row = 0; row < rows; ++row) pass(pixels.data() + std::ptrdiff_t(row) * columns, columns, 1);
  for (std::int32_t column = 0; column < columns; ++column) pass(pixels.data() + column, rows, columns);
}

// The pad exceeds the kernel's reach of ceil(2.5·sigma) by at least one texel, so the blur is not
// cut off at the image edge. Sigma 2 gives a pad of 7 against a reach of 5; without blur one texel
// remains around the box.
double layerShadowPad(double sigma) { return sigma > 0 ? std::ceil(3 * sigma) + 1 : 1; }

// Continues a clockwise outline around one corner, with cornerX and cornerY naming the sharp
// corner of the box. The arc becomes straight segments whose vertices lie on the pixel row
// boundaries it crosses, plus its two ends. The caller must already have moved to a start point,
// since only lineTo is used.
void appendCornerPolyline(gfx::Path& path, double cornerX, double cornerY, Corner corner, double r) {
  if (!(r > 0)) {
    path.lineTo(static_cast<float>(cornerX), static_cast<float>(cornerY));
    return;
  }
  // The curve runs from (r, 0) on the horizontal edge to (0, r) on the vertical edge, in distances
  // from the sharp corner.
  const Cubic quarter{{r, r * kQuarterCircleHandle, 0, 0}, {0, 0, r * kQuarterCircleHandle, r}};
  std::vector<CornerPiece> pieces;
  flattenCorner(quarter, 8, pieces);

  const bool top = corner == Corner::kTopLeft || corner == Corner::kTopRight;
  const bool left = corner == Corner::kTopLeft || corner == Corner::kBottomLeft;
  std::vector<double> offsets{0};
  if (top) {
    // For a top corner at y = 7 with r = 3.5 the boundaries 8, 9 and 10 give offsets 1, 2 and 3,
    // so the full list is 0, 1, 2, 3, 3.5.
    for (double boundary = std::floor(cornerY) + 1; boundary - cornerY < r; boundary += 1) {
      if (boundary - cornerY > 0) offsets.push_back(boundary - cornerY);
    }
  } else {
    for (double boundary = std::floor(cornerY); cornerY - boundary < r; boundary -= 1) {
      // When the bottom edge lies on a whole row the first boundary has offset 0, which is already
      // in the list, so it is skipped.
      if (cornerY - boundary > 0) offsets.push_back(cornerY - boundary);
    }
  }
  offsets.push_back(r);
  // Clockwise travel enters the top-right and bottom-left corners from a horizontal edge, where v
  // is 0, and the other two from a vertical edge, where v is r. The wrong order would make the
  // outline double back on itself.
  const bool ascending = corner == Corner::kTopRight || corner == Corner::kBottomLeft;
  if (!ascending) std::reverse(offsets.begin(), offsets.end());
  for (const double v : offsets) {
    double u = 0;
    // The ends are set exactly instead of being read from the fitted quadratics, so the arc meets
    // the straight edges without a small step.
    if (v <= 0) {
      u = r;
    } else if (v < r) {
      for (const CornerPiece& piece : pieces) {
        if (piece.high >= v) {
          u = piece.a + piece.b * v + piece.c * v * v;
          break;
        }
      }
    }
    const double px = left ? cornerX + u : cornerX - u;
    const double py = top ? cornerY + v : cornerY - v;
    path.lineTo(static_cast<float>(px), static_cast<float>(py));
  }
}

// Finds how much of one axis can be left out of the mask. In mask coordinates the box starts at
// pad and blur may reach another pad, so the near corner's influence ends by 2·pad + 1 +
// k·nearRadius; the far corner's begins no earlier than length − 1 − k·farRadius. Length 100.4,
// pad 7, both radii 8, k = 1 and snap give nearEnd 23, farStart 91, extra 66, fraction 0.4 and
// reduced 34.
ShadowAxis shadowAxis(double length, double pad, double k, double nearRadius, double farRadius, bool snap) {
  ShadowAxis axis;
  axis.farStart = std::floor(length - 1 - k * farRadius);
  axis.nearEnd = std::ceil(2 * pad + 1 + k * nearRadius);
  axis.extra = axis.farStart - axis.nearEnd - 2;
  if (axis.extra >= 1) {
    // With snap the fractional part moves out of the mask and into the stretched slice, so lengths
    // 100 and 100.4 from the example above use the same mask of reduced length 34. Reduced, extra
    // and fraction add up to length in both branches.
    axis.fraction = snap ? fraction(length - axis.extra) : 0;
    axis.reduced = length - axis.extra - axis.fraction;
  } else {
    axis.fraction = snap ? fraction(length) : 0;
    axis.reduced = length - axis.fraction;
  }
  return axis;
}

// Makes an untinted mask from the key alone, which holds width, height, the radii tl, tr, br, bl,
// then sigma and smoothing. Anything else that changed the pixels would have to join the key, or a
// cached mask would be reused wrongly. Answers null when a surface, read-back or image cannot be
// had, and draw then stores nothing, so a later draw tries again.
gfx::Ref<gfx::Image> LayerShadowCache::build(const LayerShadowKey& key, double pad, BoxServices& services) {
  const double columnsValue = std::ceil(2 * pad + key[0]), rowsValue = std::ceil(2 * pad + key[1]);
  // The pixels travel as four bytes each, and the cache's byte total must stay a 32-bit value.
  if (!(columnsValue * rowsValue * 4 <= double(std::numeric_limits<std::int32_t>::max()))) sizeFault("image");
  const std::int32_t columns = static_cast<std::int32_t>(columnsValue), rows = static_cast<std::int32_t>(rowsValue);
  gfx::RasterBackend* backend = services.rasterBackend();
  if (backend == nullptr || columns < 1 || rows < 1) return nullptr;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(backend, columns, rows, gfx::ColorType::kAlpha8);
  if (!surface) return nullptr;
  gfx::Canvas& canvas = *surface->getCanvas();
  gfx::Paint opaque;
  opaque.setAntiAlias(true);
  const double width = key[0], height = key[1], smoothing = key[7];
  const BoxRadii radii = overlapClamp(width, height, {key[2], key[3], key[4], key[5]});
  // Circular corners take the row-aligned polyline below; smoothed and square ones use the common
  // shape code.
  if (smoothing >= 0 || allSquare(radii)) {
    drawShape(canvas, opaque, radii, pad, pad, width, height, smoothing);
  } else {
    gfx::Path path;
    path.moveTo(static_cast<float>(pad + radii.tl), static_cast<float>(pad));
    const double right = pad + width, bottom = pad + height;
    appendCornerPolyline(path, right, pad, Corner::kTopRight, radii.tr);
    appendCornerPolyline(path, right, bottom, Corner::kBottomRight, radii.br);
    appendCornerPolyline(path, pad, bottom, Corner::kBottomLeft, radii.bl);
    appendCornerPolyline(path, pad, pad, Corner::kTopLeft, radii.tl);
    path.close();
    canvas.drawPath(path, opaque);
  }
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
  if (!surface->readPixels(gfx::IRect::makeWH(columns, rows), gfx::ColorType::kAlpha8, alpha.data(),
                           static_cast<std::size_t>(columns))) {
    return nullptr;
  }
  // Sigma 0 must skip the blur: the kernel formula would divide by zero.
  if (key[6] > 0) blurAlpha(alpha, columns, rows, blurKernel(key[6]));
  // Alpha-only pixels travel as premultiplied black; the paint's colour filter tints them.
  std::vector<std::uint8_t> rgba(alpha.size() * 4, 0);
  for (std::size_t i = 0; i < alpha.size(); ++i) rgba[i * 4 + 3] = alpha[i];
  return gfx::Image::makeFromRGBA(columns, rows, std::move(rgba));
}

namespace {

// The device scale the walk records its canvas without (1 when the canvas's matrix is the
// device's own): the picture recorded there is played under that scale.
double recordingDeviceScale(const gfx::Canvas& canvas, BoxServices& services) {
  // The scale applies only when the canvas is the one the running walk is recording into. A scale
  // that is zero, negative or not finite falls back to 1, so the matrix built from it can still be
  // used.
  const WalkFillState* walk = services.currentWalk();
  if (walk == nullptr || walk->canvas != &canvas || (walk->recording & 1) == 0) return 1;
  const double s = walk->deviceScale;
  return std::isfinite(s) && s > 0 ? s : 1;
}

}  // namespace

void LayerShadowCache::draw(gfx::Canvas& canvas, const LayerShadow& s, BoxServices& services) {
  const double w = s.width, h = s.height;
  if (!(w > 0) || !(h > 0)) return;
  const BoxRadii drawing = overlapClamp(w, h, s.radii);
  // The mask may use whole radii so that more boxes share it, while drawing keeps the true radii
  // for the clip and the holes. Rounding can make radii too large again, hence the second clamp:
  // radii of 4.5 on a width of 9 round to 5, sum to 10 and are scaled back to 4.5.
  BoxRadii image = drawing;
  if (s.snap) {
    image = overlapClamp(w, h,
                         {roundAway(drawing.tl), roundAway(drawing.tr), roundAway(drawing.br), roundAway(drawing.bl)});
  }
  const double pad = layerShadowPad(s.sigma);
  const double k = s.smoothing >= 0 ? kSmoothedCornerReach : 1;
  // Each end of an axis has two corners, and the larger radius decides how much of that end must
  // be kept unstretched.
  const ShadowAxis vertical = shadowAxis(h, pad, k, std::max(image.tl, image.tr), std::max(image.br, image.bl), s.snap);
  const ShadowAxis horizontal =
      shadowAxis(w, pad, k, std::max(image.tl, image.bl), std::max(image.tr, image.br), s.snap);
  // Offset, colour and the removed middle length are not part of the key, so moving, recolouring
  // or lengthening a box can still find its mask.
  const LayerShadowKey key{horizontal.reduced, vertical.reduced, image.tl, image.tr,
                           image.br,           image.bl,         s.sigma,  s.smoothing};

  gfx::Ref<gfx::Image> picture;
  const auto hit = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (hit != entries_.end()) {
    // A hit moves to the front and a new mask is inserted there, so entries_.front() below is the
    // entry of picture in both cases.
    std::rotate(entries_.begin(), hit, hit + 1);
    picture = entries_.front().image;
  } else {
    const double start = services.traceClock();
    std::string label;
    if (start >= 0) label = layerShadowLabel(key);
    picture = build(key, pad, services);
    if (picture) {
      entries_.insert(entries_.begin(), Entry{key, picture, {}, inkedBounds(*picture)});
      // The budget counts one unit per texel of the mask; tinted and enlarged copies are not
      // included. Eviction below must subtract by the same formula or the total would drift.
      bytes_ += picture->width() * picture->height();
      // The newest entry stays even when it alone exceeds the budget.
      while (bytes_ > kBudget && entries_.size() > 1) {
        bytes_ -= entries_.back().image->width() * entries_.back().image->height();
        entries_.pop_back();
      }
    }
    // Only misses are traced, including those whose build failed; hits never read the clock.
    if (start >= 0) services.traceReport(kTraceKind, start, label);
  }
  if (!picture) return;
  Entry& entry = entries_.front();

  struct Slice {
    double source0, source1, length;
    bool stretched;  // drawn longer than its source
  };
  // Turns an axis into one slice or three. With nearEnd 23, farStart 91, fraction 0.4 and a
  // 48-texel mask, the slices are texels 0 to 24 drawn 24 long, texel 24 to 25 drawn 67.4 long,
  // and 25 to 48 drawn 23 long. Together that is 114.4, the box's 100.4 plus two pads of 7.
  const auto slices = [](const ShadowAxis& axis, double size) {
    std::vector<Slice> out;
    if (axis.extra < 1) {
      // Uses the same limit as shadowAxis. The two must agree, because a middle texel free of both
      // corners exists only when at least one unit was removed.
      out.push_back({0, size, size + axis.fraction, axis.fraction != 0});
    } else {
      const double c = axis.nearEnd;
      out.push_back({0, c + 1, c + 1, false});
      out.push_back({c + 1, c + 2, axis.fraction + (axis.farStart - c - 1), true});
      out.push_back({c + 2, size, size - c - 2, false});
    }
    return out;
  };
  const std::vector<Slice> columns = slices(horizontal, picture->width());
  const std::vector<Slice> rows = slices(vertical, picture->height());
  const bool grid = columns.size() == 3 && rows.size() == 3;

  gfx::Color4f tint = s.color;
  tint.a = std::clamp(tint.a, 0.f, 1.f);
  const std::uint32_t premultiplied = premultipliedTint(tint);
  // This reference keeps the image alive through the draw, even if adding enlarged copies pushes
  // it out of the entry's list.
  const gfx::Ref<gfx::Image> tinted = tintedImage(entry, premultiplied);
  if (!tinted) return;
  const std::vector<std::uint8_t>& texels = picture->pixels();
  const std::int32_t imageWidth = picture->width(), imageHeight = picture->height();
  // Reads beyond the mask repeat its edge texel, as a clamping sampler would, so lineRuns may ask
  // for the neighbour just outside.
  const auto alphaAt = [&](std::int32_t column, std::int32_t row) -> float {
    column = std::clamp(column, 0, imageWidth - 1);
    row = std::clamp(row, 0, imageHeight - 1);
    const std::size_t at =
        (static_cast<std::size_t>(row) * static_cast<std::size_t>(imageWidth) + static_cast<std::size_t>(column)) * 4 +
        3;
    return at < texels.size() ? texels[at] / 255.f : 0.f;
  };

  // Most canvases only scale and translate: then each device row (or column) of a slice that
  // is one texel long the other way is one colour, computed here as the linear sampler would.
  // A recording of the walk leaves the device scale out of its matrix (the picture is played
  // under it): the slices are laid out for the device pixels they will be played onto, not
  // for points, which playback would stretch into blocks and resample on every frame.
  const double recordedScale = recordingDeviceScale(canvas, services);
  const gfx::Matrix m = recordedScale == 1
                            ? canvas.getTotalMatrix()
                            : gfx::Matrix::concat(gfx::Matrix::scale(float(recordedScale), float(recordedScale)),
                                                  canvas.getTotalMatrix());
  // Flips are excluded too: the run code assumes that device lines increase with local
  // coordinates.
  const bool axisAligned = m.isScaleTranslate() && m[0] > 0 && m[4] > 0;
  const double scaleX = m[0], scaleY = m[4], shiftX = m[2], shiftY = m[5];
  const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-3; };
  // Integer scales let a slice on whole device pixels be copied from an image enlarged once
  // (kept to a modest size: beyond it the slices are resampled as they are drawn).
  const bool integerScale = axisAligned && std::fabs(scaleX - std::round(scaleX)) < 1e-5 &&
                            std::fabs(scaleY - std::round(scaleY)) < 1e-5 && scaleX * imageWidth <= 4096 &&
                            scaleY * imageHeight <= 4096;

  // Two rectangles the box surely covers (its straight bands between the corners), one unit
  // smaller on every side so pixels the box edge crosses are still drawn and the clip below
  // gives them their share.
  const double tallInsetTop = std::max(drawing.tl, drawing.tr), tallInsetBottom = std::max(drawing.bl, drawing.br);
  const double wideInsetLeft = std::max(drawing.tl, drawing.bl), wideInsetRight = std::max(drawing.tr, drawing.br);
  const gfx::Rect holes[2] = {
      gfx::Rect::makeLTRB(static_cast<float>(s.x + 1), static_cast<float>(s.y + tallInsetTop + 1),
                          static_cast<float>(s.x + w - 1), static_cast<float>(s.y + h - tallInsetBottom - 1)),
      gfx::Rect::makeLTRB(static_cast<float>(s.x + wideInsetLeft + 1), static_cast<float>(s.y + 1),
                          static_cast<float>(s.x + w - wideInsetRight - 1), static_cast<float>(s.y + h - 1))};
  // Where the image has any ink, in local coordinates: the empty rim is never drawn.
  const double imageLeft = s.x + s.offsetX - pad, imageTop = s.y + s.offsetY - pad;
  double imageRight = imageLeft, imageBottom = imageTop;
  for (const Slice& column : columns) imageRight += column.length;
  for (const Slice& row : rows) imageBottom += row.length;
  // The right and bottom rims are measured back from the drawn end, because the stretch moves
  // them. If ink stops 2 texels before the mask's right side, it stops 2 units before the drawn
  // right side.
  const gfx::Rect inked = gfx::Rect::makeLTRB(static_cast<float>(imageLeft + entry.inked.left),
                                              static_cast<float>(imageTop + entry.inked.top),
                                              static_cast<float>(imageRight - (imageWidth - entry.inked.right)),
                                              static_cast<float>(imageBottom - (imageHeight - entry.inked.bottom)));
  // Trims to the ink and then removes one hole after the other, feeding the remains of the first
  // step to the second. The pieces do not overlap, and an empty answer means there is nothing to
  // draw.
  const auto outsideHoles = [&](const gfx::Rect& whole) {
    std::vector<gfx::Rect> pieces, visible;
    gfx::Rect r = whole;
    if (!r.intersect(inked)) return visible;
    subtractRect(r, holes[0], pieces);
    for (const gfx::Rect& piece : pieces) subtractRect(piece, holes[1], visible);
    return visible;
  };

  gfx::Paint span;
  const auto fillSpan = [&](const gfx::Rect& r, float alpha) {
    if (!(alpha > 0) || r.isEmpty()) return;
    span.setColor(gfx::Color4f{tint.r, tint.g, tint.b, tint.a * alpha});
    for (const gfx::Rect& piece : outsideHoles(r)) canvas.drawRect(piece, span);
  };
  // Runs of device lines along one axis of a slice drawn texel for texel that way: each
  // line's alpha interpolated between the two texels nearest its centre, equal lines together.
  const auto lineRuns = [](double scale, double shift, double start, double length, double source,
                           const auto& alphaOfTexel, const auto& emit) {
    const double first = scale * start + shift, last = scale * (start + length) + shift;
    // A line belongs to the slice that contains its centre, with the start included and the end
    // excluded. Neighbouring slices share an edge value, so a line on the border is drawn by just
    // one of them.
    const double from = std::ceil(first - 0.5), to = std::ceil(last - 0.5);
    double runStart = from;
    // No real alpha is negative, so the first line is sure to open a run.
    float runAlpha = -1;
    for (double line = from; line < to; line += 1) {
      const double texel = source + ((line + 0.5 - shift) / scale - start) - 0.5;
      const double lower = std::floor(texel);
      const float weight = static_cast<float>(texel - lower);
      const float a = alphaOfTexel(static_cast<std::int32_t>(lower)),
                  b = alphaOfTexel(static_cast<std::int32_t>(lower) + 1);
      const float alpha = a + (b - a) * weight;
      if (alpha != runAlpha) {
        if (line > runStart) emit((runStart - shift) / scale, (line - shift) / scale, runAlpha);
        runStart = line;
        runAlpha = alpha;
      }
    }
    // The loop emits a run only when the alpha changes, so the last one is still open here.
    if (to > runStart) emit((runStart - shift) / scale, (to - shift) / scale, runAlpha);
  };

  const auto drawImagePieces = [&](const Slice& column, const Slice& row, const gfx::Rect& dst) {
    const std::vector<gfx::Rect> pieces = outsideHoles(dst);
    if (pieces.empty()) return;
    // Texels per local unit: 1 for an unstretched slice, and 1/67.4 for a single texel drawn 67.4
    // long.
    const double perX = (column.source1 - column.source0) / column.length;
    const double perY = (row.source1 - row.source0) / row.length;
    const double deviceLeft = scaleX * dst.left + shiftX, deviceTop = scaleY * dst.top + shiftY;
    if (integerScale && !column.stretched && !row.stretched && whole(deviceLeft) && whole(deviceTop)) {
      // On whole device pixels: texel for texel from the image enlarged to the device scale.
      const gfx::Ref<gfx::Image> enlarged =
          enlargedImage(entry, premultiplied, tinted, std::lround(scaleX), std::lround(scaleY));
      // Device pixels from here: in a recording, relative to where the picture will be played.
      const std::optional<gfx::Matrix> toDevice = recordedScale == 1 ? std::optional<gfx::Matrix>() : m.invert();
      if (enlarged && (recordedScale == 1 || toDevice)) {
        // The device position where texel 0 of the enlarged image would fall. A slice from texel
        // 25 at device 60 with scale 2 has its origin at 10, so its source begins at 60 − 10 = 50,
        // which is 25·2.
        const double originX = std::round(deviceLeft) - column.source0 * std::round(scaleX);
        const double originY = std::round(deviceTop) - row.source0 * std::round(scaleY);
        canvas.save();
        if (recordedScale == 1) canvas.resetMatrix();
        else canvas.concat(*toDevice);
        for (const gfx::Rect& piece : pieces) {
          const gfx::Rect device = gfx::Rect::makeLTRB(
              static_cast<float>(scaleX * piece.left + shiftX), static_cast<float>(scaleY * piece.top + shiftY),
              static_cast<float>(scaleX * piece.right + shiftX), static_cast<float>(scaleY * piece.bottom + shiftY));
          const gfx::Rect source = gfx::Rect::makeLTRB(
              static_cast<float>(device.left - originX), static_cast<float>(device.top - originY),
              static_cast<float>(device.right - originX), static_cast<float>(device.bottom - originY));
          canvas.drawImageRect(enlarged.get(), source, device, gfx::SamplingOptions::nearest(), nullptr,
                               gfx::SrcRectConstraint::kFast);
        }
        canvas.restore();
        return;
      }
    }
    // Also reached when the enlarged image or the inverse matrix could not be had. Each piece
    // takes the matching part of the source, so cutting around the holes does not shift the
    // picture.
    for (const gfx::Rect& piece : pieces) {
      const gfx::Rect source = gfx::Rect::makeLTRB(static_cast<float>(column.source0 + (piece.left - dst.left) * perX),
                                                   static_cast<float>(row.source0 + (piece.top - dst.top) * perY),
                                                   static_cast<float>(column.source0 + (piece.right - dst.left) * perX),
                                                   static_cast<float>(row.source0 + (piece.bottom - dst.top) * perY));
      canvas.drawImageRect(tinted.get(), source, piece, gfx::SamplingOptions::linear(), nullptr,
                           gfx::SrcRectConstraint::kFast);
    }
  };

  canvas.save();
  // Cuts the box itself out, with its true radii, so the shadow shows only around it. The holes
  // above merely save work under the box; this clip sets the visible edge.
  clipRRect(canvas, drawing, gfx::ClipOp::kDifference, true, s.x, s.y, w, h, s.smoothing);
  double top = s.y + s.offsetY - pad;
  for (const Slice& row : rows) {
    double left = s.x + s.offsetX - pad;
    for (const Slice& column : columns) {
      // The far edge uses the same sum that becomes the next slice's near edge, so both round to
      // the same float and no seam opens between them.
      const gfx::Rect dst =
          gfx::Rect::makeLTRB(static_cast<float>(left), static_cast<float>(top),
                              static_cast<float>(left + column.length), static_cast<float>(top + row.length));
      // A stretched slice in the grid is a single texel wide, so source0 alone identifies its
      // colour.
      const auto texelColumn = static_cast<std::int32_t>(column.source0);
      const auto texelRow = static_cast<std::int32_t>(row.source0);
      if (grid && row.stretched && column.stretched) {
        // The middle: one colour, most of it under the box.
        fillSpan(dst, alphaAt(texelColumn, texelRow));
      } else if (grid && axisAligned && column.stretched && !row.stretched) {
        // A stretched column: one colour across every device row.
        lineRuns(
            scaleY, shiftY, top, row.length, row.source0, [&](std::int32_t r) { return alphaAt(texelColumn, r); },
            [&](double from, double to, float alpha) {
              fillSpan(gfx::Rect::makeLTRB(dst.left, static_cast<float>(from), dst.right, static_cast<float>(to)),
                       alpha);
            });
      } else if (grid && axisAligned && row.stretched && !column.stretched) {
        // A stretched row: one colour down every device column.
        lineRuns(
            scaleX, shiftX, left, column.length, column.source0, [&](std::int32_t c) { return alphaAt(c, texelRow); },
            [&](double from, double to, float alpha) {
              fillSpan(gfx::Rect::makeLTRB(static_cast<float>(from), dst.top, static_cast<float>(to), dst.bottom),
                       alpha);
            });
      } else {
        // Takes the four corners of the grid, every layout in which an axis was not shortened, and
        // stretched edges when the matrix rotates, skews or flips.
        drawImagePieces(column, row, dst);
      }
      left += column.length;
    }
    top += row.length;
  }
  canvas.restore();
}

// Looks for a copy at scale 1 in the list that also holds the enlarged copies, so the limit of
// kTintsPerImage covers both kinds together and the least recently used one is dropped.
gfx::Ref<gfx::Image> LayerShadowCache::tintedImage(Entry& entry, std::uint32_t tint) {
  const auto hit = std::find_if(entry.tinted.begin(), entry.tinted.end(),
                                [&](const Tinted& t) { return t.tint == tint && t.scaleX == 1 && t.scaleY == 1; });
  if (hit != entry.tinted.end()) {
    std::rotate(entry.tinted.begin(), hit, hit + 1);
    return entry.tinted.front().image;
  }
  const std::vector<std::uint8_t>& alpha = entry.image->pixels();
  std::vector<std::uint8_t> rgba(alpha.size());
  const std::uint32_t channels[4] = {tint & 0xff, (tint >> 8) & 0xff, (tint >> 16) & 0xff, tint >> 24};
  for (std::size_t i = 0; i + 3 < alpha.size(); i += 4) {
    const std::uint32_t a = alpha[i + 3];
    // The tint is already premultiplied, so scaling all four channels by the mask's alpha keeps
    // the result premultiplied. Adding 127 rounds to nearest: 128·128 gives (16384 + 127) / 255 =
    // 64.
    for (std::size_t c = 0; c < 4; ++c) rgba[i + c] = static_cast<std::uint8_t>((channels[c] * a + 127) / 255);
  }
  gfx::Ref<gfx::Image> image = gfx::Image::makeFromRGBA(entry.image->width(), entry.image->height(), std::move(rgba));
  if (!image) return nullptr;
  entry.tinted.insert(entry.tinted.begin(), Tinted{tint, 1, 1, image});
  if (entry.tinted.size() > kTintsPerImage) entry.tinted.pop_back();
  return image;
}

gfx::Ref<gfx::Image> LayerShadowCache::enlargedImage(Entry& entry, std::uint32_t tint,
                                                     const gfx::Ref<gfx::Image>& tinted, std::int32_t scaleX,
                                                     std::int32_t scaleY) {
  // No copy is needed at scale 1, and returning here keeps such requests from adding a duplicate
  // to the list.
  if (scaleX == 1 && scaleY == 1) return tinted;
  const auto hit = std::find_if(entry.tinted.begin(), entry.tinted.end(), [&](const Tinted& t) {
    return t.tint == tint && t.scaleX == scaleX && t.scaleY == scaleY;
  });
  if (hit != entry.tinted.end()) {
    std::rotate(entry.tinted.begin(), hit, hit + 1);
    return entry.tinted.front().image;
  }
  // Each enlarged pixel is what the linear sampler reads at its centre: the four nearest
  // texels of the tinted image, edges clamped.
  const std::int32_t width = tinted->width(), height = tinted->height();
  // The caller asks only for sizes of at most 4096 on each axis, which keeps these products within
  // 32 bits.
  const std::int32_t wide = width * scaleX, tall = height * scaleY;
  const std::vector<std::uint8_t>& source = tinted->pixels();
  struct Tap {
    std::int32_t a, b;
    float t;
  };
  const auto taps = [](std::int32_t count, std::int32_t scale, std::int32_t limit) {
    std::vector<Tap> out(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      // At scale 2, pixel 0 maps to −0.25, so both taps clamp to texel 0; pixel 1 maps to 0.25 and
      // mixes three quarters of texel 0 with one quarter of texel 1. The weight comes from the
      // unclamped position.
      const float f = (float(i) + 0.5f) / float(scale) - 0.5f;
      const float lower = std::floor(f);
      const auto at = static_cast<std::int32_t>(lower);
      out[static_cast<std::size_t>(i)] = {std::clamp(at, 0, limit - 1), std::clamp(at + 1, 0, limit - 1), f - lower};
    }
    return out;
  };
  const std::vector<Tap> across = taps(wide, scaleX, width), down = taps(tall, scaleY, height);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(wide) * static_cast<std::size_t>(tall) * 4);
  for (std::int32_t y = 0; y < tall; ++y) {
    const Tap& v = down[static_cast<std::size_t>(y)];
    const std::uint8_t* upper = source.data() + static_cast<std::size_t>(v.a) * static_cast<std::size_t>(width) * 4;
    const std::uint8_t* lower = source.data() + static_cast<std::size_t>(v.b) * static_cast<std::size_t>(width) * 4;
    std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(wide) * 4;
    for (std::int32_t x = 0; x < wide; ++x) {
      const Tap& u = across[static_cast<std::size_t>(x)];
      for (std::int32_t c = 0; c < 4; ++c) {
        // Mixes across in the upper and lower rows first, then between the two results. All four
        // channels are premultiplied, so transparent texels do not darken or tint their
        // neighbours.
        const float aa = upper[u.a * 4 + c], ba = upper[u.b * 4 + c];
        const float ab = lower[u.a * 4 + c], bb = lower[u.b * 4 + c];
        const float first = aa + (ba - aa) * u.t, second = ab + (bb - ab) * u.t;
        out[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(first + (second - first) * v.t + 0.5f, 0.f, 255.f));
      }
    }
  }
  gfx::Ref<gfx::Image> image = gfx::Image::makeFromRGBA(wide, tall, std::move(rgba));
  if (!image) return nullptr;
  entry.tinted.insert(entry.tinted.begin(), Tinted{tint, scaleX, scaleY, image});
  if (entry.tinted.size() > kTintsPerImage) entry.tinted.pop_back();
  return image;
}

}  // namespace tarvo::render::box

#include "layout/box/layer_shadow.h"

#include "gfx/color_filters.h"
#include "gfx/surface.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarvo::render::box {
namespace {

constexpr double kSmoothedCornerReach = 1.52866495;
constexpr double kQuarterCircleHandle = 0.44771525016920644;
constexpr double kGaussNode = 0.7745966692414834;

// u = a + b·v + c·v² for v in [low, high].
struct CornerPiece {
  double low, high, c, b, a;
};

double fraction(double v) { return v - std::floor(v); }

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
  const double d = 1 / (y0 - y3);
  const double c = 0.9 * d * d * d *
                   (y1 * (2 * x0 - x2 - x3) + y0 * (3 * x3 - 2 * x1 - x2) + y2 * (x0 + x1 - 2 * x3) +
                    y3 * (2 * x2 + x1 - 3 * x0));
  const double b = d * (x0 - x3 + (y3 * y3 - y0 * y0) * c);
  const double a = x0 - y0 * (y0 * c + b);
  const auto primitive = [&](double y) { return a * y + b * y * y / 2 + c * y * y * y / 3; };
  bool pass = true;
  for (int third = 0; third < 3 && pass; ++third) {
    const double t0 = third / 3.0, t1 = (third + 1) / 3.0;
    const double mid = (t0 + t1) / 2, half = (t1 - t0) / 2;
    const auto f = [&](double t) { return q.xAt(t) * q.dyAt(t); };
    const double area =
        half * (8.0 / 9.0 * f(mid) + 5.0 / 9.0 * (f(mid - kGaussNode * half) + f(mid + kGaussNode * half)));
    const double exact = primitive(q.yAt(t1)) - primitive(q.yAt(t0));
    const double chord = std::hypot(q.xAt(t1) - q.xAt(t0), q.yAt(t1) - q.yAt(t0));
    pass = std::fabs(area - exact) <= chord / 8;
  }
  if (pass || depth < 2) {
    pieces.push_back({std::min(y0, y3), std::max(y0, y3), c, b, a});
    return;
  }
  Cubic first, second;
  q.split(first, second);
  flattenCorner(first, depth - 1, pieces);
  flattenCorner(second, depth - 1, pieces);
}

// Rounds halves away from zero.
double roundAway(double v) { return std::round(v); }

}  // namespace

std::string layerShadowLabel(const LayerShadowKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "shadow:";
  for (double v : key) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i, bits >>= 8) {
      const unsigned byte = unsigned(bits & 0xff);
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    }
  }
  return text + ";";
}

BlurKernel blurKernel(double sigma) {
  BlurKernel kernel;
  const double r = std::ceil(2.5 * sigma);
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
  kernel.weights[0] = 16384 - 2 * sides;
  return kernel;
}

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
      line[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min<std::int64_t>((sum + 8192) >> 14, 255));
    }
    for (std::int32_t i = 0; i < n; ++i) start[std::ptrdiff_t(i) * step] = line[static_cast<std::size_t>(i)];
  };
  for (std::int32_t row = 0; row < rows; ++row) pass(pixels.data() + std::ptrdiff_t(row) * columns, columns, 1);
  for (std::int32_t column = 0; column < columns; ++column) pass(pixels.data() + column, rows, columns);
}

double layerShadowPad(double sigma) { return sigma > 0 ? std::ceil(3 * sigma) + 1 : 1; }

void appendCornerPolyline(gfx::Path& path, double cornerX, double cornerY, Corner corner, double r) {
  if (!(r > 0)) {
    path.lineTo(static_cast<float>(cornerX), static_cast<float>(cornerY));
    return;
  }
  const Cubic quarter{{r, r * kQuarterCircleHandle, 0, 0}, {0, 0, r * kQuarterCircleHandle, r}};
  std::vector<CornerPiece> pieces;
  flattenCorner(quarter, 8, pieces);

  const bool top = corner == Corner::kTopLeft || corner == Corner::kTopRight;
  const bool left = corner == Corner::kTopLeft || corner == Corner::kBottomLeft;
  std::vector<double> offsets{0};
  if (top) {
    for (double boundary = std::floor(cornerY) + 1; boundary - cornerY < r; boundary += 1) {
      if (boundary - cornerY > 0) offsets.push_back(boundary - cornerY);
    }
  } else {
    for (double boundary = std::floor(cornerY); cornerY - boundary < r; boundary -= 1) {
      if (cornerY - boundary > 0) offsets.push_back(cornerY - boundary);
    }
  }
  offsets.push_back(r);
  const bool ascending = corner == Corner::kTopRight || corner == Corner::kBottomLeft;
  if (!ascending) std::reverse(offsets.begin(), offsets.end());
  for (const double v : offsets) {
    double u = 0;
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

ShadowAxis shadowAxis(double length, double pad, double k, double nearRadius, double farRadius, bool snap) {
  ShadowAxis axis;
  axis.farStart = std::floor(length - 1 - k * farRadius);
  axis.nearEnd = std::ceil(2 * pad + 1 + k * nearRadius);
  axis.extra = axis.farStart - axis.nearEnd - 2;
  if (axis.extra >= 1) {
    axis.fraction = snap ? fraction(length - axis.extra) : 0;
    axis.reduced = length - axis.extra - axis.fraction;
  } else {
    axis.fraction = snap ? fraction(length) : 0;
    axis.reduced = length - axis.fraction;
  }
  return axis;
}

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
  if (key[6] > 0) blurAlpha(alpha, columns, rows, blurKernel(key[6]));
  // Alpha-only pixels travel as premultiplied black; the paint's colour filter tints them.
  std::vector<std::uint8_t> rgba(alpha.size() * 4, 0);
  for (std::size_t i = 0; i < alpha.size(); ++i) rgba[i * 4 + 3] = alpha[i];
  return gfx::Image::makeFromRGBA(columns, rows, std::move(rgba));
}

void LayerShadowCache::draw(gfx::Canvas& canvas, const LayerShadow& s, BoxServices& services) {
  const double w = s.width, h = s.height;
  if (!(w > 0) || !(h > 0)) return;
  const BoxRadii drawing = overlapClamp(w, h, s.radii);
  BoxRadii image = drawing;
  if (s.snap) {
    image = overlapClamp(w, h, {roundAway(drawing.tl), roundAway(drawing.tr), roundAway(drawing.br),
                                roundAway(drawing.bl)});
  }
  const double pad = layerShadowPad(s.sigma);
  const double k = s.smoothing >= 0 ? kSmoothedCornerReach : 1;
  const ShadowAxis vertical =
      shadowAxis(h, pad, k, std::max(image.tl, image.tr), std::max(image.br, image.bl), s.snap);
  const ShadowAxis horizontal =
      shadowAxis(w, pad, k, std::max(image.tl, image.bl), std::max(image.tr, image.br), s.snap);
  const LayerShadowKey key{horizontal.reduced, vertical.reduced, image.tl, image.tr, image.br, image.bl, s.sigma,
                           s.smoothing};

  gfx::Ref<gfx::Image> picture;
  const auto hit = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (hit != entries_.end()) {
    std::rotate(entries_.begin(), hit, hit + 1);
    picture = entries_.front().image;
  } else {
    const double start = services.traceClock();
    std::string label;
    if (start >= 0) label = layerShadowLabel(key);
    picture = build(key, pad, services);
    if (picture) {
      entries_.insert(entries_.begin(), Entry{key, picture});
      bytes_ += picture->width() * picture->height();
      // The newest entry stays even when it alone exceeds the budget.
      while (bytes_ > kBudget && entries_.size() > 1) {
        bytes_ -= entries_.back().image->width() * entries_.back().image->height();
        entries_.pop_back();
      }
    }
    if (start >= 0) services.traceReport(kTraceKind, start, label);
  }
  if (!picture) return;

  struct Slice {
    double source0, source1, length;
  };
  const auto slices = [](const ShadowAxis& axis, double size) {
    std::vector<Slice> out;
    if (axis.extra < 1) {
      out.push_back({0, size, size + axis.fraction});
    } else {
      const double c = axis.nearEnd;
      out.push_back({0, c + 1, c + 1});
      out.push_back({c + 1, c + 2, axis.fraction + (axis.farStart - c - 1)});
      out.push_back({c + 2, size, size - c - 2});
    }
    return out;
  };
  const std::vector<Slice> columns = slices(horizontal, picture->width());
  const std::vector<Slice> rows = slices(vertical, picture->height());

  gfx::Paint paint;
  paint.setColor(gfx::Color4f{0, 0, 0, 1});
  gfx::Color4f tint = s.color;
  tint.a = std::clamp(tint.a, 0.f, 1.f);
  paint.setColorFilter(gfx::BlendColorFilter::make(tint, gfx::BlendMode::kSrcIn));
  canvas.save();
  clipRRect(canvas, drawing, gfx::ClipOp::kDifference, true, s.x, s.y, w, h, s.smoothing);
  double top = s.y + s.offsetY - pad;
  for (const Slice& row : rows) {
    double left = s.x + s.offsetX - pad;
    for (const Slice& column : columns) {
      canvas.drawImageRect(picture.get(),
                           gfx::Rect::makeLTRB(static_cast<float>(column.source0), static_cast<float>(row.source0),
                                               static_cast<float>(column.source1), static_cast<float>(row.source1)),
                           gfx::Rect::makeLTRB(static_cast<float>(left), static_cast<float>(top),
                                               static_cast<float>(left + column.length),
                                               static_cast<float>(top + row.length)),
                           gfx::SamplingOptions::linear(), &paint, gfx::SrcRectConstraint::kFast);
      left += column.length;
    }
    top += row.length;
  }
  canvas.restore();
}

}  // namespace tarvo::render::box

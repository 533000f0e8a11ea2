/*
 * Draws a rounded border by stretching a cached coverage image over the box. draw picks the cache
 * size, looks up its key, rasterises and stores an image on a miss, then copies nine cells, or the
 * whole image where the corners leave no room for a nine-patch. The key holds no colour, since the
 * image is alpha only and the caller's paint colours it. entries_ and pixels_ must change
 * together.
 */
#include "layout/box/border_raster_cache.h"

#include "gfx/surface.h"
#include "layout/box/key_text.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarvo::render::box {
namespace {

struct NinePatch {
  bool fits = false;
  double width = 0, height = 0;  // cache size in box units
  double left = 0, top = 0;      // left column and top row
};

// A 200 by 100 box with radii 12, border width 2 and inset 2 has inner radii 10, so left and top
// are 12 and the cache is 12 + 12 + 1 = 25 units each way. The extra unit is the strip that
// stretches.
NinePatch layoutOf(double w, double h, const BoxRadii& c, double borderWidth, double inset) {
  const double iTL = std::max(c.tl - borderWidth, 0.0), iTR = std::max(c.tr - borderWidth, 0.0),
               iBR = std::max(c.br - borderWidth, 0.0), iBL = std::max(c.bl - borderWidth, 0.0);
  NinePatch n;
  n.left = std::max(iTL, iBL) + inset;
  n.top = std::max(iTL, iTR) + inset;
  n.fits = w >= iTR + iBL + 2 * inset && w >= iBR + iTL + 2 * inset && h >= iBR + iTL + 2 * inset &&
           h >= iBL + iTR + 2 * inset;
  if (n.fits) {
    n.width = std::ceil(std::max(iTR, iBR) + inset) + std::ceil(n.left) + 1;
    n.height = std::ceil(std::max(iBL, iBR) + inset) + std::ceil(n.top) + 1;
  } else {
    n.width = w;
    n.height = h;
  }
  return n;
}

// ceil into an int: NaN or ≤ −2147483649 gives 0, ≥ 2147483648 the largest int.
std::int32_t pixelSize(double v) {
  const double c = std::ceil(v);
  // Converting a NaN or out-of-range double to int is undefined, so it is caught here; the 0 then
  // makes rasterize return null.
  if (std::isnan(c) || c <= -2147483649.0) return 0;
  if (c >= 2147483648.0) return 2147483647;
  return std::int32_t(c);
}

}  // namespace

std::string borderRasterKeyText(const BorderRasterKey& key) { return cacheKeyText("border:", key); }

gfx::Ref<gfx::Image> BorderRasterCache::rasterize(const BorderRasterKey& key, const BoxRadii& clamped, double width,
                                                  double inset, double scale, BoxServices& services) {
  const std::int32_t pw = pixelSize(key[0] * scale), ph = pixelSize(key[1] * scale);
  gfx::RasterBackend* backend = services.rasterBackend();
  if (pw < 1 || ph < 1 || !backend) return nullptr;
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(backend, pw, ph, gfx::ColorType::kAlpha8);
  if (!surface) return nullptr;
  gfx::Canvas* canvas = surface->getCanvas();
  // The path stays in box units; this scale brings it to device pixels.
  canvas->scale(float(scale), float(scale));
  gfx::Paint coverage;
  coverage.setAntiAlias(true);
  canvas->drawPath(ringPath(clamped, 0, 0, key[0], key[1], -1, width, inset), coverage);
  return surface->makeImageSnapshot();
}

void BorderRasterCache::draw(gfx::Canvas& canvas, const gfx::Paint& paint, double x, double y, double w, double h,
                             const BoxRadii& clamped, double width, double inset, double scale, BoxServices& services) {
  const NinePatch n = layoutOf(w, h, clamped, width, inset);
  const BorderRasterKey key{n.width, n.height, clamped.tl, clamped.tr, clamped.br, clamped.bl, width, inset, scale};
  gfx::Ref<gfx::Image> image;
  const auto hit = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (hit != entries_.end()) {
    // Moves the hit to the front and keeps the others in order: A B C with a hit on C becomes C A
    // B.
    std::rotate(entries_.begin(), hit, hit + 1);
    image = entries_.front().image;
  } else {
    const double start = services.traceClock();
    std::string label;
    // A negative clock skips both the label and the report.
    if (start >= 0) label = borderRasterKeyText(key);
    image = rasterize(key, clamped, width, inset, scale, services);
    if (image) {
      entries_.insert(entries_.begin(), Entry{key, image});
      pixels_ += std::uint64_t(image->width()) * std::uint64_t(image->height());
      // The newest entry stays even when it alone exceeds the budget.
      while (pixels_ > kPixelBudget && entries_.size() >= 2) {
        // Subtracts the same product that was added on insertion, so pixels_ matches the entries
        // left.
        const Entry& last = entries_.back();
        pixels_ -= std::uint64_t(last.image->width()) * std::uint64_t(last.image->height());
        entries_.pop_back();
      }
    }
    if (start >= 0) services.traceReport(kTraceKind, start, label);
  }
  // A failed rasterisation is not stored, so the next draw tries again.
  if (!image) return;

  const gfx::SamplingOptions linear = gfx::SamplingOptions::linear();
  const auto cell = [&](double sl, double st, double sr, double sb, double dl, double dt, double dw, double dh) {
    // Skips empty cells, such as a middle column of width 0.
    if (!(dw > 0) || !(dh > 0)) return;
    canvas.drawImageRect(
        image.get(), gfx::Rect::makeLTRB(float(sl * scale), float(st * scale), float(sr * scale), float(sb * scale)),
        gfx::Rect::makeLTRB(float(dl), float(dt), float(dl + dw), float(dt + dh)), linear, &paint,
        gfx::SrcRectConstraint::kFast);
  };
  if (!n.fits) {
    canvas.drawImageRect(image.get(), gfx::Rect::makeLTRB(0, 0, float(scale * w), float(scale * h)),
                         gfx::Rect::makeLTRB(float(x), float(y), float(x + w), float(y + h)), linear, &paint,
                         gfx::SrcRectConstraint::kFast);
    return;
  }
  // Rounding up can make the fixed columns wider than the box. With left 12.3, cache width 27 and
  // w = 25, f is 25/26: the outer columns shrink to 25 together and the middle one gets 0.
  const double f = n.width - 1 <= w ? 1 : w / (n.width - 1);
  const double g = n.height - 1 <= h ? 1 : h / (n.height - 1);
  const double srcX[4] = {0, n.left, n.left + 1, n.width};
  const double srcY[4] = {0, n.top, n.top + 1, n.height};
  const double dstW[3] = {n.left * f, std::max(w - (n.width - 1), 0.0), (n.width - n.left - 1) * f};
  const double dstH[3] = {n.top * g, std::max(h - (n.height - 1), 0.0), (n.height - n.top - 1) * g};
  double dy = y;
  for (int row = 0; row < 3; ++row) {
    double dx = x;
    for (int col = 0; col < 3; ++col) {
      cell(srcX[col], srcY[row], srcX[col + 1], srcY[row + 1], dx, dy, dstW[col], dstH[row]);
      dx += dstW[col];
    }
    dy += dstH[row];
  }
}

}  // namespace tarvo::render::box

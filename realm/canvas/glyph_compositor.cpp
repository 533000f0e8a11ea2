#include "realm/canvas/glyph_compositor.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "realm/canvas/canvas_painter.h"

namespace tarvo::realm::canvas {
namespace {

// Fonts and glyphs kept at most: a page with more starts the keeping over.
constexpr std::size_t kFonts = 32, kGlyphsPerFont = 2048;
// Line masks kept at most, and the most glyphs a kept mask is made of.
constexpr std::size_t kLineMasks = 256, kLineGlyphs = 256;
// The empty pixels kept around each glyph's mask while it is drawn, to see that the whole of
// the glyph fell inside.
constexpr int kMargin = 3;
// Glyph masks larger than this are left to cairo.
constexpr double kLargestMask = 256;
// Origins farther out than this (in pixels) are left to cairo.
constexpr double kFarthest = 1 << 20;

// cairo's rounding of a glyph's origin to a pixel: halves toward positive infinity.
int originPixel(double v) { return int(std::floor(v + .5)); }

// cairo's conversion of a box edge to 24.8 fixed point (to the nearest, halves to even).
// `unsure` is set where `v` lies so near a half step that a last-bit difference in how cairo
// came to it could round it the other way: not for edges on a grid of 2^-20 (font metrics
// are), which the sums here and cairo's make exactly.
int32_t fixedOf(double v, bool& unsure) {
  const double steps = v * 256;
  const double fine = v * 1048576;
  if (std::trunc(fine) != fine) unsure = unsure || std::fabs(std::fabs(steps - std::floor(steps)) - 0.5) < 1e-6;
  return int32_t(std::nearbyint(steps));
}

// The far edge of a glyph's box from its near edge and extent, as cairo holds it (it keeps the
// far edge and reports the extent as their difference); unsure where the sum is not exact.
double farEdge(double near, double extent, bool& unsure) {
  const double far = near + extent;
  unsure = unsure || far - near != extent || far - extent != near;
  return far;
}

// The composite of a glyph onto the boxes before it, as cairo tests whether they overlap.
bool meetsBox(const std::array<int32_t, 4>& box, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == x2 || y1 == y2) return false;
  return x2 > box[0] && x1 < box[2] && y2 > box[1] && y1 < box[3];
}

}  // namespace

GlyphCompositor::GlyphCompositor() : cache_(pixman_glyph_cache_create()) {}

void GlyphCompositor::forgetAll() {
  last_.valid = false;
  cache_.reset(pixman_glyph_cache_create());
  lineMasks_.clear();
  fonts_.clear();
}

GlyphCompositor::Font* GlyphCompositor::fontFor(cairo_scaled_font_t* font) {
  if (auto found = fonts_.find(font); found != fonts_.end()) return found->second.get();
  if (fonts_.size() >= kFonts) forgetAll();
  auto kept = std::make_unique<Font>();
  // Held, so that no other font takes its address while it is kept.
  kept->font = app::CairoPtr<cairo_scaled_font_t>::adopt(cairo_scaled_font_reference(font));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_scaled_font_get_font_options(font, options);
  // Without antialiasing cairo's masks are one bit a pixel and it treats overlaps otherwise.
  const bool antialiased = cairo_font_options_get_antialias(options) != CAIRO_ANTIALIAS_NONE &&
                           cairo_font_options_get_antialias(options) != CAIRO_ANTIALIAS_SUBPIXEL;
  cairo_font_options_destroy(options);
  cairo_matrix_t scale;
  cairo_scaled_font_get_scale_matrix(font, &scale);
  // cairo leaves out glyphs whose origin lies more than ten times this beyond the clip; one
  // time this is always drawn.
  kept->reach = std::max(std::fabs(scale.xx) + std::fabs(scale.xy), std::fabs(scale.yx) + std::fabs(scale.yy));
  kept->usable =
      cache_ && antialiased && cairo_scaled_font_status(font) == CAIRO_STATUS_SUCCESS && std::isfinite(kept->reach);
  Font* out = kept.get();
  fonts_.emplace(font, std::move(kept));
  return out;
}

const GlyphCompositor::Glyph& GlyphCompositor::glyphOf(Font& font, unsigned long index) {
  static const Glyph unusable;
  const std::size_t page = index / kGlyphsPerPage;
  if (page >= kPages) return unusable;
  if (page < font.pages.size() && font.pages[page] && (*font.pages[page])[index % kGlyphsPerPage].made)
    return (*font.pages[page])[index % kGlyphsPerPage];
  if (font.made >= kGlyphsPerFont) return unusable;
  if (page >= font.pages.size()) font.pages.resize(page + 1);
  if (!font.pages[page]) font.pages[page] = std::make_unique<std::array<Glyph, kGlyphsPerPage>>();
  Glyph& glyph = (*font.pages[page])[index % kGlyphsPerPage];
  glyph.made = true;
  ++font.made;
  cairo_glyph_t at{index, 0, 0};
  cairo_text_extents_t extents;
  cairo_scaled_font_glyph_extents(font.font.get(), &at, 1, &extents);
  bool unsure = false;
  glyph.box = {fixedOf(extents.x_bearing, unsure), fixedOf(extents.y_bearing, unsure),
               fixedOf(farEdge(extents.x_bearing, extents.width, unsure), unsure),
               fixedOf(farEdge(extents.y_bearing, extents.height, unsure), unsure)};
  if (unsure || !std::isfinite(extents.width) || !std::isfinite(extents.height) ||
      !(extents.width < kLargestMask && extents.height < kLargestMask) ||
      cairo_scaled_font_status(font.font.get()) != CAIRO_STATUS_SUCCESS)
    return glyph;
  // The glyph drawn by cairo in opaque white onto nothing, at a whole pixel: its coverage.
  const int left = int(std::floor(extents.x_bearing)), top = int(std::floor(extents.y_bearing));
  const int width = int(std::ceil(extents.x_bearing + extents.width)) - left + 2 * kMargin;
  const int height = int(std::ceil(extents.y_bearing + extents.height)) - top + 2 * kMargin;
  auto surface = app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  auto cr = app::CairoPtr<cairo_t>::adopt(cairo_create(surface.get()));
  glyph.originX = kMargin - left;
  glyph.originY = kMargin - top;
  cairo_set_scaled_font(cr.get(), font.font.get());
  cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
  at = {index, double(glyph.originX), double(glyph.originY)};
  cairo_show_glyphs(cr.get(), &at, 1);
  cairo_surface_flush(surface.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS || cairo_get_scaled_font(cr.get()) != font.font.get())
    return glyph;
  // Every covered pixel lies within the glyph's box rounded out to whole pixels, so that
  // cairo's compositing within that box and within the clip alone leave the same.
  const uint8_t* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const int x0 = glyph.originX + int(std::floor(glyph.box[0] / 256.0)),
            x1 = glyph.originX + int(std::ceil(glyph.box[2] / 256.0));
  const int y0 = glyph.originY + int(std::floor(glyph.box[1] / 256.0)),
            y1 = glyph.originY + int(std::ceil(glyph.box[3] / 256.0));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (data[size_t(y) * size_t(stride) + size_t(x)] != 0 && (x < x0 || x >= x1 || y < y0 || y >= y1)) return glyph;
  // Kept as the box alone, as large as cairo's own mask of the glyph: pixman composites every
  // pixel of a mask, covered or not.
  const int keptWidth = std::max(x1 - x0, 0), keptHeight = std::max(y1 - y0, 0);
  if (keptWidth > 0 && keptHeight > 0) {
    glyph.mask.reset(pixman_image_create_bits(PIXMAN_a8, keptWidth, keptHeight, nullptr, 0));
    if (!glyph.mask) return glyph;
    auto* bits = reinterpret_cast<uint8_t*>(pixman_image_get_data(glyph.mask.get()));
    const int bitsStride = pixman_image_get_stride(glyph.mask.get());
    for (int y = 0; y < keptHeight; ++y)
      std::memcpy(bits + size_t(y) * size_t(bitsStride), data + size_t(y0 + y) * size_t(stride) + size_t(x0),
                  size_t(keptWidth));
  }
  glyph.originX -= x0;
  glyph.originY -= y0;
  glyph.usable = true;
  return glyph;
}

bool GlyphCompositor::sourceFor(const Paint& paint, double sourceAlpha, bool scriptOrder) {
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const bool known = same(colour_.sourceAlpha, sourceAlpha) && colour_.scriptOrder == scriptOrder &&
                     std::equal(paint.color.begin(), paint.color.end(), colour_.color.begin(), same);
  if (!known) {
    // The colour as cairo makes it of setCanvasPaint's source: painted over nothing, it is
    // the solid pixel cairo composites with.
    if (!colourContext_) {
      colourPixel_ = app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
      colourContext_ = app::CairoPtr<cairo_t>::adopt(cairo_create(colourPixel_.get()));
    }
    cairo_t* cr = colourContext_.get();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setCanvasPaint(cr, paint, sourceAlpha, CAIRO_FILTER_BILINEAR, scriptOrder);
    cairo_paint(cr);
    cairo_surface_flush(colourPixel_.get());
    colour_.sourceAlpha = -1;  // until the pixel is in
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
    std::memcpy(&colour_.pixel, cairo_image_surface_get_data(colourPixel_.get()), sizeof colour_.pixel);
    colour_.color = paint.color;
    colour_.sourceAlpha = sourceAlpha;
    colour_.scriptOrder = scriptOrder;
  }
  if (!known || !source_) {
    // Each channel's byte in both bytes of pixman's 16 bits: pixman takes the high byte back.
    const auto wide = [](uint32_t pixel, int shift) { return uint16_t(((pixel >> shift) & 0xff) * 0x101); };
    const pixman_color_t colour{wide(colour_.pixel, 16), wide(colour_.pixel, 8), wide(colour_.pixel, 0),
                                wide(colour_.pixel, 24)};
    source_.reset(pixman_image_create_solid_fill(&colour));
  }
  return source_ != nullptr;
}

pixman_image_t* GlyphCompositor::canvasImage(CanvasSurface& canvas) {
  const auto pixels = canvas.pixels();
  if (pixels.empty()) return nullptr;
  if (canvasImage_ && canvasBytes_ == pixels.data() && canvasWidth_ == canvas.width() &&
      canvasHeight_ == canvas.height())
    return canvasImage_.get();
  canvasImage_.reset(pixman_image_create_bits(PIXMAN_a8r8g8b8, int(canvas.width()), int(canvas.height()),
                                              reinterpret_cast<uint32_t*>(pixels.data()), int(canvas.width()) * 4));
  canvasBytes_ = pixels.data();
  canvasWidth_ = canvas.width();
  canvasHeight_ = canvas.height();
  return canvasImage_.get();
}

bool GlyphCompositor::fill(CanvasSurface& canvas, cairo_scaled_font_t* font, std::span<const cairo_glyph_t> glyphs,
                           const Paint& paint, double sourceAlpha, bool scriptOrder) {
  if (glyphs.empty() || !scriptOrder || !canvas.clipIsBox() || cairo_status(canvas.context()) != CAIRO_STATUS_SUCCESS)
    return false;
  Font* kept = fontFor(font);
  if (!kept || !kept->usable) return false;
  const PixelBox clip = canvas.clipBox();
  if (clip.empty()) return false;
  if (!sourceFor(paint, sourceAlpha, scriptOrder)) return false;
  pixman_image_t* target = canvasImage(canvas);
  if (!target) return false;
  // A line drawn again where it was, in the same font and clip, is placed as it was.
  const bool again = last_.valid && last_.font == kept && last_.clip.x0 == clip.x0 && last_.clip.y0 == clip.y0 &&
                     last_.clip.x1 == clip.x1 && last_.clip.y1 == clip.y1 && last_.glyphs.size() == glyphs.size() &&
                     std::memcmp(last_.glyphs.data(), glyphs.data(), glyphs.size_bytes()) == 0;
  if (!again && !place(*kept, glyphs, clip)) return false;
  if (!last_.line) return true;  // cairo draws nothing either
  const PixelBox& covered = last_.covered;
  pixman_region32_t region;
  pixman_region32_init_rect(&region, clip.x0, clip.y0, unsigned(clip.x1 - clip.x0), unsigned(clip.y1 - clip.y0));
  pixman_image_set_clip_region32(target, &region);
  canvas.beginDrawing(covered, true);
  bool drew = true;
  if (last_.line->mask) {
    // One composite of the added coverage: what cairo's mask leaves, and, where no two glyphs
    // share a pixel, what its glyph by glyph compositing leaves.
    const int maskX = last_.anchorX + last_.line->x, maskY = last_.anchorY + last_.line->y;
    pixman_image_composite32(PIXMAN_OP_OVER, source_.get(), last_.line->mask.get(), target, 0, 0, covered.x0 - maskX,
                             covered.y0 - maskY, covered.x0, covered.y0, covered.x1 - covered.x0,
                             covered.y1 - covered.y0);
  } else {
    drew = compositeOneByOne(target);
  }
  canvas.finishDrawing();
  pixman_image_set_clip_region32(target, nullptr);
  pixman_region32_fini(&region);
  return drew;
}

bool GlyphCompositor::place(Font& kept, std::span<const cairo_glyph_t> glyphs, const PixelBox& clip) {
  last_.valid = false;
  // The glyphs' pixels and boxes as cairo places them, and whether a box meets those before it.
  // Glyphs that cover nothing (spaces) count for the boxes alone. The line's shape (its
  // glyphs and their pixels from the first one's) keys the mask kept of it: both decisions
  // hold wherever whole pixels move it.
  placed_.clear();
  placedGlyphs_.clear();
  shape_.font = &kept;
  shape_.glyphs.clear();
  std::array<int32_t, 4> box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  bool overlap = false;
  int anchorX = 0, anchorY = 0;
  for (const cairo_glyph_t& at : glyphs) {
    // cairo leaves out glyphs far beyond the clip; those near enough it always draws.
    if (!(at.x >= clip.x0 - kept.reach && at.x <= clip.x1 + kept.reach && at.y >= clip.y0 - kept.reach &&
          at.y <= clip.y1 + kept.reach && std::fabs(at.x) < kFarthest && std::fabs(at.y) < kFarthest))
      return false;
    const Glyph& glyph = glyphOf(kept, at.index);
    if (!glyph.usable) return false;
    const int x = originPixel(at.x), y = originPixel(at.y);
    if (shape_.glyphs.empty()) anchorX = x, anchorY = y;
    shape_.glyphs.insert(shape_.glyphs.end(), {int64_t(at.index), x - anchorX, y - anchorY});
    const int32_t x1 = x * 256 + glyph.box[0], y1 = y * 256 + glyph.box[1];
    const int32_t x2 = x * 256 + glyph.box[2], y2 = y * 256 + glyph.box[3];
    if (!overlap) overlap = meetsBox(box, x1, y1, x2, y2);
    box = {std::min(box[0], x1), std::min(box[1], y1), std::max(box[2], x2), std::max(box[3], y2)};
    if (!glyph.mask) continue;
    placed_.push_back({x, y, nullptr});
    placedGlyphs_.push_back({at.index, &glyph});
  }
  // What the glyphs' boxes cover, rounded out to pixels, and that within the clip: cairo's
  // extent of the mask it adds the glyphs into.
  const PixelBox boxed{int(std::floor(box[0] / 256.0)), int(std::floor(box[1] / 256.0)), int(std::ceil(box[2] / 256.0)),
                       int(std::ceil(box[3] / 256.0))};
  last_.covered = boxed.intersect(clip);
  last_.line = nullptr;
  if (!last_.covered.empty() && !placed_.empty()) {
    last_.line = lineMaskFor(overlap, boxed, anchorX, anchorY);
    if (!last_.line) return false;
  }
  last_.font = &kept;
  last_.clip = clip;
  last_.glyphs.assign(glyphs.begin(), glyphs.end());
  last_.anchorX = anchorX;
  last_.anchorY = anchorY;
  last_.valid = true;
  return true;
}

bool GlyphCompositor::compositeOneByOne(pixman_image_t* target) {
  pixman_glyph_cache_t* cache = cache_.get();
  pixman_glyph_cache_freeze(cache);
  bool complete = true;
  for (std::size_t i = 0; i < placed_.size() && complete; ++i) {
    void* key = reinterpret_cast<void*>(uintptr_t(placedGlyphs_[i].index));
    void* fontKey = const_cast<Font*>(shape_.font);  // pixman only compares it
    const Glyph& glyph = *placedGlyphs_[i].glyph;
    placed_[i].glyph = pixman_glyph_cache_lookup(cache, fontKey, key);
    if (!placed_[i].glyph)
      placed_[i].glyph = pixman_glyph_cache_insert(cache, fontKey, key, glyph.originX, glyph.originY, glyph.mask.get());
    complete = placed_[i].glyph != nullptr;
  }
  // Without every glyph in the cache nothing is drawn, and the pixels stay as they were.
  if (complete)
    pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, source_.get(), target, 0, 0, 0, 0, cache, int(placed_.size()),
                                    placed_.data());
  pixman_glyph_cache_thaw(cache);
  return complete;
}

const GlyphCompositor::LineMask* GlyphCompositor::lineMaskFor(bool overlap, const PixelBox& boxed, int anchorX,
                                                              int anchorY) {
  if (auto found = lineMasks_.find(shape_); found != lineMasks_.end()) return &found->second;
  if (lineMasks_.size() >= kLineMasks) {
    last_.valid = false;
    lineMasks_.clear();
  }
  LineMask line;
  line.x = boxed.x0 - anchorX;
  line.y = boxed.y0 - anchorY;
  // Where the boxes do not meet, cairo composites glyph by glyph; the added coverage leaves
  // the same only if no two glyphs' masks share a pixel.
  const auto rect = [&](std::size_t i) {
    const Glyph& glyph = *placedGlyphs_[i].glyph;
    const int x0 = placed_[i].x - glyph.originX, y0 = placed_[i].y - glyph.originY;
    return PixelBox{x0, y0, x0 + pixman_image_get_width(glyph.mask.get()),
                    y0 + pixman_image_get_height(glyph.mask.get())};
  };
  bool shared = false;
  for (std::size_t i = 0; i < placed_.size() && !overlap && !shared; ++i)
    for (std::size_t j = i + 1; j < placed_.size() && !shared; ++j) shared = !rect(i).intersect(rect(j)).empty();
  if (!shared && placed_.size() <= kLineGlyphs) {
    line.mask.reset(pixman_image_create_bits(PIXMAN_a8, boxed.x1 - boxed.x0, boxed.y1 - boxed.y0, nullptr, 0));
    if (!line.mask) return nullptr;
    for (std::size_t i = 0; i < placed_.size(); ++i) {
      const PixelBox at = rect(i);
      pixman_image_composite32(PIXMAN_OP_ADD, placedGlyphs_[i].glyph->mask.get(), nullptr, line.mask.get(), 0, 0, 0, 0,
                               at.x0 - boxed.x0, at.y0 - boxed.y0, at.x1 - at.x0, at.y1 - at.y0);
    }
  }
  return &lineMasks_.emplace(shape_, std::move(line)).first->second;
}

std::size_t GlyphCompositor::ShapeHash::operator()(const Shape& shape) const {
  std::size_t hash = std::hash<const void*>()(shape.font);
  for (int64_t part : shape.glyphs) hash = hash * 1000003u ^ std::hash<int64_t>()(part);
  return hash;
}

}  // namespace tarvo::realm::canvas

// A solid colour's glyphs composited straight into a canvas's pixels with pixman, the way
// cairo's image compositor composites them.
//
// A short label drawn through cairo_show_glyphs spends more in cairo's bookkeeping (gstate,
// pattern and surface wrappers, composite rectangles, its global glyph cache and its locks)
// than in pixman's blending. For source-over of a colour into a canvas whose clip is a pixel
// box, what cairo does is known: glyph origins rounded to whole pixels, then either each
// glyph's coverage composited onto the pixels one by one or, when a glyph's box meets the
// boxes of those before it, all of them added into one mask over the boxes first. This does
// the same with the same coverage (each glyph drawn once by cairo itself into a mask of its
// own) and the same colour (painted once by cairo). A line's added coverage is kept by its
// shape and composited in one go, which where no two glyphs share a pixel leaves what the one
// by one compositing leaves. Whatever it cannot be sure of it declines.
#pragma once

#include <cairo.h>
#include <pixman.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "app/CairoPtr.h"
#include "app/PixmanPtr.h"
#include "realm/canvas/canvas_surface.h"
#include "realm/canvas/draw_state.h"

namespace tarvo::realm::canvas {

class GlyphCompositor {
 public:
  GlyphCompositor();
  GlyphCompositor(const GlyphCompositor&) = delete;
  GlyphCompositor& operator=(const GlyphCompositor&) = delete;

  // Source-over of `glyphs` (device positions) of `font`, the font the canvas's context draws
  // them with, in the colour setCanvasPaint makes of `paint` with these arguments, into
  // `canvas` within its clip, which must be a pixel box. Leaves what cairo_show_glyphs would;
  // answers false, having touched nothing, where it cannot be sure of that.
  bool fill(CanvasSurface& canvas, cairo_scaled_font_t* font, std::span<const cairo_glyph_t> glyphs, const Paint& paint,
            double sourceAlpha, bool scriptOrder);

 private:
  static constexpr std::size_t kGlyphsPerPage = 256, kPages = 256;
  // One glyph's coverage as cairo draws it, trimmed to its box, with the pixel of it at the
  // glyph's origin, and its box as cairo keeps it (24.8 fixed point, from the origin); no mask
  // for a glyph that covers nothing.
  struct Glyph {
    bool made = false, usable = false;
    std::array<int32_t, 4> box{};  // x1, y1, x2, y2
    app::UniquePtr<pixman_image_t> mask;
    int originX = 0, originY = 0;
  };
  struct Font {
    app::CairoPtr<cairo_scaled_font_t> font;
    bool usable = false;
    double reach = 0;  // how far off the clip a glyph's origin may lie and still be drawn
    // By glyph index, a page of them at a time (fonts number their glyphs from 0).
    std::vector<std::unique_ptr<std::array<Glyph, kGlyphsPerPage>>> pages;
    std::size_t made = 0;
  };
  struct PlacedGlyph {
    unsigned long index;
    const Glyph* glyph;
  };
  // A line's font, and its glyphs' indices and pixels from the first glyph's.
  struct Shape {
    const Font* font = nullptr;
    std::vector<int64_t> glyphs;
    bool operator==(const Shape&) const = default;
  };
  struct ShapeHash {
    std::size_t operator()(const Shape& shape) const;
  };
  // The coverage of a line's glyphs added together, from (x, y) off its first glyph's pixel;
  // none where its glyphs are composited one by one.
  struct LineMask {
    app::UniquePtr<pixman_image_t> mask;
    int x = 0, y = 0;
  };
  Font* fontFor(cairo_scaled_font_t* font);
  const Glyph& glyphOf(Font& font, unsigned long index);
  // Makes `source_` the colour setCanvasPaint makes of these.
  bool sourceFor(const Paint& paint, double sourceAlpha, bool scriptOrder);
  pixman_image_t* canvasImage(CanvasSurface& canvas);
  // Places `glyphs` as cairo would within `clip` into `last_` (and `placed_`, `placedGlyphs_`
  // and `shape_`); false where the compositor cannot be sure of what cairo does.
  bool place(Font& kept, std::span<const cairo_glyph_t> glyphs, const PixelBox& clip);
  // The kept mask of the line `shape_` describes (made now if need be), of the glyphs
  // `placed_` and `placedGlyphs_` hold; none when it cannot be made.
  const LineMask* lineMaskFor(bool overlap, const PixelBox& boxed, int anchorX, int anchorY);
  // pixman's glyph by glyph compositing of `placed_`, as cairo's; false when it drew nothing.
  bool compositeOneByOne(pixman_image_t* target);
  void forgetAll();

  app::UniquePtr<pixman_glyph_cache_t> cache_;
  std::unordered_map<cairo_scaled_font_t*, std::unique_ptr<Font>> fonts_;
  // One fill's glyphs, kept from fill to fill for their room.
  std::vector<pixman_glyph_t> placed_;
  std::vector<PlacedGlyph> placedGlyphs_;
  Shape shape_;
  std::unordered_map<Shape, LineMask, ShapeHash> lineMasks_;
  // The last line placed: its font, clip and glyphs, and where and how it is composited (no
  // line where it covers nothing).
  struct Placed {
    bool valid = false;
    const Font* font = nullptr;
    PixelBox clip, covered;
    std::vector<cairo_glyph_t> glyphs;
    const LineMask* line = nullptr;
    int anchorX = 0, anchorY = 0;
  };
  Placed last_;
  // The last colour asked for and the pixel cairo painted of it.
  struct Colour {
    std::array<double, 4> color{};
    double sourceAlpha = -1;
    bool scriptOrder = false;
    uint32_t pixel = 0;
  };
  Colour colour_;
  app::CairoPtr<cairo_surface_t> colourPixel_;
  app::CairoPtr<cairo_t> colourContext_;
  app::UniquePtr<pixman_image_t> source_;
  // The last canvas's pixels as pixman sees them (the same memory, the same size).
  app::UniquePtr<pixman_image_t> canvasImage_;
  const void* canvasBytes_ = nullptr;
  uint32_t canvasWidth_ = 0, canvasHeight_ = 0;
};

}  // namespace tarvo::realm::canvas

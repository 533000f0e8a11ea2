// Coverage from cairo into an A8 image surface over the mask's area. Affine matrices go
// to cairo; with perspective the flattened outline is projected point by point.
#include "coverage.h"

#include "app/CairoPtr.h"

#include <cstring>

namespace tarvo::raster {

namespace {

// The index i runs alongside the verbs, each reading from its own first point. With project null
// the points go in unchanged for cairo's matrix to place; otherwise they are mapped here, and that
// matrix must not hold m too or it would apply twice.
void appendPath(cairo_t* cr, const gfx::Path& p, const gfx::Matrix* project) {
  const auto& pts = p.points();
  size_t i = 0;
  auto map = [&](gfx::Point q) { return project ? project->mapXY(q.x, q.y) : q; };
  gfx::Point current{0, 0};
  for (gfx::PathVerb v : p.verbs()) {
    switch (v) {
      case gfx::PathVerb::kMove: {
        gfx::Point q = map(pts[i]);
        cairo_move_to(cr, q.x, q.y);
        // Kept in path coordinates, not projected ones, because the curve cases interpolate before
        // mapping.
        current = pts[i];
        break;
      }
      case gfx::PathVerb::kLine: {
        gfx::Point q = map(pts[i]);
        cairo_line_to(cr, q.x, q.y);
        current = pts[i];
        break;
      }
      case gfx::PathVerb::kQuad:
      case gfx::PathVerb::kCubic: {
        gfx::Point c1, c2, e;
        // Cairo's curves are cubics, so a quad is raised to the same curve as a cubic: from (0,0)
        // with control (3,3) to (6,0), c1 is (2,2) and c2 is (4,2).
        if (v == gfx::PathVerb::kQuad) {
          e = pts[i + 1];
          c1 = {current.x + 2.f / 3 * (pts[i].x - current.x), current.y + 2.f / 3 * (pts[i].y - current.y)};
          c2 = {e.x + 2.f / 3 * (pts[i].x - e.x), e.y + 2.f / 3 * (pts[i].y - e.y)};
        } else {
          c1 = pts[i], c2 = pts[i + 1], e = pts[i + 2];
        }
        if (!project) {
          cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, e.x, e.y);
        } else {
          // Projective maps do not keep Béziers: flatten before projecting.
          for (int k = 1; k <= 16; ++k) {
            // k = 0 would repeat the current point; k = 16 gives u = 0, so the last line ends on
            // e.
            float t = k / 16.f, u = 1 - t;
            gfx::Point b{u * u * u * current.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x,
                         u * u * u * current.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y};
            gfx::Point q = map(b);
            cairo_line_to(cr, q.x, q.y);
          }
        }
        current = e;
        break;
      }
      case gfx::PathVerb::kClose: cairo_close_path(cr); break;
    }
    i += gfx::pointsForVerb(v);
  }
}

class CairoCoverage final : public CoverageRasterizer {
 public:
  const char* name() const override { return "cairo"; }

  void rasterize(const Shape& shape, Mask* mask) override {
    const gfx::IRect& a = mask->area;
    if (a.isEmpty()) return;
    auto surface =
        app::CairoPtr<cairo_surface_t>::adopt(cairo_image_surface_create(CAIRO_FORMAT_A8, a.width(), a.height()));
    auto cr = app::CairoPtr<cairo_t>::adopt(cairo_create(surface.get()));
    // Puts the area's corner at surface pixel (0,0): with an area starting at (10,20), device
    // point (12,25) lands on (2,5). It precedes the shape's matrix because cairo applies the later
    // transform to points first.
    cairo_translate(cr.get(), -a.left, -a.top);
    cairo_set_antialias(cr.get(), shape.antiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr.get(), shape.path->isEvenOdd() ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    const gfx::Matrix& m = shape.matrix;
    bool persp = m.hasPerspective();
    bool hairline = shape.stroke && shape.strokeWidth <= 0;
    // A hairline is mapped point by point even when affine, so that cairo's matrix holds just the
    // translation and the 1.0 width below means one device pixel. Other affine strokes have their
    // width scaled by cm: 2 under a scale of 3 draws 6 pixels.
    if (!persp && !hairline) {
      cairo_matrix_t cm;
      cairo_matrix_init(&cm, m[0], m[3], m[1], m[4], m[2], m[5]);
      cairo_transform(cr.get(), &cm);
      appendPath(cr.get(), *shape.path, nullptr);
    } else {
      appendPath(cr.get(), *shape.path, &m);
    }
    if (!shape.stroke) {
      cairo_fill(cr.get());
    } else {
      cairo_set_line_width(cr.get(), hairline ? 1.0 : shape.strokeWidth);
      cairo_set_line_cap(cr.get(), shape.cap == gfx::StrokeCap::kRound    ? CAIRO_LINE_CAP_ROUND
                                   : shape.cap == gfx::StrokeCap::kSquare ? CAIRO_LINE_CAP_SQUARE
                                                                          : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr.get(), shape.join == gfx::StrokeJoin::kRound   ? CAIRO_LINE_JOIN_ROUND
                                    : shape.join == gfx::StrokeJoin::kBevel ? CAIRO_LINE_JOIN_BEVEL
                                                                            : CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr.get(), shape.miter);
      if (shape.dash && !shape.dash->empty()) {
        std::vector<double> d(shape.dash->begin(), shape.dash->end());
        cairo_set_dash(cr.get(), d.data(), int(d.size()), shape.dashPhase);
      }
      cairo_stroke(cr.get());
    }
    // Cairo may hold drawing back, so it is flushed before the bytes are read directly.
    cairo_surface_flush(surface.get());
    const uint8_t* data = cairo_image_surface_get_data(surface.get());
    // Cairo pads its rows (an A8 width of 5 has stride 8) while the mask's are tightly packed,
    // hence a copy per row. The mask's coverage must already hold width × height bytes.
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < a.height(); ++y)
      std::memcpy(mask->coverage.data() + size_t(y) * a.width(), data + size_t(y) * stride, size_t(a.width()));
  }
};

}  // namespace

std::unique_ptr<CoverageRasterizer> makeCairoCoverage() { return std::make_unique<CairoCoverage>(); }

}  // namespace tarvo::raster

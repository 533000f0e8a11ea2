// Box shadows of rounded shapes, outside and inside, drawn on a cairo context
// whose user space is the caller's drawing space (y downward).
#pragma once

#include <span>
#include <vector>

#include "frame_art.h"
#include "geometry.h"

typedef struct _cairo cairo_t;

namespace tarvo::frame {

// An sRGB colour with straight (not premultiplied) alpha.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Components 0 to 3 of an art colour.
Rgba srgb(const Color& color);
void setSource(cairo_t* cr, const Rgba& color);

struct CSSShadow {
  bool inset = false;
  double x = 0, y = 0;
  double blur = 0;
  double spread = 0;
  Rgba color;
};

std::vector<CSSShadow> cssShadows(std::span<const Shadow> shadows);

struct Margins {
  int left = 0, right = 0, top = 0, bottom = 0;
  friend bool operator==(const Margins&, const Margins&) = default;
};

// Gap between the template's edge and the shape drawn in it.
int templateGap(float blur);
Margins shadowMargins(const Corners& corners, float blur);

// Every non-inset shadow, last entry first, outside the shape. With shrinkHole set and a
// context that scales, the shadow may reach one unit under the shape's edge.
void drawOuterShadows(const RoundedShape& shape, std::span<const CSSShadow> shadows, bool shrinkHole, cairo_t* cr,
                      double s);
// Every inset shadow, last entry first, inside the shape.
void drawInsetShadows(const RoundedShape& shape, std::span<const CSSShadow> shadows, cairo_t* cr, double s);

void drawBlurredOuterShadow(cairo_t* cr, const RoundedShape& caster, const Rgba& color, float blur, double offsetX,
                            double offsetY);
void drawBlurredInsetShadow(cairo_t* cr, const RoundedShape& hole, const Rgba& color, const Rect& outer, float blur,
                            double offsetX, double offsetY);

}  // namespace tarvo::frame

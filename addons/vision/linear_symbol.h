#pragma once
// A 1-D code found on one or more scan lines, and the geometry that lets the detector read 1-D
// codes one at a time: the reader reports each code on the lines it decoded, the detector
// merges lines of one code, follows its bars to their ends and paints the code over before it
// looks again.

#include <cstddef>
#include <string>

#include "rgba_image.h"

namespace tarvo::vision {

struct PixelPointD {
  double x = 0;
  double y = 0;
};

struct LinearSymbol {
  int format = 0;    // the reader's own format value
  std::string text;  // the decoded payload, compared to tell codes apart
  // The first and the last line read, in buffer pixels: top-left, top-right, bottom-right,
  // bottom-left; "top" is the side of the first line, "left" the start of the code.
  PixelPointD corners[4];
};

// Whether `found` is more of `known`: same format and text, lines parallel, overlapping along
// the code and less than half the code's length away across it.
bool isSameSymbol(const LinearSymbol& known, const LinearSymbol& found);

// `known` grown by the lines of `found` (the outermost lines of both on each side).
LinearSymbol mergedSymbol(const LinearSymbol& known, const LinearSymbol& found);

// The box of the code in its own axes: the lines of one code start and end where the reader
// happened to find the bars on each, so their corners make a skewed shape; this is the
// rectangle, along the code and across it, that holds all of them.
LinearSymbol rectified(const LinearSymbol& symbol);

// The symbol's first and last lines moved outward while the image there still shows the same
// bars (blurred or turned codes are read on a few lines only), so it spans the whole code.
LinearSymbol extendedAlongBars(const GreyImage& image, const LinearSymbol& symbol);

// A reader's four corners (top-left, top-right, bottom-right, bottom-left) as a plausible view of a
// rectangle: turning one way, of some area, opposite sides alike in length and direction, corners
// near right angles. A
// quadrilateral with one corner astray (a reader leaves unfound corners at the origin) is mended
// from the other three; false, with nothing changed, when no corner's mend makes it plausible.
bool plausibleCorners(PixelPointD (&corners)[4]);

// Paints the symbol and a margin around it white so the next look finds other codes; returns
// how many pixels changed.
std::size_t paintOver(GreyImage& image, const LinearSymbol& symbol);

}  // namespace tarvo::vision

// Placing text on the device pixel grid: the per-paragraph switches that snap glyph origins to
// a per-size set of horizontal sub-pixel phases, round advances and line heights to device
// pixels, and shape at device size. Small pure steps the layout and the painter share.
#pragma once

#include "text/text_style.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::render::text {

// A 3×3 transform, row major: [scaleX skewX transX; skewY scaleY transY; persp0 persp1 persp2].
struct GridMatrix {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  static GridMatrix scale(float sx, float sy) {
    GridMatrix r;
    r.m[0] = sx;
    r.m[4] = sy;
    return r;
  }
  GridMatrix postScaled(float sx, float sy) const;
  bool hasPerspective() const { return m[6] != 0 || m[7] != 0 || m[8] != 1; }
  bool invert(GridMatrix* out) const;
  void map(float x, float y, float* ox, float* oy) const;
};

// How many horizontal sub-pixel phases a run of this font size gets under a device transform:
// 1 (whole pixels) … 3. Switched off paints always use 1.
int phaseCount(float fontSize, const GridMatrix& device);

// What a paint call snaps by.
struct GridSnap {
  bool coreTextGlyphs = false;
  uint8_t coreTextHorizontalPhases = 0;
  float localBaselineScale = 0;
  bool active() const { return coreTextGlyphs || (coreTextHorizontalPhases & 1) || localBaselineScale > 0; }
};

// A run's glyph origins, relative to the blob origin (x, y).
struct GridRun {
  float fontSize = 0;
  bool subpixel = false;  // switched on for the copy when it gets two or more phases
  std::vector<float> x, y;
};

// Moves the glyphs of `run` drawn at (x, y) under `transform` onto the grid of the pixels they
// land on (`pixelScale` from device space to those pixels). Returns false, leaving the run
// alone, when nothing snaps or the device transform has no inverse.
bool snapRunToPixelGrid(GridRun& run, float x, float y, const GridMatrix& transform, float pixelScale,
                        const GridSnap& snap);

// The height of a line metric (descent − ascent + leading) under the hinting switch and the
// advance rounding scale.
double roundedLineHeight(double height, bool hinting, float advanceRoundingScale);

// Rounded advance mode: pen positions x0 … xn re-accumulated on multiples of 1/scale.
void roundPositions(std::vector<float>& positions, float scale);

// Device advance mode: the size a font of `size` is shaped at, and a letter spacing given at
// the logical size brought to the shaped one.
float deviceShapingSize(float size, float scale);
float scaleToShapedSize(float value, float size, float scale);

// HarfBuzz units per pixel for a font: coarse at device size, precise (F·size in
// [2^25, 2^26)) when asked, else 65536.
float shapingUnitsPerPixel(float size, bool deviceAdvance, bool precise);

// Hyphens and dashes after which no line may break in device-size shaping.
bool isHyphenForBreaks(uint32_t codePoint);

// The part of a paragraph style that decides how its text is shaped and broken: paragraphs
// whose keys are equal share shaped results. The local baseline scale acts at paint only and
// is left out.
struct ShapingSwitchKey {
  bool subpixel = true;
  uint8_t phases = 0;  // 1 with glyph snapping, else the horizontal phases value
  float advanceRoundingScale = 0;
  bool deferOverlongWords = false;
  static ShapingSwitchKey of(const ParagraphStyle& style);
  size_t hash() const;
  bool operator==(const ShapingSwitchKey&) const = default;
};

}  // namespace tarvo::render::text

// A box fill with continuous corners in one colour (the continuous-shape program over a
// colour child), drawn a row at a time: the program's coverage is evaluated in lanes only
// from each end of the row in to where the shape is whole, the rest of the row takes the
// colour as it is, and pixels the program leaves transparent are not blended.
#pragma once

#include "continuous_fill_plan.h"
#include "pixel_format.h"
#include "raster/effects/continuous_shape.h"

#include "gfx/matrix.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::raster {

struct ShaderNode;

class ContinuousFillRows {
 public:
  // For the continuous-shape program over a colour child, under a map from device pixels
  // to the program's space (inverse) that neither turns nor skews, with uniforms that make
  // a shape; none otherwise.
  static std::optional<ContinuousFillRows> make(const ShaderNode& node, const gfx::Matrix& inverse);
  // Whether node is that program over a colour child (such a draw is cheaper a row at a
  // time in its bands than shaded apart over its whole bounds).
  static bool isColorFill(const ShaderNode& node);

  // Where the last row's covered pixels began and ended: the next row starts its search
  // there (a whole row is searched from its ends at first).
  // A row's pixels: [measuredFrom, wholeFrom) and [wholeTo, measuredTo) hold the program's
  // colours, [wholeFrom, wholeTo) takes interiorColor(), and the rest is left transparent.
  struct RowRuns {
    int measuredFrom = 0, wholeFrom = 0, wholeTo = 0, measuredTo = 0;
  };
  // Where a row's state changes between pixels, in columns (x + t lies between column x and
  // x + 1): the first covered and first deep pixels come after coverFrom and deepFrom, the
  // last deep and last covered ones before deepTo and coverTo.
  struct EndCrossings {
    float coverFrom = 0, deepFrom = 0, deepTo = 0, coverTo = 0;
  };
  // Columns [l0, l1) and [r0, r1) of a row: the windows its two ends are measured over.
  struct Windows {
    int l0 = 0, l1 = 0, r0 = 0, r1 = 0;
    int size() const { return (l1 - l0) + (r1 - r0); }
  };
  // Between the corners every row of the straight sides measures the same (its distance
  // there does not depend on the row), so one such row's runs and colours are kept.
  struct RowHint {
    int left = -(1 << 30), right = 1 << 30;
    bool sideKept = false;
    RowRuns sideRuns;
    std::vector<PremulColor> sideColors;  // [measuredFrom, measuredTo) of sideRuns
    // The runs of the last two rows measured from their ends with a whole middle: the
    // next row's ends are guessed to move on as they moved, and only a few pixels round
    // the guess are measured when it holds.
    std::optional<RowRuns> last, beforeLast;
    // Where the same two rows' ends lay between pixels: the next row's are placed on from
    // them, which misses far less often than the whole pixels' guess.
    std::optional<EndCrossings> lastCrossings, beforeLastCrossings;
    // The row's coverage before its clamp and distance less the whole depth (as the
    // kernel gives them), indexed from left.
    std::vector<float> cover, depth;
    // The same for the windows of guessed rows, one after the other.
    struct Packed {
      std::vector<float> cover, depth;
    } packed;
    // The next row, measured with this one: its windows, its results' bits and where its
    // results start in packed.
    struct Ahead {
      float dy;
      Windows windows;
      uint32_t covered, deep;
      int at;
    };
    std::optional<Ahead> ahead;
  };
  // The program's colours, clamped as a program's are and times alpha, of pixels
  // [left, right) of device row y into out (indexed from left), where runs says.
  void row(int left, int right, int y, float alpha, PremulColor* out, RowHint& hint, RowRuns* runs) const;
  // The whole colour times alpha, as row() gives it where the shape covers a pixel wholly.
  PremulColor interiorColor(float alpha) const;

 private:
  ContinuousFillRows(const effects::ContinuousShape& box) : box_(box) {}
  // The ends of a row with a whole middle, measured round guesses that are widened until
  // they hold; false when the row has no whole middle (every pixel from its first covered
  // one is then measured, and runs says so).
  bool measureEnds(int left, int right, float dy, const ContinuousFillPlan& plan, RowHint& hint, RowRuns* runs) const;
  // The colour of a pixel whose coverage before its clamp is cover.
  PremulColor colorOf(float cover, float alpha) const;
  // colorOf each of columns [from, to), both arrays indexed by column.
  void colorsOf(const float* cover, int from, int to, float alpha, PremulColor* out) const;

  // The same ends measured only round where the last two rows' crossings say they lie, both
  // in one call with the next row's (nextDy), or found among the results of the call the row
  // before made; and this row's crossings. False (with nothing decided) where there is no
  // such guess or it missed.
  bool measurePredicted(int left, int right, float dy, float nextDy, const ContinuousFillPlan& plan, float alpha,
                        PremulColor* out, RowHint& hint, RowRuns* runs, std::optional<EndCrossings>* crossings) const;
  // The ends of a row measured over windows, with the results' bits and values (the left
  // window's from 0, the right's after it): false where a window does not hold its end.
  bool settle(const Windows& windows, uint32_t covered, uint32_t deep, const float* cover, const float* depth, int left,
              int right, float alpha, PremulColor* out, RowRuns* runs, std::optional<EndCrossings>* crossings) const;
  // The windows round where the crossings of the last two rows put a row steps on from the
  // last, margin pixels wider each way; none where they make no row of [left, right).
  static std::optional<Windows> guessWindows(const EndCrossings& last, const EndCrossings& before, float steps,
                                             float margin, int left, int right);
  // Windows widened by spare pixels in all, within [left, right) and apart.
  static void widen(Windows& windows, int spare, int left, int right);
  // A row end's measured values, indexed by column.
  struct EndValues {
    const float* cover;
    const float* depth;
  };
  // Where the ends of runs (measured, with their neighbours) lie between pixels; none where an
  // end is the row's.
  static std::optional<EndCrossings> crossingsOf(const RowRuns& runs, int left, int right, const EndValues& leftEnd,
                                                 const EndValues& rightEnd);

  effects::ContinuousShape box_;
  float centerX_ = 0, centerY_ = 0, px_ = 0;
  PremulColor color_;
  float scaleX_ = 1, translateX_ = 0, scaleY_ = 1, translateY_ = 0;  // device → program space
};

}  // namespace tarvo::raster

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
        std::vector<uint8_t> flags;  // the row's ContinuousFillFlag bits, indexed from left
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
    bool measureEnds(int left, int right, float dy, const ContinuousFillPlan& plan, PremulColor* out, RowHint& hint,
                     RowRuns* runs) const;

    effects::ContinuousShape box_;
    float centerX_ = 0, centerY_ = 0, px_ = 0;
    PremulColor color_;
    float scaleX_ = 1, translateX_ = 0, scaleY_ = 1, translateY_ = 0;  // device → program space
};

}  // namespace tarvo::raster

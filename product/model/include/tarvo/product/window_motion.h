#pragma once
// The pure arithmetic of moving and resizing a simulator window: rounding, easing, the keyframe
// path, frame-interval statistics and the sizes of an edge resize. No window is touched here.

#include "tarvo/page/page_geometry.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// Halves go away from zero (2.5 → 3, −2.5 → −3).
double roundHalfAway(double value);

// The cubic ease-in-out of straight window animations: 4p³ below 0.5, 1 − (2 − 2p)³ ÷ 2 from there.
double easeInOut(double progress);

// A straight animation's rectangle at progress p (0…1): `to` exactly at 1; x and y eased, sizes
// eased and rounded.
page::PageRect straightFrameAt(const page::PageRect& from, const page::PageRect& to, double progress, bool linear);

// A keyframed window path: times in seconds from the start, rising; one rectangle per time.
struct FramePath {
  std::vector<double> times;
  std::vector<page::PageRect> frames;
  // null, "back" or "front" per keyframe.
  std::vector<std::optional<std::string>> orders;
};

// The rectangle at `elapsed` seconds: each component on a cubic Hermite curve through the
// keyframes, sizes rounded and at least 200 points. Requires a non-empty path with rising times.
page::PageRect framePathAt(const FramePath& path, double elapsed);

// Whole points: origin and size each to the nearest integer.
page::PageRect snappedToPoints(const page::PageRect& frame);

struct FrameIntervalStatistics {
  double p50 = 0;
  double p95 = 0;
  double max = 0;
};

// Over the intervals sorted ascending: the element at (n − 1) ÷ 2, the one at floor((n − 1) × 0.95),
// and the last; all 0 without intervals.
FrameIntervalStatistics frameIntervalStatistics(std::vector<double> intervals);

// Two decimals, halves away from zero.
double roundedToHundredths(double value);

// The window frame while an edge resize is dragged by (dx, dy) screen points from where it began:
// an opaque window only keeps 200 by 200; a free-aspect device keeps its size limits; any other
// device keeps its proportions. The edges opposite the dragged ones stay put.
page::PageRect resizedFrame(const page::PageRect& start, double dx, double dy, const std::string& direction,
                            bool opaque, const nlohmann::json& metrics);

}  // namespace tarvo

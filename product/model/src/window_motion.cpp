// Window motion arithmetic: easing, keyframe paths, interval statistics and edge-resize sizes.

#include "tarvo/product/window_motion.h"

#include "tarvo/desktop/json_values.h"

#include <algorithm>
#include <cmath>

namespace tarvo {
namespace {

// Computes window frames and timing figures from its arguments alone and keeps no state, so the
// same input gives the same frame. Animated moves use straightFrameAt between two frames or
// framePathAt along keyframes, and edge drags use resizedFrame on the frame held at the start.
// Sizes on animated moves are rounded to whole points while positions may stay fractional;
// snappedToPoints rounds all four values.
double numberOr(const nlohmann::json& object, const char* name, double fallback) {
  const auto& value = jsonMember(object, name);
  return value.is_number() ? value.get<double>() : fallback;
}

bool contains(const std::string& direction, char edge) { return direction.find(edge) != std::string::npos; }

}  // namespace

double roundHalfAway(double value) {
  return std::round(value);  // std::round already rounds halves away from zero
}

// A cubic curve in two halves that meet at 0.5. For example 0.25 gives 4 * 0.015625 = 0.0625, and
// 0.75 gives q = 0.5 and 1 - 0.125 / 2 = 0.9375.
double easeInOut(double p) {
  if (p < 0.5) return 4 * p * p * p;
  double q = 2 - 2 * p;
  return 1 - q * q * q / 2;
}

page::PageRect straightFrameAt(const page::PageRect& from, const page::PageRect& to, double p, bool linear) {
  // Returns the target itself at the end, so neither rounding nor floating-point residue keeps the
  // window off it. A p below 0 is not clamped.
  if (p >= 1) return to;
  double e = linear ? p : easeInOut(p);
  return {from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * e,
          roundHalfAway(from.width + (to.width - from.width) * e),
          roundHalfAway(from.height + (to.height - from.height) * e)};
}

// A cubic curve through the keyframes, held at the first and last frame outside their times. It
// needs at least one keyframe and strictly rising times. Between keyframes the curve can swing
// beyond their values, hence the lower bound of 200 on the sizes.
page::PageRect framePathAt(const FramePath& path, double t) {
  const auto& T = path.times;
  const auto& R = path.frames;
  const size_t n = T.size();
  if (t <= T.front()) return R.front();
  if (t >= T[n - 1]) return R[n - 1];
  size_t i = 0;
  // Finds the segment whose end is the first time at or after t. The returns above ensure that t
  // lies strictly inside, so i + 1 is a valid index.
  for (size_t k = 1; k < n; ++k) {
    if (T[k] >= t) {
      i = k - 1;
      break;
    }
  }
  auto component = [&](double page::PageRect::*field) {
    auto v = [&](size_t k) { return R[k].*field; };
    // The slope at a keyframe is taken across its neighbours, or on one side at the ends. Times 0,
    // 1, 3 with values 0, 10, 40 give 40 / 3 at the middle one.
    auto tangent = [&](size_t k) {
      size_t after = k + 1 < n ? k + 1 : k;
      size_t before = k > 0 ? k - 1 : 0;
      return (v(after) - v(before)) / (T[after] - T[before]);
    };
    double d = T[i + 1] - T[i];
    double s = (t - T[i]) / d;
    double s2 = s * s;
    double s3 = s2 * s;
    return (2 * s3 - 3 * s2 + 1) * v(i) + (s3 - 2 * s2 + s) * d * tangent(i) + (-2 * s3 + 3 * s2) * v(i + 1) +
           (s3 - s2) * d * tangent(i + 1);
  };
  return {component(&page::PageRect::x), component(&page::PageRect::y),
          std::max(200.0, roundHalfAway(component(&page::PageRect::width))),
          std::max(200.0, roundHalfAway(component(&page::PageRect::height)))};
}

page::PageRect snappedToPoints(const page::PageRect& frame) {
  return {roundHalfAway(frame.x), roundHalfAway(frame.y), roundHalfAway(frame.width), roundHalfAway(frame.height)};
}

// Sorts its own copy and returns the median, the 95th percentile and the maximum. Both indexes
// round down: four intervals use entries 1, 2 and 3.
FrameIntervalStatistics frameIntervalStatistics(std::vector<double> intervals) {
  if (intervals.empty()) return {};
  std::sort(intervals.begin(), intervals.end());
  const size_t n = intervals.size();
  return {intervals[(n - 1) / 2], intervals[size_t(std::floor((n - 1) * 0.95))], intervals.back()};
}

double roundedToHundredths(double value) { return roundHalfAway(value * 100) / 100; }

page::PageRect resizedFrame(const page::PageRect& g, double dx, double dy, const std::string& dir, bool opaque,
                            const nlohmann::json& metrics) {
  double W = g.width + (contains(dir, 'e') ? dx : 0) - (contains(dir, 'w') ? dx : 0);
  // Screen points grow upwards: dragging the north edge up (dy > 0) makes the window taller.
  double H = g.height + (contains(dir, 'n') ? dy : 0) - (contains(dir, 's') ? dy : 0);
  double width = 0;
  double height = 0;
  if (opaque) {
    width = std::max(W, 200.0);
    height = std::max(H, 200.0);
  } else if (jsonMember(metrics, "freeAspect").is_boolean() && metrics["freeAspect"].get<bool>()) {
    // The maximum is applied last, so it wins if the limits contradict each other.
    auto limited = [&](double proposed, const char* low, const char* high) {
      double value = std::max(proposed, numberOr(metrics, low, 0));
      const auto& maximum = jsonMember(metrics, high);
      if (maximum.is_number() && value >= maximum.get<double>()) value = maximum.get<double>();
      return value;
    };
    width = limited(W, "minWidth", "maxWidth");
    height = limited(H, "minHeight", "maxHeight");
  } else {
    double fw = numberOr(metrics, "frameW", 0);
    double fh = numberOr(metrics, "frameH", 0);
    double ew = numberOr(metrics, "extraWidth", 0);
    double eh = numberOr(metrics, "extraHeight", 0);
    if (!(fw > 0) || !(fh > 0)) {
      // Without the device's proportions nothing can be kept but the smallest window.
      width = std::max(W, 200.0);
      height = std::max(H, 200.0);
    } else if (contains(dir, 'e') || contains(dir, 'w')) {
      // Width leads as soon as an east or west edge is involved, so at a corner such as "ne" the
      // vertical movement has no effect.
      width = std::max(W, 200.0);
      height = roundHalfAway((width - ew) / fw * fh + eh);
    } else {
      // The least height is the one that belongs to a width of 200. With frameW 400, frameH 800,
      // extraWidth 20 and extraHeight 40 it is 180 / 400 * 800 + 40 = 400.
      height = std::max(H, roundHalfAway((200 - ew) / fw * fh + eh));
      width = roundHalfAway((height - eh) / fh * fw + ew);
    }
  }
  // The edge opposite the dragged one stays in place, also when a limit changed the size. With y
  // growing upwards, a south drag has to move y to hold the top edge.
  double x = contains(dir, 'w') ? g.x + g.width - width : g.x;
  double y = contains(dir, 's') ? g.y + g.height - height : g.y;
  return {x, y, width, height};
}

}  // namespace tarvo

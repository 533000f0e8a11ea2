#pragma once

#include "gfx/op_log_canvas.h"

#include <string>
#include <vector>

namespace tarvo::render::box::testing {

// The op log without the matrix and clip suffix of each line.
inline std::vector<std::string> ops(const gfx::OpLogCanvas& canvas) {
  std::vector<std::string> out;
  for (const std::string& line : canvas.lines()) out.push_back(line.substr(0, line.find(" | m=")));
  return out;
}

// The on-curve points of a path (move, line and curve ends) in order.
inline std::vector<gfx::Point> onCurvePoints(const gfx::Path& path) {
  std::vector<gfx::Point> out;
  size_t at = 0;
  for (gfx::PathVerb verb : path.verbs()) {
    const int n = gfx::pointsForVerb(verb);
    if (n > 0) out.push_back(path.points()[at + n - 1]);
    at += n;
  }
  return out;
}

}  // namespace tarvo::render::box::testing

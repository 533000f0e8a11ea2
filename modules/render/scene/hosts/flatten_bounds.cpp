/*
 * Keeps nested bounding boxes for scripts, each named by its 1-based depth in a stack. The export
 * enters through operate, which turns an operation number into open, add, read or close. Adding
 * and reading work on an open level, but closing works only on the innermost one, so callers must
 * close in the reverse order of opening. A misused id stops the module with a fatal error. Reads
 * share one out block, so each read overwrites the previous answer.
 */
#include "scene/hosts/flatten_bounds.h"

#include <cmath>
#include <limits>

#include "runtime/fatal.h"

namespace tarvo::render::scene {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kInactive[] = "an inactive flatten bounds inspection";

// IEEE maximum and minimum: NaN propagates, -0 orders below +0.
double ieeeMax(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  // Equal values can differ only in the sign of zero, so max(-0, +0) gives +0 here and ieeeMin
  // gives -0.
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
double ieeeMin(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

}  // namespace

FlattenBounds::Result FlattenBounds::operate(std::int32_t operation, std::int32_t id, double a, double b, double c,
                                             double d) {
  switch (operation) {
    case flatten_bounds_operation::kOpen: return {open(), nullptr};
    case flatten_bounds_operation::kAdd: add(id, a, b, c, d); return {};
    // For a read, a is the clamp flag and b and c are the width and height to clamp to.
    case flatten_bounds_operation::kRead: return {0, read(id, a != 0, b, c)};
    case flatten_bounds_operation::kClose: close(id); return {};
    default: tarvo_native_fail("an unknown flatten bounds operation");
  }
}

std::int32_t FlattenBounds::open() {
  ++depth_;
  // Closed levels stay in the vector, so a reused slot must be reset or it would start with the
  // previous box.
  if (inspections_.size() < static_cast<std::size_t>(depth_)) inspections_.emplace_back();
  else inspections_[static_cast<std::size_t>(depth_ - 1)] = FlattenInspection{};
  return depth_;
}

FlattenInspection& FlattenBounds::inspection(std::int32_t id) {
  if (id < 1 || id > depth_) tarvo_native_fail(kInactive);
  return inspections_[static_cast<std::size_t>(id - 1)];
}

void FlattenBounds::add(std::int32_t id, double left, double top, double right, double bottom) {
  FlattenInspection& i = inspection(id);
  if (left >= right || top >= bottom) return;
  if (i.active && i.right > i.left && i.bottom > i.top) {
    // Negative infinity in both left and top marks a box as unbounded, and nothing can widen it
    // further.
    if (i.left == -kInf && i.top == -kInf) return;
    if (left == -kInf && top == -kInf) {
      i = FlattenInspection{-kInf, -kInf, kInf, kInf, 1};
      return;
    }
    if (left < i.left) i.left = left;
    if (top < i.top) i.top = top;
    if (right > i.right) i.right = right;
    if (bottom > i.bottom) i.bottom = bottom;
    return;
  }
  i = FlattenInspection{left, top, right, bottom, 1};
}

const double* FlattenBounds::read(std::int32_t id, bool clamp, double width, double height) {
  const FlattenInspection& i = inspection(id);
  out_[0] = i.active ? 1.0 : 0.0;
  out_[1] = i.left;
  out_[2] = i.top;
  out_[3] = i.right;
  out_[4] = i.bottom;
  // Clamping changes only the answer; the stored box keeps its full extent for later adds.
  if (clamp && i.active) {
    out_[1] = ieeeMax(i.left, 0.0);
    out_[2] = ieeeMax(i.top, 0.0);
    out_[3] = ieeeMin(i.right, width);
    out_[4] = ieeeMin(i.bottom, height);
  }
  return out_;
}

void FlattenBounds::close(std::int32_t id) {
  if (id < 1 || id > depth_) tarvo_native_fail(kInactive);
  if (id < depth_) tarvo_native_fail("flatten bounds inspections released out of order");
  depth_ = id - 1;
}

}  // namespace tarvo::render::scene

// Zoom overlay records: a drawing scaled into a rectangle that an animation program moves
// every frame, clipped by rounded boxes and faded; at most one per (surface key, node).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bind/ref_counted.h"

namespace tarvo::render::layout {

constexpr int kZoomInputFixedDoubles = 28;

struct ZoomOverlay {
  std::int32_t surfaceKey = 0;
  std::int32_t program = 0;
  double programSerial = 0;
  std::int32_t node = 0;
  std::array<std::int32_t, 4> target{};
  std::array<std::int32_t, 4> radii{};
  std::int32_t opacity = -1;
  std::array<std::int32_t, 2> offset{};
  std::int32_t progress = -1;
  std::array<std::int32_t, 4> fillA{};
  std::array<std::int32_t, 4> fillB{};
  std::uint8_t cover = 0;
  std::vector<std::int32_t> clipNodes;
  double sourceWidth = 0, sourceHeight = 0;
  std::array<float, 4> fillParameters{};
  bind::Ref<bind::RefCounted> drawing;
  std::array<float, 4> lastDamage{};
};

class ZoomOverlays {
 public:
  // Replaces the pair's overlay; takes a reference of the drawing only when it stores one.
  // input: the script's block of doubles (28 plus the clip nodes).
  bool set(std::int32_t surfaceKey, std::int32_t program, double programSerial, std::int32_t node,
           bind::RefCounted* drawing, const double* input);
  void clear(std::int32_t surfaceKey, std::int32_t node);
  const std::vector<ZoomOverlay>& records() const { return records_; }
  std::vector<ZoomOverlay>& records() { return records_; }

 private:
  std::vector<ZoomOverlay> records_;
};

}  // namespace tarvo::render::layout

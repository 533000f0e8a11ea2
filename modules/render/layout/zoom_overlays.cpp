/*
 * Keeps the list of zoom overlay records, at most one for each surface key and node. set() removes
 * the pair's old record, decodes the block of doubles into a new one and appends it with a shared
 * reference to the drawing, while clear() erases by pair.
 */
#include "layout/zoom_overlays.h"

#include <algorithm>

#include "runtime/conversions.h"

namespace tarvo::render::layout {
namespace {

// N comes from the field being filled. As the tests show, toInt32 saturates 1e12 and turns NaN
// into 0.
template <std::size_t N>
std::array<std::int32_t, N> registers(const double* input, int first) {
  std::array<std::int32_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = toInt32(input[first + static_cast<int>(i)]);
  return out;
}

}  // namespace

bool ZoomOverlays::set(std::int32_t surfaceKey, std::int32_t program, double programSerial, std::int32_t node,
                       bind::RefCounted* drawing, const double* input) {
  // Clearing comes before the checks, so a refused call also leaves the pair without an overlay.
  clear(surfaceKey, node);
  // The record would be drawn only while its program keeps this serial: none, nothing stored.
  if (drawing == nullptr || programSerial == 0) return false;
  ZoomOverlay overlay;
  overlay.surfaceKey = surfaceKey;
  overlay.program = program;
  overlay.programSerial = programSerial;
  overlay.node = node;
  overlay.cover = input[0] != 0 ? 1 : 0;
  overlay.sourceWidth = input[1];
  overlay.sourceHeight = input[2];
  for (int i = 0; i < 4; ++i) overlay.fillParameters[static_cast<std::size_t>(i)] = static_cast<float>(input[3 + i]);
  const std::int32_t clips = toInt32(input[7]);
  overlay.target = registers<4>(input, 8);
  overlay.radii = registers<4>(input, 12);
  overlay.opacity = toInt32(input[16]);
  overlay.offset = registers<2>(input, 17);
  overlay.progress = toInt32(input[19]);
  overlay.fillA = registers<4>(input, 20);
  overlay.fillB = registers<4>(input, 24);
  // The caller must supply 28 + clips doubles; a zero or negative count reads none.
  for (std::int32_t i = 0; i < clips; ++i) overlay.clipNodes.push_back(toInt32(input[kZoomInputFixedDoubles + i]));
  // Adds a reference of its own; the caller keeps the one it holds.
  overlay.drawing = bind::Ref<bind::RefCounted>::share(drawing);
  records_.push_back(std::move(overlay));
  return true;
}

void ZoomOverlays::clear(std::int32_t surfaceKey, std::int32_t node) {
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [&](const ZoomOverlay& overlay) {
                                  return overlay.surfaceKey == surfaceKey && overlay.node == node;
                                }),
                 records_.end());
}

}  // namespace tarvo::render::layout

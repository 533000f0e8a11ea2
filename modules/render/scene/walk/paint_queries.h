// Small queries that the walk, node paint and the host decision share: the canvas-times-node
// matrix, the node transform about a point, projective rectangle mapping, the content validity
// tests, the opaque cover test and the projection-source search. None of them draws.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/matrix.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

// Nine doubles in the 2D library's order: scale x, skew x, translate x, skew y, scale y,
// translate y, perspective 0, 1, 2.
using WalkMatrix = std::array<double, 9>;

namespace walk_flag {
constexpr std::int32_t kNoOccluders = 0x2;
constexpr std::int32_t kForced = 0x8;
constexpr std::int32_t kContentTimeIgnored = 0x40;
constexpr std::int32_t kRetainedAllowed = 0x100;
constexpr std::int32_t kRetainedMask = 0x2108;
constexpr std::int32_t kNoCapture = 0x2000;
constexpr std::int32_t kCensus = 0x10000;
}  // namespace walk_flag

// The canvas's total matrix (its floats widened) times the node matrix; the canvas matrix alone
// without one.
WalkMatrix canvasNodeMatrix(const gfx::Canvas& canvas, const WalkMatrix* node);
// T(px, py) x M x T(-px, -py), M being the 3x3 transform of the geometry record.
WalkMatrix transformAbout(const double* geometryRecord, double px, double py);
// Bounding box (x, y, width, height) of the mapped rectangle; false when a corner lands at or
// behind w' = 1e-8 or anything is not finite.
bool rectMapProjective(const WalkMatrix& m, double out[4], double x, double y, double width, double height);
gfx::Matrix toGfx(const WalkMatrix& m);

// A picture leaf as the validity test reads it.
struct PictureLeafRecord {
  bool valid = false;
  double width = 0, height = 0;
  double contentTime = -1;
};
bool pictureValid(std::int32_t walkFlags, const SceneArrays& scene, std::int32_t slot, const PictureLeafRecord* record,
                  double contentTime);

// A text leaf as the validity test reads and refreshes it.
struct TextLeafRecord {
  bool valid = false;
  double width = 0, height = 0;
  double deviceScale = 0, contentTime = 0;
  // Absolute-position tracking: the position root (negative = off) and what was stored for it.
  std::int32_t rootSlot = -1;
  double rootPositionStamp = 0;
  double sumX = 0, sumY = 0;
  bool transformed = false;
};
bool textValid(std::int32_t walkFlags, double deviceScale, double contentTime, const SceneArrays& scene,
               std::int32_t slot, TextLeafRecord* record);

// A compositor host as the content validity test reads it.
struct HostContentRecord {
  bool stamped = false;
  bool compositing = false;
  // Appearance, content time, device scale, negated scroll x and y at stamping.
  std::array<double, 5> stamp{};
  struct Entry {
    std::int32_t kind = 0;
    std::int32_t slot = -1;
  };
  std::vector<Entry> entries;
};
// The host (found through the node's binding by the caller; none when unbound or unknown) when
// its cached content can be drawn as it is, else none.
const HostContentRecord* hostContentValid(std::int32_t walkFlags, double appearance, double contentTime,
                                          double deviceScale, const SceneArrays& scene, std::int32_t slot,
                                          const HostContentRecord* host);

// What the opaque-box test needs beyond the scene arrays (filter leaves and ink records).
struct OpaqueExtras {
  bool hasFilterOperations = false;
  bool hasInk = false;
};
bool opaqueBox(const SceneArrays& scene, std::int32_t slot, double extentClock, double walkAlpha, double inheritedStamp,
               const OpaqueExtras& extras);
// The geometric half of the cover test: the node rectangle (x, y, width, height), through the
// canvas-times-node matrix, contains the canvas's device clip.
bool rectCoversDeviceClip(const gfx::Canvas& canvas, const SceneArrays& scene, std::int32_t slot, double x, double y,
                          double width, double height);

bool subtreeHasProjectionSource(const SceneArrays& scene, std::int32_t slot);

}  // namespace tarvo::render::scene

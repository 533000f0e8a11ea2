#pragma once

#include "coverage.h"
#include "gfx/matrix.h"
#include "gfx/path.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tarvo::raster {

// The mask path's module-wide state (one per module instance): the whole-mask resampling
// switch and the count of approximate mask draws since the last recording was submitted.
struct MaskPathState {
    bool wholeMaskResampling = true;
    uint32_t approximateMaskDraws = 0;
    // Hands the count over and starts again from 0.
    uint32_t takeApproximateMaskDraws() {
        uint32_t n = approximateMaskDraws;
        approximateMaskDraws = 0;
        return n;
    }
};

// When the whole-shape path is tried instead of an exact mask of the draw's own. Ours are
// the raster's equivalents of a full per-flush path atlas and of a clip mask the clip atlas
// does not hold.
enum class WholeMaskCause : uint8_t {
    kPathMaskStoreFull,  // "atlas full": the frame's path mask store has no room for this mask
    kClipMaskNotHeld,    // "clip atlas": a one-element clip whose mask the clip mask store lacks
};

// A whole shape's coverage without its translation: (width + 2) × (height + 2) bytes whose
// outermost ring the shape never reaches.
struct WholeShapeMask {
    int width = 0, height = 0;  // with the border
    std::vector<uint8_t> texels;
    uint8_t at(int i, int j) const { return texels[size_t(j) * width + i]; }
};

struct WholeShapeRequest {
    const gfx::Path* path = nullptr;
    gfx::Matrix transform;
    bool fill = true;          // false: stroked or hairline (never whole-masked)
    bool difference = false;   // a difference clip: 255 less the coverage
    bool fourSample = false;   // the path is marked for four-sample coverage
};

struct WholeShapeMaskResult {
    std::shared_ptr<const WholeShapeMask> mask;
    int32_t originX = 0, originY = 0;  // device pixel of mask content pixel (0, 0)
    float fractionX = 0, fractionY = 0;
    bool valid = false;
};

// Masks of whole shapes keyed by shape and linear transform, with the positions each key
// was drawn at in the current and the previous recording. One serves path masks and one
// clip masks.
class WholeShapeMaskCache {
public:
    using Key = std::vector<uint32_t>;

    // Finds or makes the mask for request in recording `recording` (the number of the
    // recording now being made). Invalid when refused: the caller makes an exact mask.
    WholeShapeMaskResult findOrCreate(uint32_t recording, MaskPathState& state, const WholeShapeRequest& request,
                                      CoverageRasterizer& rasterizer);
    // Records an exact mask's key as used in `recording`, so purge keeps it as long.
    void noteUse(const Key& key, uint32_t recording) { lastUse_[key] = recording; }
    // Drops masks and histories not used in `recording` or the one before it.
    void purge(uint32_t recording);

    size_t maskCount() const { return masks_.size(); }
    size_t historyCount() const { return history_.size(); }

private:
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    struct Positions {
        uint32_t generation = 0;
        std::vector<std::pair<float, float>> current, previous;
    };
    std::unordered_map<Key, uint32_t, KeyHash> lastUse_;
    std::unordered_map<Key, Positions, KeyHash> history_;
    std::unordered_map<Key, std::shared_ptr<const WholeShapeMask>, KeyHash> masks_;
};

// Where a whole mask goes for a path mask whose integer device origin is (ox, oy): each
// axis rounds to the nearest texel, the rest is the remainder the mask is resampled by.
struct WholeMaskPlacement {
    bool placed = false;
    int32_t positionX = 0, positionY = 0;  // texel of the mask at (ox, oy)
    float remainderX = 0, remainderY = 0;
    bool hasRemainder() const { return remainderX != 0 || remainderY != 0; }
};
WholeMaskPlacement placeWholePathMask(const WholeShapeMaskResult& mask, int32_t ox, int32_t oy);

// The coverage a placed whole mask gives a draw whose mask entry is `entry` (device
// pixels, the integer origin (ox, oy) and the mask size): the entry drawn translated by the
// remainder, each pixel whose centre it covers sampling the mask there, clamped to the
// entry's texels (inset half a texel) or, with a remainder, to them and the texels around
// them (outset half a texel); nearest at an integer translation, bilinear otherwise.
Mask wholeMaskCoverage(const WholeShapeMask& mask, const WholeMaskPlacement& placement, const gfx::IRect& entry);

// Where a whole mask goes for a clip mask requested with top-left (left, top): an intersect
// clip needs the mask to start at or before it, a difference clip always takes it.
struct WholeClipPlacement {
    bool placed = false;
    int32_t positionX = 0, positionY = 0;
    float remainderX = 0, remainderY = 0;
};
WholeClipPlacement placeWholeClipMask(const WholeShapeMaskResult& mask, int32_t left, int32_t top, bool difference);

// A draw's mask after a miss: for kPathMaskStoreFull the draw's coverage over `entry` (its
// mask's device rectangle), for kClipMaskNotHeld a one-element clip's coverage over the
// rectangle the clip mask is requested for (255 less the shape's for a difference clip).
// From the shape's whole mask when one is found and can be placed there, else exact.
struct MissedMask {
    Mask coverage;
    bool fromWholeMask = false;
};
MissedMask maskAfterMiss(WholeMaskCause cause, WholeShapeMaskCache& cache, uint32_t recording, MaskPathState& state,
                         const WholeShapeRequest& request, const gfx::IRect& entry, CoverageRasterizer& rasterizer);

}  // namespace tarvo::raster

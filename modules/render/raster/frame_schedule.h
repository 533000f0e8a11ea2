#pragma once

// Where the bands of a buffer must stop for work over what all of them drew, and what its
// draws are worth: what the executor decides its threads by. Internal to the executor's files
// in this folder.

#include "command_decoder.h"
#include "frame_executor.h"

#include "gfx/geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo::raster::detail {

// The buffer cut where the bands must stop for work over what all of them drew.
struct Step {
  enum Kind { kOps, kFilteredDraw, kFilteredRestore, kBlurredMaskDraw, kBackdropLayer, kEndRestore, kShadedDraw } kind;
  size_t from = 0, to = 0;  // kOps: ops from..to-1; others: the op (or the layer's opener)
};

bool drawsThroughShape(gfx::cmd::Op op);

// shadedApart: whether a draw is a program-shaded one worth shading for all bands at once.
std::vector<Step> schedule(const DecodedBuffer& buffer, const std::function<bool(size_t)>& shadedApart);

// A filter's threads: one per this fraction of the bands' pixels per thread.
constexpr int64_t kFilterShare = 8;

inline int64_t areaOf(const gfx::IRect& r) { return r.isEmpty() ? 0 : int64_t(r.width()) * r.height(); }

// A program's shader runs its kernel for every pixel it shades: the glass body, reading tens of
// taps a pixel, takes about a microsecond a pixel, a few hundred plain fills' worth. Weighed so,
// one glass surface the size of a dock takes a thread for every band beneath it.
constexpr int64_t kProgramWeight = 256;

bool runsProgram(const ShaderNode& node);

// The device bounds of each draw (none for other ops and unbounded draws; empty for draws
// hidden by a later fill of the whole surface when opaqueFillsHide), the matrix followed
// through saves and restores as every band follows it; and in work what the frame's draws
// cover within their clips on a surface of size area, and what each filter, blurred mask and
// backdrop costs.
std::vector<std::optional<gfx::IRect>> drawBoundsOf(const DecodedBuffer& buffer, const gfx::IRect& area,
                                                    bool opaqueFillsHide, FrameWork* work);

}  // namespace tarvo::raster::detail

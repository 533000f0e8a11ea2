#pragma once

// Where a draw can reach on the device and how a clip narrows the band-free clip bounds: the
// same arithmetic for the bands and for the frame's schedule. Internal to the executor's
// files in this folder.

#include "command_decoder.h"

#include "gfx/geometry.h"

#include <optional>

namespace tarvo::raster::detail {

// How far a stroke can reach outside its path's bounds, in local units: half its width (a
// hairline's pixel counted as width 1), times the miter limit at miter joins, and a square
// cap's half diagonal.
float strokeReach(const DecodedPaint& p);

// The device area a draw can touch, or none where it is unbounded. shapeOnly: the area of the
// shape itself, a blurred mask's reach left out; margin: whole pixels added on every side.
std::optional<gfx::IRect> opDeviceBounds(const DecodedOp& op, const gfx::Matrix& m, bool shapeOnly = false,
                                         int margin = 2);

// Narrows band-free clip bounds by a clip op under matrix m, by the same steps a band
// narrows its own.
void narrowFullClip(const DecodedOp& op, const gfx::Matrix& m, gfx::IRect& fullClip);

// A draw's mask-filter sigma in device pixels.
float maskDeviceSigma(const DecodedPaint& p, const gfx::Matrix& m);

}  // namespace tarvo::raster::detail

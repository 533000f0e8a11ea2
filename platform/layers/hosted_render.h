// Draws a hosted layer tree with GSK: per layer a transform (position, anchor, angle,
// running motion), opacity, clip or rounded clip (bounds, corner radii, inner clip),
// blur, an outset shadow outside the layer's own shape, its texture and its sublayers
// in order of z-position.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "realm/surfaces/layer_commit.h"

namespace tarvo::layers {

// The texture of a buffer; null when there is none.
using TextureLookup = std::function<GdkTexture*(uint64_t buffer)>;

// The node of the whole tree at media time `now` (seconds); null when nothing shows.
// The caller owns the result.
GskRenderNode* renderHostedLayer(const realm::HostedLayer& layer, double now, const TextureLookup& textures);

// True when the tree moves by itself at `now` (motions or timed translations), so the
// host must draw again next frame.
bool hostedTreeAnimates(const realm::HostedLayer& layer, double now);

// GSK's blur radius for a Gaussian of standard deviation `sigma`: its kernels use half
// the radius as deviation.
inline double gskBlurRadius(double sigma) { return sigma * 2; }

}  // namespace tarvo::layers

// Draws a hosted layer tree with GSK: per layer a transform (position, anchor, angle,
// running motion), opacity, clip or rounded clip (bounds, corner radii, inner clip),
// blur, an outset shadow outside the layer's own shape, its texture and its sublayers
// in order of z-position.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <vector>

#include "realm/surfaces/layer_commit.h"

namespace tarvo::layers {

// The texture of a buffer; null when there is none.
using TextureLookup = std::function<GdkTexture*(uint64_t buffer)>;
// A node showing a buffer's frame stretched over an area, owned by the caller; null when there
// is none.
using ContentsLookup = std::function<GskRenderNode*(uint64_t buffer, const graphene_rect_t& area)>;

// Outset shadows drawn once: a blurred shadow costs the renderer a blur every frame, so the
// host keeps each distinct shadow as a texture (the few most recently shown) and shows that.
class ShadowTextures {
 public:
  static constexpr size_t kKept = 8;
  ShadowTextures() = default;
  ShadowTextures(const ShadowTextures&) = delete;
  ShadowTextures& operator=(const ShadowTextures&) = delete;
  ~ShadowTextures();

  // A node showing the shadow of `outline`; the caller owns it. Null when the shadow cannot
  // be drawn to a texture here (the caller then shows the shadow node itself).
  GskRenderNode* node(const GskRoundedRect& outline, const GdkRGBA& color, float dx, float dy, float spread,
                      float blurRadius);
  size_t size() const { return entries_.size(); }
  // Textures drawn since the cache was made.
  uint64_t drawn() const { return drawn_; }

 private:
  struct Entry {
    std::array<float, 20> key;
    GdkTexture* texture;
    graphene_rect_t area;
  };
  std::vector<Entry> entries_;
  GskRenderer* renderer_ = nullptr;
  bool failed_ = false;
  uint64_t drawn_ = 0;
};

// The node of the whole tree at media time `now` (seconds); null when nothing shows.
// The caller owns the result. With `shadows`, outset shadows come from its textures.
GskRenderNode* renderHostedLayer(const realm::HostedLayer& layer, double now, const ContentsLookup& contents,
                                 ShadowTextures* shadows = nullptr);
// The same with each frame shown as its texture.
GskRenderNode* renderHostedLayer(const realm::HostedLayer& layer, double now, const TextureLookup& textures,
                                 ShadowTextures* shadows = nullptr);

// True when the tree moves by itself at `now` (motions or timed translations), so the
// host must draw again next frame.
bool hostedTreeAnimates(const realm::HostedLayer& layer, double now);

// GSK's blur radius for a Gaussian of standard deviation `sigma`: its kernels use half
// the radius as deviation.
inline double gskBlurRadius(double sigma) { return sigma * 2; }

}  // namespace tarvo::layers

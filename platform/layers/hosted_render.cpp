/*
 * Builds a GSK node tree by recursion over the layer tree. Each layer gathers its shadow, contents
 * and sublayers in painting order, then wraps them from the inside out in blur, clips, opacity and
 * a transform. Node references are handed along: containerOf and take release what they are given
 * once the new node holds it, and the caller owns the result. ShadowTextures sits beside this as a
 * small cache ordered by last use, and hostedTreeAnimates walks the same tree without drawing to
 * tell whether another frame is needed.
 */
#include "hosted_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "realm/surfaces/motion_sampling.h"
#include "realm/surfaces/tarvo_surfaces.h"

namespace tarvo::layers {
namespace {

using realm::CornerRadii;
using realm::HostedLayer;
using realm::LayerRect;

graphene_rect_t rectOf(const LayerRect& r) {
  return GRAPHENE_RECT_INIT(float(r.x), float(r.y), float(r.width), float(r.height));
}

// Radii run clockwise from the top left, and each corner is circular. They are clamped against the
// rectangle before GSK sees them.
GskRoundedRect rounded(const LayerRect& rect, const CornerRadii& radii) {
  CornerRadii r = realm::clampedRadii(radii, rect);
  GskRoundedRect out;
  graphene_rect_t bounds = rectOf(rect);
  graphene_size_t tl = GRAPHENE_SIZE_INIT(float(r[0]), float(r[0])), tr = GRAPHENE_SIZE_INIT(float(r[1]), float(r[1]));
  graphene_size_t br = GRAPHENE_SIZE_INIT(float(r[2]), float(r[2])), bl = GRAPHENE_SIZE_INIT(float(r[3]), float(r[3]));
  gsk_rounded_rect_init(&out, &bounds, &tl, &tr, &br, &bl);
  return out;
}

// Active additive translations of a layer (the settle moments).
void addTranslations(const HostedLayer& layer, double now, double& x, double& y) {
  // Each translation counts from its begin time up to, but not including, its end, and overlapping
  // ones add up. One from y 40 to 0 that began at 10 and lasts 2 adds 30 at 10.5, where t is 0.25.
  for (const realm::LayerAnimation& a : layer.translations) {
    if (now < a.beginTime || now >= a.beginTime + a.duration) continue;
    double t = a.duration > 0 ? (now - a.beginTime) / a.duration : 1;
    x += a.from.x + (a.to.x - a.from.x) * t;
    y += a.from.y + (a.to.y - a.from.y) * t;
  }
}

// Takes over the references in the vector and empties it. A single child is returned as it is,
// with an extra reference to outlast the loop, which saves a container node.
GskRenderNode* containerOf(std::vector<GskRenderNode*>& children) {
  if (children.empty()) return nullptr;
  GskRenderNode* node = children.size() == 1 ? gsk_render_node_ref(children[0])
                                             : gsk_container_node_new(children.data(), guint(children.size()));
  for (GskRenderNode* child : children) gsk_render_node_unref(child);
  children.clear();
  return node;
}

// The wrapping node already holds its own reference to the child by the time this runs, so ours
// can go.
GskRenderNode* take(GskRenderNode* made, GskRenderNode* child) {
  gsk_render_node_unref(child);
  return made;
}

}  // namespace

ShadowTextures::~ShadowTextures() {
  for (Entry& e : entries_) g_object_unref(e.texture);
  if (renderer_) {
    // GSK requires a renderer to be unrealized before its last reference is dropped.
    gsk_renderer_unrealize(renderer_);
    g_object_unref(renderer_);
  }
}

GskRenderNode* ShadowTextures::node(const GskRoundedRect& outline, const GdkRGBA& color, float dx, float dy,
                                    float spread, float blurRadius) {
  // Every input of the shadow is in the key and compared exactly, so an outline that changes size
  // misses each time. Moving the layer itself still hits, since its position goes into the
  // transform and not the outline.
  const std::array<float, 20> key{outline.bounds.origin.x,
                                  outline.bounds.origin.y,
                                  outline.bounds.size.width,
                                  outline.bounds.size.height,
                                  outline.corner[0].width,
                                  outline.corner[0].height,
                                  outline.corner[1].width,
                                  outline.corner[1].height,
                                  outline.corner[2].width,
                                  outline.corner[2].height,
                                  outline.corner[3].width,
                                  outline.corner[3].height,
                                  color.red,
                                  color.green,
                                  color.blue,
                                  color.alpha,
                                  dx,
                                  dy,
                                  spread,
                                  blurRadius};
  auto hit = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (hit == entries_.end()) {
    // One failure to realize the renderer is remembered, so it is not tried again on every frame.
    if (failed_) return nullptr;
    if (!renderer_) {
      // The cairo renderer draws without a surface or a GPU, the same pixels for any window.
      renderer_ = gsk_cairo_renderer_new();
      if (!gsk_renderer_realize(renderer_, nullptr, nullptr)) {
        g_object_unref(renderer_);
        renderer_ = nullptr;
        failed_ = true;
        return nullptr;
      }
    }
    GskRenderNode* shadow = gsk_outset_shadow_node_new(&outline, &color, dx, dy, spread, blurRadius);
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(shadow, &bounds);
    // Whole pixels, so the texture lands texel for texel where the layer sits on them.
    const float left = std::floor(bounds.origin.x), top = std::floor(bounds.origin.y);
    // Bounds from -4.3 with a width of 20.6 end at 16.3, so the area runs from -5 to 17 and is 22
    // wide.
    graphene_rect_t area = GRAPHENE_RECT_INIT(left, top, std::ceil(bounds.origin.x + bounds.size.width) - left,
                                              std::ceil(bounds.origin.y + bounds.size.height) - top);
    GdkTexture* texture =
        area.size.width > 0 && area.size.height > 0 ? gsk_renderer_render_texture(renderer_, shadow, &area) : nullptr;
    gsk_render_node_unref(shadow);
    if (!texture) return nullptr;
    ++drawn_;
    entries_.insert(entries_.begin(), Entry{key, texture, area});
    // The last entry is the one shown longest ago. Nodes already made from its texture hold their
    // own reference, so dropping ours does not disturb them.
    if (entries_.size() > kKept) {
      g_object_unref(entries_.back().texture);
      entries_.pop_back();
    }
  } else {
    // Moves the hit to the front and keeps the others in order: A B C D with a hit on C becomes C
    // A B D. Both branches thus leave the wanted entry first.
    std::rotate(entries_.begin(), hit, hit + 1);
  }
  return gsk_texture_node_new(entries_.front().texture, &entries_.front().area);
}

GskRenderNode* renderHostedLayer(const HostedLayer& layer, double now, const TextureLookup& textures,
                                 ShadowTextures* shadows) {
  // An empty lookup is passed on as an empty one. Wrapped in the lambda it would test as set, and
  // calling it would throw.
  if (!textures) return renderHostedLayer(layer, now, ContentsLookup(), shadows);
  return renderHostedLayer(layer, now,
                           ContentsLookup([&textures](uint64_t buffer, const graphene_rect_t& area) -> GskRenderNode* {
                             GdkTexture* texture = textures(buffer);
                             return texture ? gsk_texture_node_new(texture, &area) : nullptr;
                           }),
                           shadows);
}

GskRenderNode* renderHostedLayer(const HostedLayer& layer, double now, const ContentsLookup& textures,
                                 ShadowTextures* shadows) {
  // GSK registers its node types with the first type asked for; without a display
  // (tests, benchmarks) nothing else has asked yet.
  static const bool typesReady = (g_type_ensure(GSK_TYPE_CONTAINER_NODE), true);
  (void)typesReady;
  if (layer.hidden) return nullptr;
  // Everything below is built in the layer's own space with its top left at zero; the frame's
  // position enters only with the transform at the end.
  const LayerRect bounds{0, 0, layer.frame.width, layer.frame.height};
  std::vector<GskRenderNode*> children;

  if (layer.shadow) {
    const realm::LayerShadow& s = *layer.shadow;
    GdkRGBA color{float(s.color[0]), float(s.color[1]), float(s.color[2]), float(s.color[3])};
    GskRoundedRect outline = rounded(s.outline, s.outlineRadii);
    if (s.color[3] > 0) {
      GskRenderNode* cached =
          shadows ? shadows->node(outline, color, float(s.dx), float(s.dy), float(s.spread), float(s.radius * 2))
                  : nullptr;
      children.push_back(cached ? cached
                                : gsk_outset_shadow_node_new(&outline, &color, float(s.dx), float(s.dy),
                                                             float(s.spread), float(s.radius * 2)));
    }
  }
  if (layer.contents && textures) {
    graphene_rect_t area = rectOf(bounds);
    if (GskRenderNode* shown = textures(layer.contents->first, area)) children.push_back(shown);
  }
  std::vector<const HostedLayer*> order;
  for (const HostedLayer& sub : layer.sublayers) order.push_back(&sub);
  // The sort is stable, so sublayers of equal z-position keep their order in the tree: z-positions
  // 0, 5, 0 paint first, third, second.
  std::stable_sort(order.begin(), order.end(),
                   [](const HostedLayer* a, const HostedLayer* b) { return a->zPosition < b->zPosition; });
  for (const HostedLayer* sub : order)
    if (GskRenderNode* node = renderHostedLayer(*sub, now, textures, shadows)) children.push_back(node);

  GskRenderNode* node = containerOf(children);
  if (!node) return nullptr;

  // The order of wrapping matters: the blur comes before the clips, so its soft edge is cut by
  // them. The layer's shadow is among the children, so it is blurred and clipped too. Clips that
  // are set together nest, and what shows is their intersection.
  if (layer.blur > 0) node = take(gsk_blur_node_new(node, float(gskBlurRadius(layer.blur))), node);
  if (layer.maskRect) {
    graphene_rect_t clip = rectOf(*layer.maskRect);
    node = take(gsk_clip_node_new(node, &clip), node);
  }
  if (layer.maskRadii) {
    GskRoundedRect clip = rounded(bounds, *layer.maskRadii);
    node = take(gsk_rounded_clip_node_new(node, &clip), node);
  }
  if (layer.masksToBounds) {
    if (layer.cornerRadius > 0) {
      double r = layer.cornerRadius;
      GskRoundedRect clip = rounded(bounds, {r, r, r, r});
      node = take(gsk_rounded_clip_node_new(node, &clip), node);
    } else {
      graphene_rect_t clip = rectOf(bounds);
      node = take(gsk_clip_node_new(node, &clip), node);
    }
  }

  realm::MotionSample motion;
  if (layer.motion) motion = realm::sampleMotion(*layer.motion, now);
  // An opacity animation replaces the layer's own value while it runs.
  const double opacity = layer.motion ? motion.opacity : layer.opacity;
  if (opacity < 1) node = take(gsk_opacity_node_new(node, float(std::max(0.0, opacity))), node);

  // The anchor is a fraction of the size and the pivot for rotation and scale. With frame x 100,
  // width 200 and anchor 0.5, the pivot lands at 200 and the last step moves back by 100, so an
  // unturned layer starts at 100 again.
  const double ax = layer.anchor.x * bounds.width, ay = layer.anchor.y * bounds.height;
  double x = layer.frame.x + ax + motion.tx, y = layer.frame.y + ay + motion.ty;
  addTranslations(layer, now, x, y);
  GskTransform* transform = nullptr;
  graphene_point_t position = GRAPHENE_POINT_INIT(float(x), float(y));
  // Each gsk_transform call consumes the transform it is given, and null stands for identity, so
  // only the final one needs an unref. Points pass through the steps in reverse, the move back by
  // the anchor first.
  transform = gsk_transform_translate(transform, &position);
  const double degrees = (layer.angle + motion.rotation) * 180 / std::numbers::pi;
  if (degrees != 0) transform = gsk_transform_rotate(transform, float(degrees));
  if (motion.scale != 1) transform = gsk_transform_scale(transform, float(motion.scale), float(motion.scale));
  graphene_point_t back = GRAPHENE_POINT_INIT(float(-ax), float(-ay));
  transform = gsk_transform_translate(transform, &back);
  if (transform && gsk_transform_get_category(transform) != GSK_TRANSFORM_CATEGORY_IDENTITY)
    node = take(gsk_transform_node_new(node, transform), node);
  gsk_transform_unref(transform);
  return node;
}

bool hostedTreeAnimates(const HostedLayer& layer, double now) {
  if (layer.hidden) return false;
  if (layer.motion) {
    const realm::MotionAnimation& m = *layer.motion;
    // An endless repeat count does not finish, and speed 0 stands still, so it asks for no frames.
    // With begin 10, speed 2, no offset, duration 1 and 3 repeats, local time at 11 is 2 and still
    // runs; at 11.6 it is 3.2 and done.
    const bool finished = std::isfinite(m.repeatCount) && m.speed != 0 &&
                          (now - m.beginTime) * m.speed + m.timeOffset > m.repeatCount * m.duration;
    if (m.speed != 0 && !finished) return true;
  }
  // A translation that has not begun counts as well, though addTranslations ignores it until then.
  // The host keeps drawing and so catches its start.
  for (const realm::LayerAnimation& a : layer.translations)
    if (now < a.beginTime + a.duration) return true;
  for (const HostedLayer& sub : layer.sublayers)
    if (hostedTreeAnimates(sub, now)) return true;
  return false;
}

}  // namespace tarvo::layers

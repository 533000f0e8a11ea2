#include "cairo_image_node.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarvo::layers {
namespace {
constexpr int kMargin = 4;

// GSK registers its node types with the first type asked for; without a display (tests,
// benchmarks, frames copied before the window first draws) nothing else may have asked yet.
GskRenderNode* newCairoNode(const graphene_rect_t& bounds) {
  static const bool typesReady = (g_type_ensure(GSK_TYPE_CONTAINER_NODE), true);
  (void)typesReady;
  return gsk_cairo_node_new(&bounds);
}
}  // namespace

CairoImage::CairoImage(const uint8_t* pixels, int width, int height, int stride) {
  if (width <= 0 || height <= 0 || !pixels) return;
  // Cairo's ARGB32 is premultiplied B, G, R, A in memory on this little-endian machine.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(std::exchange(surface_, nullptr));
    return;
  }
  width_ = width;
  height_ = height;
  uint8_t* data = cairo_image_surface_get_data(surface_);
  const int keptStride = cairo_image_surface_get_stride(surface_);
  for (int y = 0; y < height; ++y)
    std::memcpy(data + size_t(y) * size_t(keptStride), pixels + size_t(y) * size_t(stride), size_t(width) * 4);
  cairo_surface_mark_dirty(surface_);
  // The node records a fill with the image whose pattern pads at the edges, as a texture node
  // draws its texture. The fill reaches a few pixels past the picture, which placedImageNode
  // clips away: stretched, the recording is sampled there too, and must find the edges' colours
  // rather than nothing.
  graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(-kMargin, -kMargin, float(width + 2 * kMargin), float(height + 2 * kMargin));
  node_ = newCairoNode(bounds);
  cairo_t* cr = gsk_cairo_node_get_draw_context(node_);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface_);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
}

CairoImage::~CairoImage() {
  if (node_) gsk_render_node_unref(node_);
  if (surface_) cairo_surface_destroy(surface_);
}

CairoImage::CairoImage(CairoImage&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      node_(std::exchange(other.node_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

CairoImage& CairoImage::operator=(CairoImage&& other) noexcept {
  if (this != &other) {
    CairoImage gone(std::move(*this));
    surface_ = std::exchange(other.surface_, nullptr);
    node_ = std::exchange(other.node_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

graphene_rect_t CairoImage::update(const uint8_t* pixels) {
  if (!surface_ || !pixels) return GRAPHENE_RECT_INIT(0, 0, 0, 0);
  // Written without cairo_surface_flush or cairo_surface_mark_dirty: the node's recording holds
  // a snapshot of the surface, which either of them would turn into a copy of the pixels as they
  // are now, and the node would show this frame for good. Nothing caches the image's pixels but
  // that snapshot, which reads them as they are when the node is drawn.
  uint8_t* kept = cairo_image_surface_get_data(surface_);
  const int keptStride = cairo_image_surface_get_stride(surface_);
  const size_t row = size_t(width_) * 4;
  int top = -1, bottom = -1, left = width_, right = 0;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* source = pixels + size_t(y) * row;
    uint8_t* target = kept + size_t(y) * size_t(keptStride);
    if (std::memcmp(source, target, row) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    // The columns that differ, from both ends: a small animation changes a few of them.
    int first = 0, last = width_ - 1;
    while (std::memcmp(source + size_t(first) * 4, target + size_t(first) * 4, 4) == 0) ++first;
    while (std::memcmp(source + size_t(last) * 4, target + size_t(last) * 4, 4) == 0) --last;
    left = std::min(left, first);
    right = std::max(right, last + 1);
    std::memcpy(target + size_t(first) * 4, source + size_t(first) * 4, size_t(last + 1 - first) * 4);
  }
  if (top < 0) return GRAPHENE_RECT_INIT(0, 0, 0, 0);
  // Stretched, the image is sampled a pixel or two beyond what changed.
  const float x0 = float(std::max(0, left - 2)), y0 = float(std::max(0, top - 2));
  const float x1 = float(std::min(width_, right + 2)), y1 = float(std::min(height_, bottom + 3));
  return GRAPHENE_RECT_INIT(x0, y0, x1 - x0, y1 - y0);
}

GskRenderNode* changeMarkerNode(const graphene_rect_t& changed) { return newCairoNode(changed); }

GskRenderNode* placedImageNode(GskRenderNode* image, int width, int height, const graphene_rect_t& area,
                               GskRenderNode* marker) {
  GskRenderNode* both[] = {image, marker};
  GskRenderNode* content = marker ? gsk_container_node_new(both, 2) : gsk_render_node_ref(image);
  graphene_rect_t picture = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GskRenderNode* shown = gsk_clip_node_new(content, &picture);
  gsk_render_node_unref(content);
  GskTransform* transform = nullptr;
  graphene_point_t origin = GRAPHENE_POINT_INIT(area.origin.x, area.origin.y);
  transform = gsk_transform_translate(transform, &origin);
  if (area.size.width != float(width) || area.size.height != float(height))
    transform = gsk_transform_scale(transform, area.size.width / float(width), area.size.height / float(height));
  if (!transform) return shown;
  GskRenderNode* placed = gsk_transform_node_new(shown, transform);
  gsk_transform_unref(transform);
  gsk_render_node_unref(shown);
  return placed;
}

bool drawnWithCairo(GtkWidget* widget) {
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  return renderer && G_TYPE_CHECK_INSTANCE_TYPE(renderer, GSK_TYPE_CAIRO_RENDERER);
}

}  // namespace tarvo::layers

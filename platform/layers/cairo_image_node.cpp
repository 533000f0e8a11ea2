#include "cairo_image_node.h"

namespace tarvo::layers {

GskRenderNode* cairoImageNode(const uint8_t* pixels, int width, int height, int stride) {
  if (width <= 0 || height <= 0 || !pixels) return nullptr;
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GskRenderNode* node = gsk_cairo_node_new(&bounds);
  cairo_t* cr = gsk_cairo_node_get_draw_context(node);
  // Cairo's ARGB32 is premultiplied B, G, R, A in memory on this little-endian machine.
  cairo_surface_t* source = cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels), CAIRO_FORMAT_ARGB32,
                                                                width, height, stride);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  return node;
}

GskRenderNode* placedImageNode(GskRenderNode* image, int width, int height, const graphene_rect_t& area) {
  GskTransform* transform = nullptr;
  graphene_point_t origin = GRAPHENE_POINT_INIT(area.origin.x, area.origin.y);
  transform = gsk_transform_translate(transform, &origin);
  if (area.size.width != float(width) || area.size.height != float(height))
    transform = gsk_transform_scale(transform, area.size.width / float(width), area.size.height / float(height));
  if (!transform) return gsk_render_node_ref(image);
  GskRenderNode* placed = gsk_transform_node_new(image, transform);
  gsk_transform_unref(transform);
  return placed;
}

bool drawnWithCairo(GtkWidget* widget) {
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  return renderer && G_TYPE_CHECK_INSTANCE_TYPE(renderer, GSK_TYPE_CAIRO_RENDERER);
}

}  // namespace tarvo::layers

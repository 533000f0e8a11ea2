/*
 * Records a widget into a render node, has its window's renderer draw the node to a texture, and
 * copies the texture into memory. A widget that cannot be drawn gives an empty pointer, and a null
 * texture gives an empty picture, so the two calls can be chained.
 */
#include "tarvo/capture/widget_render.h"

#include <cstring>

namespace tarvo::capture {

double widgetScale(GtkWidget* widget) {
  return widget ? static_cast<double>(gtk_widget_get_scale_factor(widget)) : 1.0;
}

app::GObjectPtr<GdkTexture> renderWidget(GtkWidget* widget, double scale) {
  if (!widget || !gtk_widget_get_mapped(widget) || scale <= 0) return {};
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  int width = gtk_widget_get_width(widget);
  int height = gtk_widget_get_height(widget);
  if (!renderer || width <= 0 || height <= 0) return {};
  // The widget's own paintable draws the widget as it is now, with every child it holds.
  auto paintable = app::GObjectPtr<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // Set before the widget draws, so its node is recorded at the size of the viewport below: 120 by
  // 80 at scale 2 fills 240 by 160.
  gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
  gdk_paintable_snapshot(paintable.get(), GDK_SNAPSHOT(snapshot), width, height);
  // This also frees the snapshot; the node is null when nothing was recorded.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) return {};
  graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0.f, 0.f, static_cast<float>(width * scale), static_cast<float>(height * scale));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gsk_render_node_unref(node);
  return app::GObjectPtr<GdkTexture>::adopt(texture);
}

PixelImage downloadTexture(GdkTexture* texture) {
  PixelImage image;
  if (!texture) return image;
  image.width = gdk_texture_get_width(texture);
  image.height = gdk_texture_get_height(texture);
  image.stride = static_cast<std::size_t>(image.width) * 4;
  image.pixels.resize(image.stride * static_cast<std::size_t>(image.height));
  gdk_texture_download(texture, image.pixels.data(), image.stride);
  return image;
}

}  // namespace tarvo::capture

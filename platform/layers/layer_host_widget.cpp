#include "layer_host_widget.h"

#include "cairo_image_node.h"
#include "hosted_render.h"

#include "realm/layers/media_time.h"

// The widget class: draws whatever its host object renders.
struct TarvoLayerHostView {
  GtkWidget parent;
  tarvo::layers::LayerHostWidget* host;
};
struct TarvoLayerHostViewClass {
  GtkWidgetClass parent;
};
G_DEFINE_TYPE(TarvoLayerHostView, tarvo_layer_host_view, GTK_TYPE_WIDGET)

static void tarvo_layer_host_view_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* view = reinterpret_cast<TarvoLayerHostView*>(widget);
  if (!view->host) return;
  if (GskRenderNode* node = view->host->render(tarvo::realm::mediaTime())) {
    gtk_snapshot_append_node(snapshot, node);
    gsk_render_node_unref(node);
  }
}

static void tarvo_layer_host_view_class_init(TarvoLayerHostViewClass* klass) {
  GTK_WIDGET_CLASS(klass)->snapshot = tarvo_layer_host_view_snapshot;
}

static void tarvo_layer_host_view_init(TarvoLayerHostView* view) { view->host = nullptr; }

namespace tarvo::layers {

LayerHostWidget::LayerHostWidget() {
  widget_ = GTK_WIDGET(g_object_ref_sink(g_object_new(tarvo_layer_host_view_get_type(), nullptr)));
  reinterpret_cast<TarvoLayerHostView*>(widget_)->host = this;
  gtk_widget_set_hexpand(widget_, TRUE);
  gtk_widget_set_vexpand(widget_, TRUE);
  gtk_widget_set_can_target(widget_, FALSE);  // pointer events belong to the page below
  gtk_widget_set_overflow(widget_, GTK_OVERFLOW_HIDDEN);
}

LayerHostWidget::~LayerHostWidget() {
  if (tickId_) gtk_widget_remove_tick_callback(widget_, tickId_);
  reinterpret_cast<TarvoLayerHostView*>(widget_)->host = nullptr;
  removeFromSuperlayer();
  g_object_unref(widget_);
}

void LayerHostWidget::setContextId(uint32_t id) {
  if (id == shown_) return;
  shown_ = id;
  if (tree_ && tree_->contextId != id) {
    // What another context committed is not ours to show.
    tree_.reset();
    contents_.reset();
  }
  redraw();
}

void LayerHostWidget::addAnimation(realm::LayerAnimation animation, const std::string& key) {
  animations_[key] = std::move(animation);
  redraw();
}

void LayerHostWidget::removeFromSuperlayer() {
  if (GtkWidget* parent = gtk_widget_get_parent(widget_)) {
    if (GTK_IS_BOX(parent)) gtk_box_remove(GTK_BOX(parent), widget_);
    else if (GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), widget_);
    else gtk_widget_unparent(widget_);
  }
}

void LayerHostWidget::commit(const realm::TarvoChannel::Message& message,
                             realm::TarvoChannel::Descriptors descriptors) {
  auto commit = realm::readLayerCommit(message);
  if (!commit || commit->contextId == 0) return;
  // A new context (its realm process started again) starts from nothing.
  if (!tree_ || tree_->contextId != commit->contextId || !contents_) contents_ = std::make_unique<HostedContents>();
  // Frames are copied when they arrive only while the host is on screen, and at most once between
  // two draws: commits that arrive faster than the host draws (many cells, a busy main thread) are
  // copied when it draws next, so they cost no copies nobody sees.
  const bool copyNow = gtk_widget_get_mapped(widget_) && drawnSinceCopy_;
  contents_->keepCairoImages(drawnWithCairo(widget_));
  contents_->apply(*commit, std::move(descriptors), copyNow);
  if (copyNow) drawnSinceCopy_ = false;
  tree_ = std::move(*commit);
  ++commits_;
  redraw();
}

GskRenderNode* LayerHostWidget::render(double now) const {
  if (!tree_ || tree_->contextId != shown_ || !contents_) return nullptr;
  HostedContents* contents = contents_.get();
  // Renderers that keep textures on the GPU show a kept shadow texture for the cost of a copy;
  // the cairo renderer converts every texture on every frame and draws its shadows faster itself.
  // It is given the frames as cairo images, which it paints as they are where the window is drawn.
  GtkNative* native = gtk_widget_get_native(widget_);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  const bool cairo = drawnWithCairo(widget_);
  const bool keepShadows = renderer && !cairo;
  contents->keepCairoImages(cairo);
  contents->copyFrames(tree_->root);  // what arrived since the last copy
  drawnSinceCopy_ = true;
  GskRenderNode* node = renderHostedLayer(
      tree_->root, now,
      ContentsLookup([contents](uint64_t buffer, const graphene_rect_t& area) { return contents->node(buffer, area); }),
      keepShadows ? &shadows_ : nullptr);
  if (!node) return nullptr;
  // The host's own moments shift everything it shows, in the overlay's top-left space;
  // the realm process holds its surfaces against them with moments on its root.
  double x = 0, y = 0;
  for (const auto& [key, a] : animations_) {
    if (now < a.beginTime || now >= a.beginTime + a.duration) continue;
    double t = a.duration > 0 ? (now - a.beginTime) / a.duration : 1;
    x += a.from.x + (a.to.x - a.from.x) * t;
    y += a.from.y + (a.to.y - a.from.y) * t;
  }
  if (x == 0 && y == 0) return node;
  graphene_point_t shift = GRAPHENE_POINT_INIT(float(x), float(y));
  GskTransform* transform = gsk_transform_translate(nullptr, &shift);
  GskRenderNode* moved = gsk_transform_node_new(node, transform);
  gsk_transform_unref(transform);
  gsk_render_node_unref(node);
  return moved;
}

void LayerHostWidget::redraw() {
  gtk_widget_queue_draw(widget_);
  if (!tickId_) tickId_ = gtk_widget_add_tick_callback(widget_, tick, this, nullptr);
}

gboolean LayerHostWidget::tick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<LayerHostWidget*>(data);
  const double now = realm::mediaTime();
  std::erase_if(self->animations_,
                [now](const auto& item) { return now >= item.second.beginTime + item.second.duration; });
  bool moving = !self->animations_.empty() || (self->tree_ && hostedTreeAnimates(self->tree_->root, now));
  gtk_widget_queue_draw(self->widget_);
  if (moving) return G_SOURCE_CONTINUE;
  self->tickId_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace tarvo::layers

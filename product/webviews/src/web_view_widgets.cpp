/*
 * Provides the GTK widgets that show web documents on top of a page: a layer that positions its
 * children, a container that offsets and clips one document, and a web view subclass with a
 * replaceable hit test. setContainerGeometry stores a frame's geometry and queues the rest;
 * layerAllocate then puts the container at the clip's origin, containerAllocate shifts the
 * document inside it, and containerSnapshot applies the masks. All three passes read that stored
 * geometry. A container starts hidden, and the layer skips it until it is visible and has
 * geometry.
 */
#include "tarvo/product/webviews/web_view_widgets.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace tarvo::webviews {
namespace {

// ---- layer: fills the page web view, places each container at its clip, is never the target
// itself and asks for no size (the page web view's size is the page's business).

struct TarvoWebViewLayer {
  // The parent instance has to come first, because GObject uses the same pointer for this type and
  // for GtkWidget.
  GtkWidget parent;
};
struct TarvoWebViewLayerClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(TarvoWebViewLayer, tarvo_web_view_layer, GTK_TYPE_WIDGET)

gboolean layerContains(GtkWidget*, double, double) { return FALSE; }

// Reporting zero keeps the children's size requests from passing through the layer to its parent;
// -1 is GTK's value for "no baseline".
void layerMeasure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimumBaseline,
                  int* naturalBaseline) {
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
}

// Declared early because class init needs it, while its body reads the container type defined
// further down.
void layerAllocate(GtkWidget* widget, int, int, int);

// Takes the first child anew on each pass, since unparenting removes it from the list. GTK expects
// a widget to have let go of its children before it is finalized, and a repeated dispose simply
// finds none left.
void layerDispose(GObject* object) {
  while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
  G_OBJECT_CLASS(tarvo_web_view_layer_parent_class)->dispose(object);
}

void tarvo_web_view_layer_init(TarvoWebViewLayer*) {}

void tarvo_web_view_layer_class_init(TarvoWebViewLayerClass* klass) {
  GTK_WIDGET_CLASS(klass)->contains = layerContains;
  GTK_WIDGET_CLASS(klass)->measure = layerMeasure;
  GTK_WIDGET_CLASS(klass)->size_allocate = layerAllocate;
  G_OBJECT_CLASS(klass)->dispose = layerDispose;
}

// ---- container: one document, placed and clipped by the frame's geometry.

struct TarvoWebViewContainer {
  GtkWidget parent;
  // Holds no reference of its own: the parent link made by gtk_widget_set_parent keeps the
  // document alive, so this is replaced or nulled when that link is cut.
  GtkWidget* document;
  std::optional<FrameGeometry> geometry;  // constructed in init, destroyed in finalize
};
struct TarvoWebViewContainerClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(TarvoWebViewContainer, tarvo_web_view_container, GTK_TYPE_WIDGET)

TarvoWebViewContainer* containerOf(GtkWidget* widget) { return reinterpret_cast<TarvoWebViewContainer*>(widget); }

void containerMeasure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural, int* minimumBaseline,
                      int* naturalBaseline) {
  // The clip's size comes as the size request; the document never widens the container.
  *minimum = *natural = 0;
  *minimumBaseline = *naturalBaseline = -1;
}

void containerAllocate(GtkWidget* widget, int, int, int) {
  auto* self = containerOf(widget);
  if (!self->document || !self->geometry) return;
  const FrameGeometry& geometry = *self->geometry;
  // The document's position relative to the clip. With rect.x 100 and clip.x 130 the offset is
  // -30, so the document's first 30 pixels fall left of the container and are cut off there.
  graphene_point_t offset = GRAPHENE_POINT_INIT(static_cast<float>(geometry.rect.x - geometry.clip.x),
                                                static_cast<float>(geometry.rect.y - geometry.clip.y));
  // Adding 0.5 before truncation rounds a positive size to the nearest pixel: 299.6 becomes 300.
  // The allocation takes over the new transform, so it is not freed here.
  gtk_widget_allocate(self->document, static_cast<int>(geometry.rect.width + 0.5),
                      static_cast<int>(geometry.rect.height + 0.5), -1, gsk_transform_translate(nullptr, &offset));
}

// Each mask is pushed as a clip inside the previous one, so the document is drawn just where all
// of them overlap, in line with masksContain, which also wants the point inside every mask.
void containerSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto* self = containerOf(widget);
  if (!self->document) return;
  // Every push needs its own pop after the child is drawn, or the snapshot is left unbalanced.
  int pushed = 0;
  if (self->geometry) {
    const FrameGeometry& geometry = *self->geometry;
    for (const auto& mask : geometry.masks) {
      auto bounds = maskBounds(mask);
      // Container coordinates: the clip's origin is the container's.
      graphene_rect_t area;
      if (bounds)
        graphene_rect_init(&area, static_cast<float>(bounds->x - geometry.clip.x),
                           static_cast<float>(bounds->y - geometry.clip.y), static_cast<float>(bounds->width),
                           static_cast<float>(bounds->height));
      else graphene_rect_init(&area, 0, 0, 0, 0);
      if (mask.kind == MaskShape::Kind::rounded) {
        GskRoundedRect rounded;
        // radii runs top left, top right, bottom right, bottom left, the order
        // gsk_rounded_rect_init takes and appendMaskPath draws. Equal width and height make each
        // corner circular.
        graphene_size_t corners[4];
        for (int i = 0; i < 4; ++i)
          corners[i] = GRAPHENE_SIZE_INIT(static_cast<float>(mask.radii[i]), static_cast<float>(mask.radii[i]));
        gsk_rounded_rect_init(&rounded, &area, &corners[0], &corners[1], &corners[2], &corners[3]);
        gtk_snapshot_push_rounded_clip(snapshot, &rounded);
      } else {
        // No mask node in this GTK: a polygon clips to its bounds; the empty shape hides all.
        gtk_snapshot_push_clip(snapshot, &area);
      }
      ++pushed;
    }
  }
  gtk_widget_snapshot_child(widget, self->document, snapshot);
  for (int i = 0; i < pushed; ++i) gtk_snapshot_pop(snapshot);
}

gboolean containerContains(GtkWidget*, double, double) {
  return FALSE;  // the document decides where the frame takes pointer events
}

// Dispose can run more than once, so the pointer is nulled to make a second pass skip the
// unparenting.
void containerDispose(GObject* object) {
  auto* self = containerOf(GTK_WIDGET(object));
  if (self->document) {
    gtk_widget_unparent(self->document);
    self->document = nullptr;
  }
  G_OBJECT_CLASS(tarvo_web_view_container_parent_class)->dispose(object);
}

// GObject frees the instance without running C++ destructors, so the optional is destroyed by
// hand. That belongs here and not in dispose, because finalize runs once, and it has to precede
// the parent's finalize.
void containerFinalize(GObject* object) {
  using Geometry = std::optional<FrameGeometry>;
  containerOf(GTK_WIDGET(object))->geometry.~Geometry();
  G_OBJECT_CLASS(tarvo_web_view_container_parent_class)->finalize(object);
}

void tarvo_web_view_container_init(TarvoWebViewContainer* self) {
  self->document = nullptr;
  // GObject hands over raw zeroed memory; placement new starts the optional's lifetime so that
  // later assignments work on a real object.
  new (&self->geometry) std::optional<FrameGeometry>();
  // GTK now clips children to the container's bounds, which layerAllocate makes the size of the
  // frame's clip.
  gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
  gtk_widget_set_visible(GTK_WIDGET(self), FALSE);
}

void tarvo_web_view_container_class_init(TarvoWebViewContainerClass* klass) {
  auto* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->measure = containerMeasure;
  widgetClass->size_allocate = containerAllocate;
  widgetClass->snapshot = containerSnapshot;
  widgetClass->contains = containerContains;
  G_OBJECT_CLASS(klass)->dispose = containerDispose;
  G_OBJECT_CLASS(klass)->finalize = containerFinalize;
}

// ---- embedded documents: web views that take pointer events only where their frame shows.

struct TarvoEmbeddedDocument {
  WebKitWebView parent;
  std::function<bool(double, double)> showsPoint;  // constructed in init, destroyed in finalize
};
struct TarvoEmbeddedDocumentClass {
  WebKitWebViewClass parent;
};

G_DEFINE_TYPE(TarvoEmbeddedDocument, tarvo_embedded_document, WEBKIT_TYPE_WEB_VIEW)

TarvoEmbeddedDocument* documentOf(gpointer object) { return reinterpret_cast<TarvoEmbeddedDocument*>(object); }

// A point must pass both the frame's own test and the web view's. An empty showsPoint adds no
// restriction. Coordinates are relative to the document, not to the page.
gboolean documentContains(GtkWidget* widget, double x, double y) {
  const auto& showsPoint = documentOf(widget)->showsPoint;
  if (showsPoint && !showsPoint(x, y)) return FALSE;
  return GTK_WIDGET_CLASS(tarvo_embedded_document_parent_class)->contains(widget, x, y);
}

void documentFinalize(GObject* object) {
  using Function = std::function<bool(double, double)>;
  documentOf(object)->showsPoint.~Function();
  G_OBJECT_CLASS(tarvo_embedded_document_parent_class)->finalize(object);
}

void tarvo_embedded_document_init(TarvoEmbeddedDocument* self) {
  // Runs during g_object_new, so the function object exists before setDocumentHitTest can assign
  // to it.
  new (&self->showsPoint) std::function<bool(double, double)>();
}

void tarvo_embedded_document_class_init(TarvoEmbeddedDocumentClass* klass) {
  GTK_WIDGET_CLASS(klass)->contains = documentContains;
  G_OBJECT_CLASS(klass)->finalize = documentFinalize;
}

// Casts each child without a check, so nothing but containers may be parented to the layer.
void layerAllocate(GtkWidget* widget, int, int, int) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    const auto& geometry = containerOf(child)->geometry;
    if (!geometry || !gtk_widget_get_visible(child)) continue;
    int width = 0;
    int height = 0;
    // The request was set from the clip's size by setContainerGeometry. GTK reports -1 for a
    // dimension that was never requested, hence the lower bound of 0 below.
    gtk_widget_get_size_request(child, &width, &height);
    graphene_point_t at =
        GRAPHENE_POINT_INIT(static_cast<float>(geometry->clip.x), static_cast<float>(geometry->clip.y));
    gtk_widget_allocate(child, std::max(width, 0), std::max(height, 0), -1, gsk_transform_translate(nullptr, &at));
  }
}

}  // namespace

GtkWidget* newWebViewLayer() { return GTK_WIDGET(g_object_new(tarvo_web_view_layer_get_type(), nullptr)); }

// Queues an allocation even when the container is already in place, so it also serves to refresh
// positions. GTK refuses a second parent, so a container sitting elsewhere must be removed first.
void placeInLayer(GtkWidget* layer, GtkWidget* container) {
  if (gtk_widget_get_parent(container) != layer) gtk_widget_set_parent(container, layer);
  gtk_widget_queue_allocate(layer);
}

// The layer is looked up before unparenting, since the link is gone afterwards. Unparenting drops
// the layer's reference, which destroys the container if nobody else holds one.
void removeFromLayer(GtkWidget* container) {
  if (GtkWidget* layer = gtk_widget_get_parent(container)) {
    gtk_widget_unparent(container);
    gtk_widget_queue_allocate(layer);
  }
}

GtkWidget* newWebViewContainer() { return GTK_WIDGET(g_object_new(tarvo_web_view_container_get_type(), nullptr)); }

// Detaching the old document drops the container's reference to it. A null document leaves the
// container empty, and the allocate and snapshot passes then return early.
void setContainerDocument(GtkWidget* container, GtkWidget* document) {
  auto* self = containerOf(container);
  if (self->document) gtk_widget_unparent(self->document);
  self->document = document;
  if (document) gtk_widget_set_parent(document, container);
}

// The size request carries the rounded clip size to layerAllocate. A redraw is queued separately
// because masks can change while size and position stay the same.
void setContainerGeometry(GtkWidget* container, const FrameGeometry& geometry) {
  containerOf(container)->geometry = geometry;
  gtk_widget_set_size_request(container, static_cast<int>(geometry.clip.width + 0.5),
                              static_cast<int>(geometry.clip.height + 0.5));
  gtk_widget_queue_allocate(container);
  gtk_widget_queue_draw(container);
  if (GtkWidget* layer = gtk_widget_get_parent(container)) gtk_widget_queue_allocate(layer);
}

GType embeddedDocumentType() { return tarvo_embedded_document_get_type(); }

// Does nothing for a web view of another type, which has no showsPoint field to write to. An empty
// function removes the restriction.
void setDocumentHitTest(WebKitWebView* document, std::function<bool(double x, double y)> showsPoint) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(document, tarvo_embedded_document_get_type()))
    documentOf(document)->showsPoint = std::move(showsPoint);
}

}  // namespace tarvo::webviews

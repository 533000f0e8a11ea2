#pragma once
// The widgets that place embedded documents over the page web view. The layer fills the page web
// view and lets every pointer event through except where a container's document shows; a
// container sits where the frame's clip is, clips its document to its bounds and to the frame's
// masks (rectangles and rounded rectangles exactly; polygons to their bounds, as GTK 4.8 has no
// mask node); the document is a web view that takes pointer events only where the frame shows.

#include "tarvo/product/webviews/webview_shapes.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace tarvo::webviews {

// The pass-through layer of the page's embedded frames; containers are placed at their clips.
GtkWidget* newWebViewLayer();
void placeInLayer(GtkWidget* layer, GtkWidget* container);
void removeFromLayer(GtkWidget* container);

// A container of one document. `geometry` is set by the frame's geometry; until then the
// container is hidden.
GtkWidget* newWebViewContainer();
void setContainerDocument(GtkWidget* container, GtkWidget* document);
void setContainerGeometry(GtkWidget* container, const FrameGeometry& geometry);

// The web view class of embedded documents. `showsPoint` answers, for a point in the document's
// own coordinates, whether the frame shows it there (pointer events elsewhere reach the page).
GType embeddedDocumentType();
void setDocumentHitTest(WebKitWebView* document, std::function<bool(double x, double y)> showsPoint);

}  // namespace tarvo::webviews

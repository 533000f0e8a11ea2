#include "web/PageFrames.h"

namespace tarvo::web {
namespace {

using SnapshotFunction = void (*)(GtkWidget*, GtkSnapshot*);

GQuark countQuark() { return g_quark_from_static_string("tarvo-page-frames"); }

GQuark originalQuark() { return g_quark_from_static_string("tarvo-page-frames-snapshot"); }

// The snapshot function the view's type had before the hook, kept on the type itself.
SnapshotFunction originalSnapshot(GType type) {
  return reinterpret_cast<SnapshotFunction>(g_type_get_qdata(type, originalQuark()));
}

void countedSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  auto count = reinterpret_cast<std::uintptr_t>(g_object_get_qdata(G_OBJECT(widget), countQuark()));
  if (count) g_object_set_qdata(G_OBJECT(widget), countQuark(), reinterpret_cast<gpointer>(count + 1));
  // Walk up to the type that was hooked: a subclass may inherit the hook.
  for (GType type = G_OBJECT_TYPE(widget); type; type = g_type_parent(type)) {
    if (auto original = originalSnapshot(type)) return original(widget, snapshot);
  }
}

}  // namespace

void countPageFrames(WebKitWebView* view) {
  if (!view) return;
  GObject* object = G_OBJECT(view);
  // Counts are stored one above the frames drawn, so that 0 means "not counted".
  if (!g_object_get_qdata(object, countQuark()))
    g_object_set_qdata(object, countQuark(), reinterpret_cast<gpointer>(std::uintptr_t{1}));
  GType type = G_OBJECT_TYPE(object);
  auto* widgetClass = GTK_WIDGET_GET_CLASS(view);
  if (widgetClass->snapshot == countedSnapshot) return;
  g_type_set_qdata(type, originalQuark(), reinterpret_cast<gpointer>(widgetClass->snapshot));
  widgetClass->snapshot = countedSnapshot;
}

std::uint64_t pageFramesDrawn(WebKitWebView* view) {
  auto count = view ? reinterpret_cast<std::uintptr_t>(g_object_get_qdata(G_OBJECT(view), countQuark())) : 0;
  return count ? count - 1 : 0;
}

}  // namespace tarvo::web

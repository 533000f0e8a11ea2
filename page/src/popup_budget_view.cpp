// The pop-up budget of one web view, kept on the view and fed by its input.
#include "tarvo/page/popup_budget.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

namespace tarvo::page {
namespace {

constexpr const char* budgetKey = "tarvo-popup-budget";

gboolean heardInput(GtkEventControllerLegacy*, GdkEvent* event, gpointer budget) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN)
    static_cast<PopupBudget*>(budget)->userActed();
  return FALSE;  // the page still gets it
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer budget) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PopupBudget*>(budget)->newLoad();
}

}  // namespace

PopupBudget& popupBudgetOf(WebKitWebView* view) {
  if (auto* known = static_cast<PopupBudget*>(g_object_get_data(G_OBJECT(view), budgetKey))) return *known;
  auto* budget = std::make_unique<PopupBudget>().release();
  g_object_set_data_full(
      G_OBJECT(view), budgetKey, budget,
      +[](gpointer data) { std::unique_ptr<PopupBudget> owned(static_cast<PopupBudget*>(data)); });
  // In the capture phase the view hears a press before the engine hands it to the page.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(heardInput), budget);
  gtk_widget_add_controller(GTK_WIDGET(view), input);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), budget);
  return *budget;
}

}  // namespace tarvo::page

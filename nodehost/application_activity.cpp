/*
 * Listens to the focus signals of the GTK toplevel windows and calls back when the application
 * goes from no active window to one. A change in the window list reconnects the handlers, and a
 * change of focus leads to a check that feeds the edge detector. Gains are checked at once, losses
 * a turn of the main queue later. The signals carry a raw pointer to the shared state, so they
 * must be disconnected before it goes.
 */
#include "nodehost/application_activity.h"

#include <gtk/gtk.h>

#include "tarvo/dispatch/queue.h"

namespace tarvo::nodehost {

struct ApplicationActivity::Watch : std::enable_shared_from_this<Watch> {
  std::function<void()> becameActive;
  ActivationEdge edge;
  GListModel* toplevels = nullptr;  // GTK's own list, not referenced
  bool ended = false;

  bool anyActive() const {
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
      bool active = gtk_window_is_active(window);
      g_object_unref(window);
      if (active) return true;
    }
    return false;
  }
  void check() {
    if (!ended && edge.update(anyActive())) becameActive();
  }
  void connectWindows() {
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto* window = G_OBJECT(g_list_model_get_item(toplevels, i));
      // Each change of the list scans all windows again; without this lookup a window already
      // known would get a second handler.
      if (!g_signal_handler_find(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this))
        g_signal_connect(window, "notify::is-active", G_CALLBACK(activeChanged), this);
      g_object_unref(window);
    }
  }
  void disconnect() {
    // A check already queued may hold the watch past its owner's end; this flag keeps it from
    // calling back.
    ended = true;
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
      auto* window = G_OBJECT(g_list_model_get_item(toplevels, i));
      g_signal_handlers_disconnect_by_data(window, this);
      g_object_unref(window);
    }
    g_signal_handlers_disconnect_by_data(toplevels, this);
  }
  static void activeChanged(GtkWindow* window, GParamSpec*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (gtk_window_is_active(window)) return watch->check();
    // The focus leaving one window for another of ours arrives as two changes: the
    // application counts as inactive only if no window has it once both are in.
    std::weak_ptr<Watch> weak = watch->weak_from_this();
    dispatch::mainQueue().async([weak] {
      if (auto held = weak.lock()) held->check();
    });
  }
};

ApplicationActivity::ApplicationActivity(std::function<void()> becameActive) : watch_(std::make_shared<Watch>()) {
  Watch* watch = watch_.get();
  watch->becameActive = std::move(becameActive);
  watch->toplevels = gtk_window_get_toplevels();
  // Records the starting state and drops the answer, so an application that is already active is
  // not reported as just activated.
  watch->edge.update(watch->anyActive());
  watch->connectWindows();
  g_signal_connect(watch->toplevels, "items-changed", G_CALLBACK(+[](GListModel*, guint, guint, guint, gpointer data) {
                     static_cast<Watch*>(data)->connectWindows();
                   }),
                   watch);
}

ApplicationActivity::~ApplicationActivity() { watch_->disconnect(); }

}  // namespace tarvo::nodehost

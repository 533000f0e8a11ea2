// Windows that pages open, and closing windows through their delegate.
#include "tarvo/page/page_dialogs.h"

#include "c_owned.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <memory>
#include <set>

namespace tarvo::page {
namespace {

constexpr int defaultPopupWidth = 800;
constexpr int defaultPopupHeight = 600;

// Every pop-up window from its creation until it closes; main thread only.
std::set<GtkWindow*>& openPopupWindows() {
  static std::set<GtkWindow*> windows;
  return windows;
}

// Transform of the title binding: a view that has no title yet gives null, which becomes an empty
// window title.
gboolean titleOrEmpty(GBinding*, const GValue* from, GValue* to, gpointer) {
  const char* title = g_value_get_string(from);
  g_value_set_string(to, title ? title : "");
  return TRUE;
}

// A titled, closable, resizable window showing the web view, titled with its page title.
GtkWindow* pageWindow(WebKitWebView* view, int width, int height) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_window_set_child(window, GTK_WIDGET(view));
  GBinding* binding = g_object_bind_property_full(view, "title", window, "title", G_BINDING_SYNC_CREATE, titleOrEmpty,
                                                  nullptr, nullptr, nullptr);
  // The binding goes by itself when the web view goes first; the weak pointer tells.
  auto** held = g_new0(GBinding*, 1);
  *held = binding;
  // GObject writes null through this address when the binding is finalized. The cell is on the
  // heap and stored on the window so that the address stays valid after this function returns.
  g_object_add_weak_pointer(G_OBJECT(binding), reinterpret_cast<gpointer*>(held));
  g_object_set_data_full(G_OBJECT(window), "tarvo-title-binding", held, g_free);
  return window;
}

void unbindTitle(GtkWindow* window) {
  // Stealing takes the cell without running its g_free, so it is freed by hand below. A second
  // call finds nothing and returns.
  auto** held = static_cast<GBinding**>(g_object_steal_data(G_OBJECT(window), "tarvo-title-binding"));
  if (!held) return;
  if (*held) {
    // The weak pointer goes first: unbinding can release the binding, and GObject must not keep an
    // address that is about to be freed.
    g_object_remove_weak_pointer(G_OBJECT(*held), reinterpret_cast<gpointer*>(held));
    g_binding_unbind(*held);
  }
  g_free(held);
}

struct OpenerSize {
  int width;
  int height;
};

// The pop-up's window is made once the page's window features are known.
void popupReadyToShow(WebKitWebView* view, gpointer data) {
  // Copied before the disconnect, since the handler owns data and gives it up when it goes.
  // Disconnecting makes this run once per pop-up.
  const OpenerSize opener = *static_cast<OpenerSize*>(data);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(popupReadyToShow), data);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  // The engine fills a size the page did not ask for with the opener's window size, so only a
  // size that differs from it is the page's own.
  WindowFeatures features;
  // With an opener of 1200 by 700 and a page asking for width 320 alone, the engine reports 320 by
  // 700: the width is kept, the height stays unset and becomes 600.
  if (geometry.width != opener.width) features.width = geometry.width;
  if (geometry.height != opener.height) features.height = geometry.height;
  const auto [width, height] = popupWindowSize(features);
  GtkWindow* window = pageWindow(view, width, height);
  openPopupWindows().insert(window);
  // The set holds bare pointers, so a window has to leave it while being destroyed, before its
  // address goes stale.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWindow* closing, gpointer) {
                     unbindTitle(closing);
                     openPopupWindows().erase(closing);
                   }),
                   nullptr);
  gtk_window_present(window);
}

struct BrowserWindowClosed {
  std::function<void()> closed;
};

void browserWindowDestroyed(GtkWindow* window, gpointer data) {
  auto owned = fromCallback<BrowserWindowClosed>(data);
  unbindTitle(window);
  // Disconnected so that a repeated destroy emission cannot reach data again after it has been
  // taken over here.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(browserWindowDestroyed), data);
  if (owned->closed) owned->closed();
}

}  // namespace

// Each dimension falls back by itself: a width of 320 without a height gives 320 by 600.
std::pair<int, int> popupWindowSize(const WindowFeatures& features) {
  return {features.width.value_or(defaultPopupWidth), features.height.value_or(defaultPopupHeight)};
}

// Zero and negative sizes count as not given, so 0 by -4 becomes 800 by 600.
std::pair<int, int> browserWindowSize(int width, int height) {
  return {width > 0 ? width : defaultPopupWidth, height > 0 ? height : defaultPopupHeight};
}

WebKitWebView* openPopupWebView(WebKitWebView* related) {
  // WebKit requires a view made for its create signal to be related to the view that asked. No
  // window exists yet; popupReadyToShow makes it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
  auto delegate = std::make_unique<TarvoPageNavigationDelegate>();
  delegate->attachNavigation(view);
  // Stored on the view, so the delegate lives as long as the view it is attached to.
  g_object_set_data_full(G_OBJECT(view), "tarvo-navigation-delegate", toCallback(std::move(delegate)),
                         destroyOwned<TarvoPageNavigationDelegate>);
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(related));
  // Measured now, to be compared with the reported geometry later. An opener outside a widget tree
  // counts as 0 by 0.
  auto opener = std::make_unique<OpenerSize>(OpenerSize{root ? gtk_widget_get_width(GTK_WIDGET(root)) : 0,
                                                        root ? gtk_widget_get_height(GTK_WIDGET(root)) : 0});
  g_signal_connect_data(view, "ready-to-show", G_CALLBACK(popupReadyToShow), toCallback(std::move(opener)),
                        destroyOwnedClosure<OpenerSize>, GConnectFlags(0));
  return view;
}

GtkWindow* openBrowserWindow(const std::string& url, std::function<void()> closed, int width, int height) {
  const auto [w, h] = browserWindowSize(width, height);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, nullptr));
  GtkWindow* window = pageWindow(view, w, h);
  // Unlike a pop-up, this window is not entered in openPopupWindows(); the caller learns of its
  // end through closed, which may be empty.
  g_signal_connect(window, "destroy", G_CALLBACK(browserWindowDestroyed),
                   toCallback(std::make_unique<BrowserWindowClosed>(BrowserWindowClosed{std::move(closed)})));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_window_present(window);
  return window;
}

// A copy, so that a caller can destroy the windows while walking the list although each
// destruction erases from the set.
std::vector<GtkWindow*> openPopupWindowList() { return {openPopupWindows().begin(), openPopupWindows().end()}; }

void setWindowShouldClose(GtkWindow* window, WindowShouldClose shouldClose) {
  // Setting the same key again destroys the earlier callback, so the latest one decides.
  g_object_set_data_full(G_OBJECT(window), "tarvo-window-should-close",
                         toCallback(std::make_unique<WindowShouldClose>(std::move(shouldClose))),
                         destroyOwned<WindowShouldClose>);
}

void closeWindowIfAllowed(GtkWindow* window) {
  auto* shouldClose = static_cast<WindowShouldClose*>(g_object_get_data(G_OBJECT(window), "tarvo-window-should-close"));
  // A window with no callback, or with an empty one, stays open.
  if (shouldClose && *shouldClose && (*shouldClose)(window)) gtk_window_destroy(window);
}

PageRect screenVisibleFrame(GtkWindow* window) {
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (window) {
    // A window that is not realized has no surface yet; it falls through to the first monitor, as
    // does a null window.
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
      monitor = gdk_display_get_monitor_at_surface(display, surface);
  }
  if (!monitor) {
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return {};
    monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    g_object_unref(monitor);  // the list keeps it
  }
  GdkRectangle area{};
  // The X11 work area leaves out docks and panels; other backends give the whole monitor.
  if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
  else gdk_monitor_get_geometry(monitor, &area);
  return {double(area.x), double(area.y), double(area.width), double(area.height)};
}

}  // namespace tarvo::page

// The reference for the start-up bench: a bare GTK window with one WebKit web view that loads
// the given URL, takes a picture of it once loaded (as a capture run does) and exits 0; 1 when
// the load fails. With "-" for the picture it stays open showing the page until it is stopped.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string_view>

namespace {

struct Probe {
  GtkWidget* window = nullptr;
  const char* picture = nullptr;
  int status = 1;
  bool done = false;
};

void onSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (texture && gdk_texture_save_to_png(texture, probe->picture)) probe->status = 0;
  if (error) {
    std::fprintf(stderr, "[probe] %s\n", error->message);
    g_error_free(error);
  }
  if (texture) g_object_unref(texture);
  probe->done = true;
}

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || std::string_view(static_cast<Probe*>(data)->picture) == "-") return;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               onSnapshot, data);
}

gboolean onFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  std::fprintf(stderr, "[probe] %s: %s\n", uri, error->message);
  static_cast<Probe*>(data)->done = true;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_webview_probe URL PICTURE.png\n");
    return 2;
  }
  gtk_init();
  Probe probe;
  probe.picture = argv[2];
  probe.window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(probe.window), 390, 844);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(probe.window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &probe);
  g_signal_connect(view, "load-failed", G_CALLBACK(onFailed), &probe);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(probe.window));
  while (!probe.done) g_main_context_iteration(nullptr, TRUE);
  gtk_window_destroy(GTK_WINDOW(probe.window));
  return probe.status;
}

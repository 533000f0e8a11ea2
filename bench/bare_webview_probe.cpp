// The reference for the start-up bench: a bare GTK window with one WebKit web view that loads
// the given URL, takes a picture of it once loaded (as a capture run does) and exits 0; 1 when
// the load fails. With "-" for the picture it stays open showing the page until it is stopped.
// The window is 390 by 844 unless a size ("1280x900") is given: the bench gives the size of the
// program's own window, so that both draw and write pictures of the same size. The picture is
// written with the program's own PNG writer: the bench times start-up, not two PNG encoders.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "tarvo/capture/png_file.h"
#include "tarvo/capture/widget_render.h"

#include <cstdio>
#include <cstdlib>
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
  if (texture && !tarvo::capture::writePNGFile(probe->picture, tarvo::capture::downloadTexture(texture)))
    probe->status = 0;
  if (error) {
    std::fprintf(stderr, "[probe] %s\n", error->message);
    g_error_free(error);
  }
  if (texture) g_object_unref(texture);
  probe->done = true;
}

void onLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || std::string_view(static_cast<Probe*>(data)->picture) == "-") return;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, onSnapshot,
                               data);
}

gboolean onFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  std::fprintf(stderr, "[probe] %s: %s\n", uri, error->message);
  static_cast<Probe*>(data)->done = true;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 390;
  int height = 844;
  if (argc == 4 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2) width = 0;
  if ((argc != 3 && argc != 4) || width <= 0 || height <= 0) {
    std::fprintf(stderr, "usage: bare_webview_probe URL PICTURE.png [WIDTHxHEIGHT]\n");
    return 2;
  }
  gtk_init();
  Probe probe;
  probe.picture = argv[2];
  probe.window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(probe.window), width, height);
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

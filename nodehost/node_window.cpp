/*
 * Ties one web view to a profile directory, a tree of surfaces and the widget that shows them.
 * Creation picks the profile from the view's network session and hands the surfaces three
 * callbacks: the scale, a wait for the page, and a redraw. A redraw serialises the layer tree and
 * commits it to the layer host in this process. GTK objects are held through weak pointers, since
 * a view or overlay can go before its window does. Closing undoes this once, and later layout,
 * redraw, notice and reload calls do nothing.
 */
#include "nodehost/node_window.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <filesystem>

#include "gtk_realm_overlay.h"
#include "layer_host_widget.h"
#include "nodehost/node_host.h"
#include "nodehost/node_profiles.h"
#include "nodehost/page_bridge.h"
#include "platform/web/WebsiteDataStore.h"
#include "realm/surfaces/layer_commit.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::nodehost {
namespace {

// The window's surfaces are shown by one layer host, always under this context id.
constexpr uint32_t kSurfaceContext = 1;

// Holds a widget weakly: the pointer turns null when the widget goes.
template <typename T>
struct WeakWidget {
  explicit WeakWidget(T* object) : object(object) {
    // GLib writes null to the registered address, so it must be the member's: the parameter of the
    // same name is gone once the constructor returns.
    if (object) g_object_add_weak_pointer(G_OBJECT(object), reinterpret_cast<gpointer*>(&this->object));
  }
  ~WeakWidget() {
    if (object) g_object_remove_weak_pointer(G_OBJECT(object), reinterpret_cast<gpointer*>(&object));
  }
  // A copy would hold a pointer GLib does not know about, which would dangle once the widget went.
  WeakWidget(const WeakWidget&) = delete;
  WeakWidget& operator=(const WeakWidget&) = delete;
  T* object;
};

bool ephemeralSession(WebKitWebView* web) {
  WebKitNetworkSession* session = web ? webkit_web_view_get_network_session(web) : nullptr;
  if (!session) return false;
  return webkit_network_session_is_ephemeral(session) || web::WebsiteDataStore::isMarkedEphemeral(session);
}

// A missing session, a missing identifier and an empty one all give "default", so a node profile
// of "/p" then leads to "/p/default".
std::string storeIdentifier(WebKitWebView* web) {
  WebKitNetworkSession* session = web ? webkit_web_view_get_network_session(web) : nullptr;
  auto identifier = session ? web::WebsiteDataStore::identifierOf(session) : std::nullopt;
  return identifier && !identifier->empty() ? *identifier : std::string("default");
}

}  // namespace

std::shared_ptr<NodeWindow> NodeWindow::create(NodeHost& host, WebKitWebView* web, GtkWidget* overlay,
                                               const std::string& nodeProfile) {
  std::shared_ptr<NodeWindow> window(new NodeWindow(host));
  window->web_ = web;
  // Kept as the lookup key for the bridge's sessions and the host's entry, because web_ turns null
  // when the view goes.
  window->key_ = web;
  window->commitWriter_ = std::make_unique<realm::LayerCommitWriter>();
  g_object_add_weak_pointer(G_OBJECT(web), reinterpret_cast<gpointer*>(&window->web_));
  window->ephemeral_ = ephemeralSession(web);
  if (window->ephemeral_) {
    window->profile_ = createEphemeralProfile();
  } else {
    window->profile_ = (std::filesystem::path(nodeProfile) / storeIdentifier(web)).string();
    createPrivateDirectories(window->profile_);
  }
  window->overlay_ = overlay;
  if (overlay) g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&window->overlay_));

  // Shared because std::function needs copyable captures and WeakWidget cannot be copied.
  auto weakOverlay = std::make_shared<WeakWidget<GtkWidget>>(overlay);
  auto scale = [weakOverlay]() -> double {
    GtkWidget* widget = weakOverlay->object;
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    int factor = native ? gtk_widget_get_scale_factor(GTK_WIDGET(native)) : 0;
    // A factor of 1 gives 1.0; an overlay that is gone or has no native ancestor gives 0 and so
    // falls back to 2.0.
    return factor > 0 ? double(factor) : 2.0;
  };
  auto weakWeb = std::make_shared<WeakWidget<WebKitWebView>>(web);
  auto afterPageUpdates = [weakWeb](std::function<void()> done) {
    // A gone web view never calls the completion.
    if (!weakWeb->object) return;
    auto pending = std::make_unique<std::function<void()>>(std::move(done));
    // The snapshot serves only as a signal that the page has been drawn: its image is dropped, and
    // `done` runs even when it fails.
    webkit_web_view_get_snapshot(
        weakWeb->object, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (texture) g_object_unref(texture);
          if (error) g_error_free(error);
          (*done)();
        },
        pending.release());
  };
  // The window owns the surfaces, which keep this callback; a strong pointer here would be a cycle
  // that never frees either.
  std::weak_ptr<NodeWindow> weak = window;
  auto root = std::make_shared<realm::Layer>();
  root->geometryFlipped = true;
  window->surfaces_ = realm::TarvoSurfaces::create(root, scale, afterPageUpdates, [weak] {
    if (auto self = weak.lock()) self->showLayers();
  });
  // Without an overlay there is no layer host: the surfaces still exist, but showLayers returns at
  // once.
  if (overlay) {
    window->layerHost_ = std::make_unique<layers::LayerHostWidget>();
    window->layerHost_->setContextId(kSurfaceContext);
    if (GTK_IS_BOX(overlay)) gtk_box_append(GTK_BOX(overlay), window->layerHost_->widget());
    else if (GTK_IS_OVERLAY(overlay)) gtk_overlay_add_overlay(GTK_OVERLAY(overlay), window->layerHost_->widget());
    gtk_widget_set_hexpand(window->layerHost_->widget(), TRUE);
    gtk_widget_set_vexpand(window->layerHost_->widget(), TRUE);
  }
  return window;
}

NodeWindow::NodeWindow(NodeHost& host) : host_(host) {}

NodeWindow::~NodeWindow() {
  if (web_) g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  if (overlay_) g_object_remove_weak_pointer(G_OBJECT(overlay_), reinterpret_cast<gpointer*>(&overlay_));
}

void NodeWindow::showLayers() {
  if (!layerHost_ || closed_) return;
  // The surfaces live in this process: their commits go straight to the layer host, with
  // their own copies of the buffer descriptors.
  realm::LayerCommit commit = commitWriter_->write(kSurfaceContext, *surfaces_->root());
  realm::TarvoChannel::Descriptors descriptors;
  for (int fd : commit.descriptors) descriptors.emplace_back(dup(fd));
  layerHost_->commit(commit.message, std::move(descriptors));
}

void NodeWindow::layout(const std::string& json) {
  if (!closed_) surfaces_->layout(json);
}

void NodeWindow::close() {
  if (closed_) return;
  // Set before the teardown, so a redraw or second close set off by the steps below returns early.
  closed_ = true;
  if (auto* bridge = host_.bridge()) bridge->closeSessionsOf(key_);
  // Gathered first, so the walk over the layers is over before any are removed.
  std::vector<std::shared_ptr<realm::TarvoSurfaceLayer>> all;
  for (auto& [id, layer] : surfaces_->layers()) all.push_back(layer);
  surfaces_->remove(all);
  surfaces_->forget();
  if (layerHost_) layerHost_->removeFromSuperlayer();
  notices_.reset();
  if (ephemeral_) removeEphemeralProfile(profile_);
  auto keep = shared_from_this();  // the host's entry may be the last holder
  host_.forgetWindow(key_);
}

void NodeWindow::showNotice(const std::string& text) {
  if (closed_ || !overlay_) return;
  if (!notices_) notices_ = layers::makeGtkRealmOverlay(overlay_);
  notices_->showNotice(text);
}

void NodeWindow::reloadPage() {
  if (!closed_ && web_) webkit_web_view_reload(web_);
}

void NodeWindow::captureSurfaces(realm::CaptureCompletion completion) {
  // One serial queue, owned by the host, serves the captures of every window; the block below
  // holds it by reference.
  dispatch::SerialQueue& reads = host_.surfaceReads();
  surfaces_->capture([&reads](std::function<void()> block) { reads.async(std::move(block)); }, std::move(completion));
}

}  // namespace tarvo::nodehost

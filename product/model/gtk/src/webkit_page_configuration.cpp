/*
 * Gathers the choices a page's web view is built from, then applies them in createWebView. That
 * call reads the store and the background flag once, so both have to be set before it; later
 * changes do not reach a view already made.
 */
#include "tarvo/product/webkit_page_configuration.h"

namespace tarvo {

WebKitPageConfiguration::WebKitPageConfiguration(WebKitUserContentManager* userContent, std::filesystem::path storeRoot)
    : userContent_(app::GObjectPtr<WebKitUserContentManager>::retain(userContent)), storeRoot_(std::move(storeRoot)) {}

// The store is copied as it stands now, so a store the parent picks later is not shared. The
// background choice is not inherited and starts as drawn.
WebKitPageConfiguration::WebKitPageConfiguration(WebKitUserContentManager* userContent,
                                                 const WebKitPageConfiguration& parent)
    : userContent_(app::GObjectPtr<WebKitUserContentManager>::retain(userContent)),
      storeRoot_(parent.storeRoot_),
      store_(parent.store_) {}

WebKitPageConfiguration::~WebKitPageConfiguration() = default;

std::optional<std::string> WebKitPageConfiguration::dataStoreIdentifier() const {
  if (!store_) return std::nullopt;
  return store_->identifier();
}

bool WebKitPageConfiguration::hasDataStore() const { return store_.has_value(); }

void WebKitPageConfiguration::useDataStore(const std::string& identifier, bool ephemeral) {
  store_.emplace(web::WebsiteDataStore::forIdentifier(identifier, storeRoot_));
  if (ephemeral) store_->markEphemeral();
}

void WebKitPageConfiguration::whenDataStoreReleased(std::function<void()> released) {
  // Without a store the callback is dropped and never runs.
  if (!store_) return;
  store_->whenReleased(std::move(released));
  // Our own hold must not keep the store in use.
  store_.reset();
}

void WebKitPageConfiguration::setDrawsBackground(bool draws) { drawsBackground_ = draws; }

WebKitNetworkSession* WebKitPageConfiguration::networkSession() const { return store_ ? store_->get() : nullptr; }

WebKitWebView* WebKitPageConfiguration::createWebView(WebKitSettings* settings) const {
  // Session and content manager are construct-only properties, so they cannot be set after
  // creation. The new view has a floating reference for the caller to take.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(),
                                            "user-content-manager", userContent_.get(), "settings", settings, nullptr));
  if (!drawsBackground_) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  return view;
}

}  // namespace tarvo

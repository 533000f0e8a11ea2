#pragma once

#include "app/GObjectPtr.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::web {

class NetworkSession;
class UserContentManager;

// The value a page script produced, or the error it threw or rejected with.
struct ScriptResult {
    nlohmann::json value;
    std::optional<std::string> error;

    bool ok() const noexcept { return !error.has_value(); }
};

// Encoded PNG bytes, or why there are none.
struct PngSnapshot {
    std::vector<std::uint8_t> png;
    std::optional<std::string> error;

    bool ok() const noexcept { return !error.has_value(); }
};

// A web view bound to a network session and a user content manager. Callbacks still pending
// when it is destroyed are dropped, not called.
class WebView {
public:
    // Empty error means the load finished.
    using LoadCallback = std::function<void(std::optional<std::string> error)>;

    WebView(const NetworkSession& session, const UserContentManager& userContent);
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    ~WebView();

    // Loads `uri`; `done` runs once when the main frame finished or failed. A newer load
    // interrupts an older one, whose callback then reports that.
    void loadUri(const std::string& uri, LoadCallback done);

    // Runs `body` as an async function in the page's main frame; a returned promise is awaited.
    void callAsyncJavaScript(const std::string& body, std::function<void(ScriptResult)> done);

    // A PNG of the visible part of the page, taken once the view has been presented and two
    // frames have been drawn (earlier snapshots may fail or come out blank).
    void snapshotPng(std::function<void(PngSnapshot)> done);

    WebKitWebView* get() const noexcept { return view_.get(); }
    GtkWidget* widget() const noexcept { return GTK_WIDGET(view_.get()); }

private:
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self);
    void finishLoad(std::optional<std::string> error);

    app::GObjectPtr<WebKitWebView> view_;
    app::GObjectPtr<GCancellable> cancellable_;
    LoadCallback pendingLoad_;
    std::optional<std::string> loadError_;
    // Events of an interrupted load can arrive after the next loadUri(); ours begin at STARTED.
    bool awaitingStart_ = false;
};

}  // namespace tarvo::web

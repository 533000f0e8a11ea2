/*
 * Wraps WebKit's signals and asynchronous calls in one-shot C++ callbacks. A load keeps its
 * callback in pendingLoad_ until the load signals lead to finishLoad(), while scripts and
 * snapshots carry theirs through WebKit as user data and unpack it in a finish function. All of
 * these calls share one cancellable, which the destructor cancels, and the finish functions take a
 * cancelled result as the sign to drop the callback.
 */
#include "web/WebView.h"

#include "app/GObjectPtr.h"

#include "app/FrameTicks.h"
#include "web/JscJson.h"
#include "web/NetworkSession.h"
#include "web/UserContentManager.h"

#include <memory>
#include <utility>

namespace tarvo::web {
namespace {

// Carries one callback through a C user-data pointer. The caller releases ownership into the call,
// and the finish function takes it back in a unique_ptr on its first line, so each return path
// frees it.
template <typename Result>
struct AsyncCall {
    std::function<void(Result)> done;
};

bool wasCancelled(const GError* error) {
    return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

void scriptFinished(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncCall<ScriptResult>> call(static_cast<AsyncCall<ScriptResult>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    auto owned = app::GObjectPtr<JSCValue>::adopt(value);
    // Cancellation comes from the WebView's destructor, so whatever the callback refers to may be
    // gone as well; it is freed without being called.
    if (wasCancelled(error)) {
        g_error_free(error);
        return;
    }
    if (error) {
        ScriptResult failed{nullptr, std::string(error->message)};
        g_error_free(error);
        call->done(std::move(failed));
        return;
    }
    call->done(ScriptResult{toJson(value), std::nullopt});
}

void snapshotTaken(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncCall<PngSnapshot>> call(static_cast<AsyncCall<PngSnapshot>*>(data));
    GError* error = nullptr;
    auto texture = app::GObjectPtr<GdkTexture>::adopt(
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (wasCancelled(error)) {
        g_error_free(error);
        return;
    }
    if (error || !texture) {
        PngSnapshot failed{{}, std::string(error ? error->message : "no snapshot")};
        if (error) g_error_free(error);
        call->done(std::move(failed));
        return;
    }
    app::GUniquePtr<GBytes> bytes(gdk_texture_save_to_png_bytes(texture.get()));
    gsize size = 0;
    auto* pngData = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    // The bytes are copied into the vector because the GBytes is released when this function
    // returns.
    call->done(PngSnapshot{std::vector<std::uint8_t>(pngData, pngData + size), std::nullopt});
}

}  // namespace

// The session and the content manager are construct-only properties, so they can only be given
// here. A new widget starts with a floating reference, hence retain for the view but adopt for the
// cancellable.
WebView::WebView(const NetworkSession& session, const UserContentManager& userContent)
    : view_(app::GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(), "user-content-manager",
                       userContent.get(), nullptr)))),
      cancellable_(app::GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(loadChanged), this);
    g_signal_connect(view_.get(), "load-failed", G_CALLBACK(loadFailed), this);
}

// The widget can outlive this object if something else holds a reference, so the signal handlers
// that carry `this` must be disconnected.
WebView::~WebView() {
    g_cancellable_cancel(cancellable_.get());
    g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void WebView::loadUri(const std::string& uri, LoadCallback done) {
    // The older callback has to run before the next line overwrites it.
    if (pendingLoad_) finishLoad("interrupted by a newer load");
    pendingLoad_ = std::move(done);
    loadError_.reset();
    // If A is interrupted by B, a late FINISHED of A finds this flag set and is ignored; B's
    // STARTED clears it, and B's FINISHED then reports the result.
    awaitingStart_ = true;
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void WebView::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<WebView*>(self);
    if (event == WEBKIT_LOAD_STARTED) view->awaitingStart_ = false;
    // WebKit emits load-failed before FINISHED, so loadFailed() only stores the error text and
    // this line delivers it.
    if (event == WEBKIT_LOAD_FINISHED && !view->awaitingStart_) view->finishLoad(view->loadError_);
}

gboolean WebView::loadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self) {
    auto* view = static_cast<WebView*>(self);
    if (!view->awaitingStart_) {
        view->loadError_ = std::string(uri ? uri : "") + ": " + (error ? error->message : "load failed");
    }
    return FALSE;  // let WebKit show its error page
}

void WebView::finishLoad(std::optional<std::string> error) {
    // Moved out before it runs, so that the callback can call loadUri() and leave a new pending
    // load in place. The error arrives by value, so resetting loadError_ does not clear it.
    LoadCallback done = std::exchange(pendingLoad_, nullptr);
    loadError_.reset();
    if (done) done(std::move(error));
}

void WebView::callAsyncJavaScript(const std::string& body, std::function<void(ScriptResult)> done) {
    auto call = std::make_unique<AsyncCall<ScriptResult>>(AsyncCall<ScriptResult>{std::move(done)});
    // A length of -1 means the body ends at its null byte; the three nulls stand for no arguments,
    // the page's own script world and no source URI.
    webkit_web_view_call_async_javascript_function(view_.get(), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   cancellable_.get(), scriptFinished, call.release());
}

void WebView::snapshotPng(std::function<void(PngSnapshot)> done) {
    // The tick wait lives on the view widget itself, so it holds no reference to it (that would
    // keep an unmapped view alive forever); the cancellable tells whether we are still around.
    WebKitWebView* view = view_.get();
    app::afterFrameTicks(widget(), 2, [view, cancellable = cancellable_, done = std::move(done)]() mutable {
        // If the WebView went away during the wait, `done` is dropped here uncalled, as for a
        // cancelled snapshot.
        if (g_cancellable_is_cancelled(cancellable.get())) return;
        auto call = std::make_unique<AsyncCall<PngSnapshot>>(AsyncCall<PngSnapshot>{std::move(done)});
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     cancellable.get(), snapshotTaken, call.release());
    });
}

}  // namespace tarvo::web

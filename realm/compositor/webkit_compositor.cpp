/*
 * Connects a WebKitGTK web view to the realm host. Requests on the compositor's URI scheme become
 * tasks, which the CompositorHost found for the web view answers; page messages arrive as WebKit
 * user messages, and calls back into the page run as JavaScript. The page view and the
 * observations keep GTK objects through weak pointers that GLib clears, so either side may go away
 * first. The host is created around its page view, which starts listening only afterwards and
 * refers back to it weakly. The surface host given to the window closes the compositor host when
 * destroyed.
 */
#include "realm/compositor/webkit_compositor.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "realm/compositor/compositor_url.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "realm/notifications/tarvo_notification_center.h"
#include "web/SchemeRequestBody.h"
#include "web/SchemeRequestOrigin.h"

namespace tarvo::realm {
namespace {

constexpr const char* messageName = "tarvoCompositor";

// Gives nullopt only when the file can't be opened; an empty file gives an empty string.
std::optional<std::string> readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void addDocumentStartScript(WebKitUserContentManager* userContent, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(userContent, script);
  // The manager took its own reference when the script was added, so this drops only the local
  // one.
  webkit_user_script_unref(script);
}

std::string currentPageOrigin(WebKitWebView* web) {
  const char* uri = web ? webkit_web_view_get_uri(web) : nullptr;
  return pageOriginOf(uri ? uri : "");
}

// One scheme request; holds the engine's request until answered.
class WebKitTransportTask final : public TransportTask {
 public:
  WebKitTransportTask(WebKitURISchemeRequest* request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  ~WebKitTransportTask() override {
    // A task dropped unanswered (its host went away) must not leave the page waiting.
    if (!finished_) fail(-999, "cancelled");
    g_object_unref(request_);
  }

  std::string url() const override { return webkit_uri_scheme_request_get_uri(request_); }

  std::vector<uint8_t> body() const override { return web::schemeRequestBody(request_); }

  void respond(int64_t status, const RouteHeaders& routeHeaders, const std::vector<uint8_t>& body) override {
    // The first respond or fail wins and later ones do nothing, so the engine's request is
    // finished once, even when the destructor runs after an answer.
    if (finished_) return;
    finished_ = true;
    // Copies the body, so the caller's vector may go away while the engine is still reading the
    // stream.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
    webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Replacing instead of appending leaves one value for each header name.
    for (const auto& [name, value] : compositorResponseHeaders(routeHeaders, origin_))
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request_, response);
    // The response holds the stream and the stream holds the bytes, so these calls give up only
    // the local references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void fail(int code, const std::string& message) override {
    if (finished_) return;
    finished_ = true;
    // The engine's own "cancelled" stands for the URL error -999.
    GError* error = code == -999
                        ? g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, message.c_str())
                        : g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, message.c_str());
    webkit_uri_scheme_request_finish_error(request_, error);
    g_error_free(error);
  }

 private:
  WebKitURISchemeRequest* request_;
  std::string origin_;
  bool finished_ = false;
};

void startSchemeTask(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  auto host = CompositorHost::forWebView(web);
  // The origin is taken now, while the request arrives, because the view may show another page by
  // the time the task is answered.
  auto task = std::make_shared<WebKitTransportTask>(request, currentPageOrigin(web));
  if (!host || host->closed()) return task->respond(404, {}, {});
  // Only the page's own documents reach the realms: a frame it embeds from another site is
  // refused whatever it asks with (a fetch, an image, a script, a frame of its own).
  if (!web::schemeRequestFromShownOrigin(request))
    return task->fail(WEBKIT_NETWORK_ERROR_FAILED, "tarvo-compositor answers only the page's own origin");
  host->transport(task);
}

// ^[A-Za-z_$][A-Za-z0-9_$]*$, a character at a time: the names come from the page, and a
// regular expression's match would recurse once a character.
bool isIdentifier(const std::string& name) {
  auto starts = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; };
  // The names are spliced into script source as variables. "_x1" passes; "1x" fails on its first
  // character, "a-b" on its dash, and an empty name is refused before name[0] is read.
  if (name.empty() || !starts(name[0])) return false;
  for (char c : name)
    if (!starts(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Calls back when the window holding the web view becomes active, following the view if it moves
// to another window. A window that is already active when followed causes no call until it next
// gains focus.
class ActivationObservation final : public PageObservation {
 public:
  ActivationObservation(WebKitWebView* web, std::function<void()> activated)
      : web_(web), activated_(std::move(activated)) {
    // GLib sets web_ to null when the view goes away. It stores the address of this member, so the
    // destructor must remove the weak pointer before the memory is freed.
    g_object_add_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
    g_signal_connect(web_, "notify::root", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                       static_cast<ActivationObservation*>(self)->follow();
                     }),
                     this);
    // The view may already be in a window, in which case no root change would announce it.
    follow();
  }
  ~ActivationObservation() override {
    // Done whether or not the view still exists: the window can outlive it, and its handler holds
    // a raw pointer to this object.
    unfollow();
    if (web_) {
      g_signal_handlers_disconnect_by_data(web_, this);
      g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
    }
  }

 private:
  void unfollow() {
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    window_ = nullptr;
  }
  void follow() {
    // Lets go of the previous window first; otherwise its handler would keep reporting activations
    // after the view has moved away.
    unfollow();
    GtkRoot* root = web_ ? gtk_widget_get_root(GTK_WIDGET(web_)) : nullptr;
    // The root is null while the view is outside any window. window_ then stays null until the
    // next root change.
    if (!root || !GTK_IS_WINDOW(root)) return;
    window_ = GTK_WINDOW(root);
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer self) {
                       // The property changes on losing focus as well as on gaining it; only the
                       // gain is reported.
                       if (gtk_window_is_active(window)) static_cast<ActivationObservation*>(self)->activated_();
                     }),
                     this);
  }

  WebKitWebView* web_;
  GtkWindow* window_ = nullptr;
  std::function<void()> activated_;
};

// Calls back when the web view's main frame commits a new document.
class NewDocumentObservation final : public PageObservation {
 public:
  NewDocumentObservation(WebKitWebView* web, std::function<void()> committed)
      : web_(web), committed_(std::move(committed)) {
    g_object_add_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
    handler_ =
        g_signal_connect(web_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                           // The signal fires for several stages of one load. Reacting to the
                           // commit alone gives one call for each new document.
                           if (event == WEBKIT_LOAD_COMMITTED) static_cast<NewDocumentObservation*>(self)->committed_();
                         }),
                         this);
  }
  ~NewDocumentObservation() override {
    // Once the view is gone its signal handlers went with it, so there is nothing left to
    // disconnect.
    if (!web_) return;
    g_signal_handler_disconnect(web_, handler_);
    g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  }

 private:
  WebKitWebView* web_;
  std::function<void()> committed_;
  gulong handler_ = 0;
};

// The host's page: the web view, held weakly.
class WebKitPageView final : public CompositorPageView {
 public:
  explicit WebKitPageView(WebKitWebView* web) : web_(web) {
    g_object_add_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  }
  ~WebKitPageView() override {
    // Comes first because the message handler carries a raw pointer to this object, and
    // disconnecting it needs web_.
    stopMessages();
    if (web_) g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  }

  // Page messages reach `host` until stopMessages.
  void listen(std::weak_ptr<CompositorHost> host) {
    host_ = std::move(host);
    // Call once for each view: a second call would overwrite handler_, and stopMessages could then
    // no longer disconnect the first handler.
    if (web_) handler_ = g_signal_connect(web_, "user-message-received", G_CALLBACK(userMessage), this);
  }

  // Passes the arguments as one JSON string and unpacks them into constants ahead of the call.
  // With args {"x":1,"a-b":2} and call "f(x)", the script is "const {x} =
  // JSON.parse(__tarvoCallArguments);" and then "f(x)"; "a-b" is sent but gets no variable.
  void runInFrame(const PageFrame&, const std::string& call, const nlohmann::json& args, CallDone done) override {
    if (!web_) return;
    // Compositor messages come from the main frame only, so calls go to the main frame.
    std::string body;
    if (args.is_object() && !args.empty()) {
      std::string names;
      for (const auto& [name, value] : args.items())
        if (isIdentifier(name)) names += (names.empty() ? "" : ", ") + name;
      body = "const {" + names + "} = JSON.parse(__tarvoCallArguments);\n";
    }
    body += call;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // A GVariant string must be valid UTF-8, so bad bytes are replaced instead of making dump
    // throw. The variant copies the text, so the temporary string may end here.
    g_variant_dict_insert(&dict, "__tarvoCallArguments", "s",
                          args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    // Ownership of the callback passes through the C API as a raw pointer: release() gives it up
    // below and the completion takes it back. The completion uses nothing of this view, which may
    // be gone by then.
    auto pending = std::make_unique<CallDone>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        web_, body.c_str(), -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<CallDone> done(static_cast<CallDone*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          std::optional<std::string> failure;
          if (error) {
            // Copies the message before the error that owns it is freed. On success failure stays
            // empty.
            failure = error->message;
            g_error_free(error);
          }
          (*done)(failure);
        },
        pending.release());
  }

  void afterNextUpdate(std::function<void()> done) override {
    if (!web_) return done();
    auto pending = std::make_unique<std::function<void()>>(std::move(done));
    // The snapshot is used only for its timing: its completion signals that the page has been
    // drawn, and the image is thrown away. A failed snapshot still calls done, so the waiting
    // caller goes on.
    webkit_web_view_get_snapshot(
        web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (texture) g_object_unref(texture);
          if (error) g_error_free(error);
          (*done)();
        },
        pending.release());
  }

  void reload() override {
    if (web_) webkit_web_view_reload(web_);
  }

  void stopMessages() override {
    if (web_ && handler_) g_signal_handler_disconnect(web_, handler_);
    // Zero means not connected, so a repeated call, such as the destructor's after an explicit
    // one, does nothing.
    handler_ = 0;
  }

  std::unique_ptr<PageObservation> observeActivation(std::function<void()> activated) override {
    // Callers get null instead of an observation once the web view is gone.
    if (!web_) return nullptr;
    return std::make_unique<ActivationObservation>(web_, std::move(activated));
  }

  std::unique_ptr<PageObservation> observeNewDocument(std::function<void()> committed) override {
    if (!web_) return nullptr;
    return std::make_unique<NewDocumentObservation>(web_, std::move(committed));
  }

 private:
  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    // FALSE leaves messages with other names to other handlers. From here on the message counts as
    // handled, even when it is malformed or dropped.
    if (g_strcmp0(webkit_user_message_get_name(message), messageName) != 0) return FALSE;
    auto* self = static_cast<WebKitPageView*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    // The type is checked first because g_variant_get requires a format that matches the value.
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbss)"))) return TRUE;
    guint64 id = 0;
    gboolean main = FALSE;
    const char* url = nullptr;
    const char* body = nullptr;
    // The "&s" format borrows both strings from the parameters, so url and body are valid only as
    // long as the message is.
    g_variant_get(parameters, "(tb&s&s)", &id, &main, &url, &body);
    // Only the window's own page may drive its realms: its main frame, not the frames it embeds.
    if (!main) return TRUE;
    // The weak reference keeps this view from holding the host alive; a message that arrives after
    // the host is gone is dropped.
    if (auto host = self->host_.lock()) host->receive(body, PageFrame{id, true, url});
    return TRUE;
  }

  WebKitWebView* web_;
  std::weak_ptr<CompositorHost> host_;
  gulong handler_ = 0;
};

// What the window controller keeps: closes the host when the controller lets go.
class CompositorSurfaceHost final : public TarvoSurfaceHost {
 public:
  CompositorSurfaceHost(std::shared_ptr<CompositorHost> host, std::shared_ptr<RealmOverlay> overlay)
      : host_(std::move(host)), overlay_(std::move(overlay)) {}
  // Runs before the members are destroyed, so the overlay this object holds is still there while
  // the host closes.
  ~CompositorSurfaceHost() override { host_->close(); }
  void layout(const std::string& json) override { host_->layout(json); }
  void settle(double x, double y) override { host_->settle(x, y); }
  void captureSurfaces(CaptureCompletion completion) override { host_->captureSurfaces(std::move(completion)); }
  void close() override { host_->close(); }

 private:
  std::shared_ptr<CompositorHost> host_;
  // The realm factory refers to the overlay only weakly, so this reference keeps it available for
  // as long as the window keeps the surface host.
  std::shared_ptr<RealmOverlay> overlay_;
};

}  // namespace

void installCompositorTransport(WebKitWebContext* context, WebKitUserContentManager* userContent,
                                const std::filesystem::path& scripts, const std::filesystem::path& extensions) {
  // The scheme and the extension belong to the context: set up once per context, while
  // each window's user content gets the start-up scripts.
  if (!g_object_get_data(G_OBJECT(context), "tarvo-compositor-transport")) {
    // The value only marks the context as set up; any non-null pointer would do.
    g_object_set_data(G_OBJECT(context), "tarvo-compositor-transport", GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(context, compositorScheme, startSchemeTask, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Lets pages from secure origins use the scheme without being blocked for mixed content. The
    // CORS registration below lets their scripts make cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, compositorScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, compositorScheme);
    // The engine's sandbox admits the extensions directory by itself; adding it as a
    // sandbox path would abort once a web process runs. Set it now as well as on the
    // signal: asking the context for its geolocation manager may already have passed it.
    webkit_web_context_set_web_process_extensions_directory(context, extensions.c_str());
    g_signal_connect_data(
        context, "initialize-web-process-extensions", G_CALLBACK(+[](WebKitWebContext* context, gpointer path) {
          webkit_web_context_set_web_process_extensions_directory(context, static_cast<const char*>(path));
        }),
        g_strdup(extensions.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
  }

  // Read once, at installation: the script carries this value into each document and doesn't
  // follow later changes. It is added before the script files, so its globals are already set when
  // they run.
  auto permissions = permissionState(TarvoNotificationCenter::shared().get());
  addDocumentStartScript(userContent, "window.__tarvoCompositorTransport = 'scheme'; window.__tarvoPermissions = " +
                                          permissions.dump() + ";");
  for (const char* name : {"wire.js", "notification.js", "page-shim.js"}) {
    auto text = readText(scripts / name);
    if (!text) {
      std::fprintf(stderr, "[compositor] %s unreadable; left out of the page\n", (scripts / name).c_str());
      // One unreadable script doesn't stop the others from being added.
      continue;
    }
    addDocumentStartScript(userContent, *text);
  }
}

std::shared_ptr<CompositorHost> makeWebKitCompositorHost(WebKitWebView* web, std::weak_ptr<RealmOverlay> overlay,
                                                         const std::filesystem::path& scripts,
                                                         std::shared_ptr<TarvoNotifications> notifications) {
  auto view = std::make_shared<WebKitPageView>(web);
  CompositorHost::Parts parts;
  parts.view = view;
  parts.webView = web;
  parts.notifications = std::move(notifications);
  // The factory may run after this function has returned, so it holds the scripts path by value.
  // The weak overlay keeps the host from extending the overlay's life.
  parts.makeRealms = [overlay, scripts](std::weak_ptr<TarvoRealmPage> page) -> std::shared_ptr<TarvoRealms> {
    return makeRealmProcess(std::move(page), overlay, scripts.string());
  };
  auto host = CompositorHost::create(std::move(parts));
  // Must follow create, since the view needs the finished host to deliver messages to. The host
  // gets the view through its parts and the view holds the host weakly, so they don't form an
  // ownership cycle.
  view->listen(host);
  return host;
}

std::unique_ptr<TarvoSurfaceHost> makeCompositorSurfaceHost(WebKitWebView* web, std::shared_ptr<RealmOverlay> overlay,
                                                            const std::filesystem::path& scripts) {
  // The host's factory gets a weak reference to the overlay here, before the shared one is moved
  // into the surface host below.
  auto host = makeWebKitCompositorHost(web, overlay, scripts, TarvoNotificationCenter::shared());
  return std::make_unique<CompositorSurfaceHost>(std::move(host), std::move(overlay));
}

}  // namespace tarvo::realm

/*
 * Carries traffic between web pages and the script in both directions. A page record arrives as a
 * user message, is routed by its session, and ends at the window's surfaces or in the host's
 * record channel. A scheme request is parked under a number, travels the same channel, and is
 * finished when completeRequest brings that number back. Messages to a page collect in an outbox
 * and leave in batches on a later main-queue turn. scriptEnded empties all three tables, so late
 * answers and queued flushes must cope with missing entries.
 */
#include "nodehost/page_bridge.h"

#include <webkit/webkit.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "nodehost/node_host.h"
#include "nodehost/node_window.h"
#include "nodehost/permission_states.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"
#include "web/SchemeRequestBody.h"
#include "web/SchemeRequestOrigin.h"
#include "json/BoundedJSON.h"

namespace tarvo::nodehost {
namespace {

constexpr const char* kScheme = "tarvo-node";
constexpr const char* kMessageName = "tarvoNode";

// An unreadable file gives an empty string, so the page script is still assembled from the
// remaining pieces.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "[node] %s unreadable; left out of the page\n", path.c_str());
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

gboolean userMessage(WebKitWebView* web, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // g_variant_get requires a matching type, so the shape is checked first. A misshapen message
  // under this name still counts as handled.
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbss)"))) return TRUE;
  guint64 id = 0;
  gboolean main = FALSE;
  const char* url = nullptr;
  const char* body = nullptr;
  // The "&s" strings are borrowed from the message's parameters; receive gets its own std::string
  // copies of them.
  g_variant_get(parameters, "(tb&s&s)", &id, &main, &url, &body);
  static_cast<NodeBridge*>(data)->receive(web, PageFrameInfo{id, bool(main), url}, body);
  return TRUE;
}

}  // namespace

std::string pageUserScript(const nlohmann::json& permissions, const std::string& scriptDir) {
  std::string source = "window.__tarvoHostBase = 'tarvo-node://host/';\n";
  // The JSON text doubles as a JavaScript object literal. The states are a snapshot from when the
  // script was built.
  source += "window.__tarvoPermissions = " + permissions.dump() + ";\n";
  // The ";" before each file ends an unterminated last statement of the one before, which could
  // otherwise run on into an opening parenthesis.
  for (const char* name : {"wire.js", "notification.js", "page-shim.js"})
    source += "\n;" + readText(scriptDir + "/" + name);
  return source;
}

NodeBridge::NodeBridge(NodeHost& host) : host_(host) {}

// Drops the references startRequest took for requests that are still unanswered.
NodeBridge::~NodeBridge() {
  for (auto& [id, request] : tasks_) g_object_unref(request);
}

void NodeBridge::install(WebKitUserContentManager* contentManager, const std::string& scriptDir) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The mark sits on the shared context, so installing for a second page skips the registration
  // but still adds the user script below.
  if (!g_object_get_data(G_OBJECT(context), "tarvo-node-scheme")) {
    g_object_set_data(G_OBJECT(context), "tarvo-node-scheme", GINT_TO_POINTER(1));
    // The handler holds a plain `this` with no destroy notify, so the bridge has to outlive use of
    // the scheme.
    webkit_web_context_register_uri_scheme(
        context, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<NodeBridge*>(data)->startRequest(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure keeps https pages from blocking the scheme as mixed content, and CORS-enabled lets
    // pages of another origin fetch from it. Which pages get an answer is decided in startRequest.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
  std::string source = pageUserScript(currentPermissionStates(), scriptDir);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager, script);
  webkit_user_script_unref(script);
}

void NodeBridge::listenTo(WebKitWebView* web) {
  g_signal_connect(web, "user-message-received", G_CALLBACK(userMessage), this);
}

void NodeBridge::receive(WebKitWebView* web, const PageFrameInfo& frame, const std::string& body) {
  if (host_.stopPending()) return;
  // The signal handler stays connected, so a record may come from a view whose window is gone; the
  // lookup drops it.
  auto window = host_.windowOf(web);
  if (!window) return;
  // Before a page is shown the URI can be null; the empty string then has no origin and routing
  // refuses the record.
  const char* shown = webkit_web_view_get_uri(web);
  PageRoute route = routePageRecord(pages_, window->clearedSessions(), web, frame, shown ? shown : "", body,
                                    window->profile(), window->ephemeral());
  if (route.surface) {
    switch (route.surface->kind) {
      case PageRecord::Kind::layout: return window->surfaces()->layout(route.surface->payload);
      case PageRecord::Kind::picture: return window->surfaces()->picture(route.surface->id, route.surface->payload);
      default: return window->surfaces()->drop(route.surface->id);
    }
  }
  // The order matters: the first "s1|x" of an unopened session gives two texts, the "c|0|" record
  // and then "x".
  for (const auto& text : route.toScript) send(route.session, text);
}

void NodeBridge::send(const std::string& session, const std::string& text) {
  auto record = std::make_unique<NodeRecord>();
  record->session = session;
  record->text = text;
  host_.records().send(std::move(record));
}

void NodeBridge::startRequest(WebKitURISchemeRequest* request) {
  // The scheme is registered on the process's web context, which every web view shares:
  // only the simulator pages of node windows are answered, and there only the documents of the
  // page's own origin (whatever asks: a fetch, an image, a script, a frame), never a document the
  // page embeds from another site.
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  const bool foreignOrigin = !web::schemeRequestFromShownOrigin(request);
  if (host_.stopPending() || !web || !host_.windowOf(web) || foreignOrigin) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "tarvo-node answers only simulator pages");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Numbers start at 1, because quitsNode takes request 0 to mean that the record has no request.
  int64_t id = ++nextRequest_;
  // The answer comes after this handler returned, so the table keeps its own reference until
  // completeRequest, scriptEnded or the destructor drops it.
  tasks_[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  auto record = std::make_unique<NodeRecord>();
  record->requestId = id;
  record->url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  record->method = method && *method ? method : "GET";
  record->body = std::make_shared<const std::vector<uint8_t>>(web::schemeRequestBody(request));
  host_.records().send(std::move(record));
}

// An unknown number is ignored: the request was already answered, or scriptEnded has failed it.
void NodeBridge::completeRequest(int64_t id, int32_t status, const std::string& headers, std::vector<uint8_t> body) {
  auto found = tasks_.find(id);
  if (found == tasks_.end()) return;
  WebKitURISchemeRequest* request = found->second;
  // The table's reference passes to the local pointer and is released at the end; a second answer
  // with this number finds nothing.
  tasks_.erase(found);
  // g_bytes_new copies the body, which must outlast this call because WebKit reads the stream
  // later.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Expects an object such as {"content-type":"text/html"}. Anything else gives no headers, and a
  // value that isn't a string, such as a number, is skipped.
  auto parsed = tarvo::parseJSON(headers);
  if (parsed.is_object())
    for (const auto& [name, value] : parsed.items())
      if (value.is_string()) soup_message_headers_append(fields, name.c_str(), value.get<std::string>().c_str());
  // The response takes ownership of the header fields, which is why they aren't released with the
  // other objects below.
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

// An outbox entry means a flush is already queued. With "a", "b" and "c" delivered in one
// main-queue turn, only "a" queues a flush, and the page gets all three in one call, in order.
void NodeBridge::deliverToPage(const std::string& session, const std::string& message) {
  auto queued = outbox_.find(session);
  if (queued != outbox_.end()) {
    queued->second.push_back(message);
    return;
  }
  outbox_[session] = {message};
  dispatch::mainQueue().async([this, session] { flush(session); });
}

void NodeBridge::flush(const std::string& session) {
  auto queued = outbox_.find(session);
  // scriptEnded may have emptied the outbox since this flush was queued.
  if (queued == outbox_.end()) return;
  std::vector<std::string> messages = std::move(queued->second);
  // Erased before the call, so that the next message starts a new entry and queues its own flush.
  outbox_.erase(queued);
  // The owner is only a key until the host confirms its window still lives.
  auto* web = pages_.owner(session);
  if (!web || !host_.windowOf(web)) return;
  // WebKit passes no arrays to a page function: the list travels as JSON text.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // Passing the text as named arguments, not splicing it into the function body, spares any
  // JavaScript escaping.
  g_variant_dict_insert(&arguments, "d", "s", nlohmann::json(messages).dump().c_str());
  g_variant_dict_insert(&arguments, "s", "s", session.c_str());
  webkit_web_view_call_async_javascript_function(
      web, "window.__tarvoHostReceive(JSON.parse(d), s)", -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          std::fprintf(stderr, "[host] node host message to the page failed: %s\n", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

// The table is emptied before any request is failed, so an answer arriving later finds no entry.
// With the sessions gone too, a page's next record is preceded by a new session-open record.
void NodeBridge::scriptEnded(const std::string& why) {
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto& [id, request] : tasks) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }
  pages_ = {};
  outbox_.clear();
}

std::vector<std::string> NodeBridge::takeSessionsOf(WebKitWebView* web) { return pages_.takeAll(web); }

// The sessions leave the table before the close records go out, so a flush still queued for one
// finds no owner and drops its messages.
void NodeBridge::closeSessionsOf(WebKitWebView* web) {
  for (const auto& session : takeSessionsOf(web)) send(session, "session-close|0|null");
}

// The pointer may outlive its view; confirm it with the host's windowOf before dereferencing it,
// as flush does.
WebKitWebView* NodeBridge::pageWebView(const std::string& session) const { return pages_.owner(session); }

}  // namespace tarvo::nodehost

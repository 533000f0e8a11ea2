#include "nodehost/page_bridge.h"

#include <webkit/webkit.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "nodehost/node_host.h"
#include "nodehost/node_window.h"
#include "nodehost/permission_states.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::nodehost {
namespace {

constexpr const char* kScheme = "tarvo-node";
constexpr const char* kMessageName = "tarvoNode";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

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

std::vector<uint8_t> requestBody(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> bytes;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return bytes;
  uint8_t chunk[65536];
  gssize got;
  while ((got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  g_object_unref(stream);
  return bytes;
}

gboolean userMessage(WebKitWebView* web, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), kMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbss)"))) return TRUE;
  guint64 id = 0;
  gboolean main = FALSE;
  const char* url = nullptr;
  const char* body = nullptr;
  g_variant_get(parameters, "(tb&s&s)", &id, &main, &url, &body);
  static_cast<NodeBridge*>(data)->receive(web, PageFrameInfo{id, bool(main), url}, body);
  return TRUE;
}

}  // namespace

int32_t lenientInt32(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > (1LL << 32)) break;  // already beyond either limit
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

std::optional<PageRecord> readPageRecord(const std::string& record) {
  PageRecord read;
  if (startsWith(record, "c|") || startsWith(record, "z|")) {
    read.kind = PageRecord::Kind::hostOnly;
    return read;
  }
  if (startsWith(record, "l|") || startsWith(record, "i|") || startsWith(record, "d|")) {
    size_t second = record.find('|', 2);
    if (second == std::string::npos) return std::nullopt;
    read.kind = record[0] == 'l' ? PageRecord::Kind::layout
                : record[0] == 'i' ? PageRecord::Kind::picture
                                   : PageRecord::Kind::drop;
    read.id = lenientInt32(record.substr(2, second - 2));
    read.payload = record.substr(second + 1);
    return read;
  }
  read.kind = startsWith(record, "session-close|") ? PageRecord::Kind::sessionClose : PageRecord::Kind::other;
  return read;
}

std::string sessionOpenRecord(const std::string& profile, bool ephemeral) {
  return "c|0|" + nlohmann::json{{"profile", profile}, {"ephemeral", ephemeral}}.dump();
}

std::string urlOrigin(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end == std::string::npos ? url.size() : end);
}

std::string pageUserScript(const nlohmann::json& permissions, const std::string& scriptDir) {
  std::string source = "window.__tarvoHostBase = 'tarvo-node://host/';\n";
  source += "window.__tarvoPermissions = " + permissions.dump() + ";\n";
  for (const char* name : {"wire.js", "notification.js", "page-shim.js"})
    source += "\n;" + readText(scriptDir + "/" + name);
  return source;
}

NodeBridge::NodeBridge(NodeHost& host) : host_(host) {}

NodeBridge::~NodeBridge() {
  for (auto& [id, request] : tasks_) g_object_unref(request);
}

void NodeBridge::install(WebKitUserContentManager* contentManager, const std::string& scriptDir) {
  WebKitWebContext* context = webkit_web_context_get_default();
  if (!g_object_get_data(G_OBJECT(context), "tarvo-node-scheme")) {
    g_object_set_data(G_OBJECT(context), "tarvo-node-scheme", GINT_TO_POINTER(1));
    webkit_web_context_register_uri_scheme(
        context, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<NodeBridge*>(data)->startRequest(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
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
  size_t bar = body.find('|');
  if (bar == std::string::npos) return;
  std::string session = body.substr(0, bar);
  std::string record = body.substr(bar + 1);
  auto window = host_.windowOf(web);
  if (!window) return;
  // Only the window's own runtime page drives its host: its main frame, at the origin the
  // web view shows, never a frame it embeds.
  const char* shown = webkit_web_view_get_uri(web);
  if (!frame.mainFrame || urlOrigin(frame.url).empty() || urlOrigin(frame.url) != urlOrigin(shown ? shown : ""))
    return;
  auto& cleared = window->clearedSessions();
  if (cleared.count(session)) {
    if (startsWith(record, "session-close|")) cleared.erase(session);
    return;
  }
  auto read = readPageRecord(record);
  if (!read || read->kind == PageRecord::Kind::hostOnly) return;
  switch (read->kind) {
    case PageRecord::Kind::layout:
      return window->surfaces()->layout(read->payload);
    case PageRecord::Kind::picture:
      return window->surfaces()->picture(read->id, read->payload);
    case PageRecord::Kind::drop:
      return window->surfaces()->drop(read->id);
    default:
      break;
  }
  auto page = pages_.find(session);
  // A session belongs to the web view that opened it; another view cannot write into it.
  if (page != pages_.end() && page->second.web != web) return;
  if (read->kind == PageRecord::Kind::sessionClose) {
    if (page != pages_.end()) pages_.erase(page);
  } else if (page == pages_.end()) {
    send(session, sessionOpenRecord(window->profile(), window->ephemeral()));
    pages_[session] = NodePage{web, frame.frameId};
  }
  send(session, record);
}

void NodeBridge::send(const std::string& session, const std::string& text) {
  auto record = std::make_unique<NodeRecord>();
  record->session = session;
  record->text = text;
  host_.records().send(std::move(record));
}

void NodeBridge::startRequest(WebKitURISchemeRequest* request) {
  int64_t id = ++nextRequest_;
  tasks_[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  auto record = std::make_unique<NodeRecord>();
  record->requestId = id;
  record->url = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  record->method = method && *method ? method : "GET";
  record->body = std::make_shared<const std::vector<uint8_t>>(requestBody(request));
  host_.records().send(std::move(record));
}

void NodeBridge::completeRequest(int64_t id, int32_t status, const std::string& headers, std::vector<uint8_t> body) {
  auto found = tasks_.find(id);
  if (found == tasks_.end()) return;
  WebKitURISchemeRequest* request = found->second;
  tasks_.erase(found);
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  auto parsed = nlohmann::json::parse(headers, nullptr, false);
  if (parsed.is_object())
    for (const auto& [name, value] : parsed.items())
      if (value.is_string()) soup_message_headers_append(fields, name.c_str(), value.get<std::string>().c_str());
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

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
  if (queued == outbox_.end()) return;
  std::vector<std::string> messages = std::move(queued->second);
  outbox_.erase(queued);
  auto page = pages_.find(session);
  if (page == pages_.end() || !host_.windowOf(page->second.web)) return;
  WebKitWebView* web = page->second.web;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& message : messages) g_variant_builder_add(&list, "s", message.c_str());
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "d", g_variant_builder_end(&list));
  g_variant_dict_insert(&arguments, "s", "s", session.c_str());
  webkit_web_view_call_async_javascript_function(
      web, "window.__tarvoHostReceive(d, s)", -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          std::fprintf(stderr, "[host] node host message to the page failed: %s\n", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

std::vector<std::string> NodeBridge::takeSessionsOf(WebKitWebView* web) {
  std::vector<std::string> taken;
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->second.web == web) {
      taken.push_back(it->first);
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void NodeBridge::closeSessionsOf(WebKitWebView* web) {
  for (const auto& session : takeSessionsOf(web)) send(session, "session-close|0|null");
}

WebKitWebView* NodeBridge::pageWebView(const std::string& session) const {
  auto page = pages_.find(session);
  return page == pages_.end() ? nullptr : page->second.web;
}

}  // namespace tarvo::nodehost

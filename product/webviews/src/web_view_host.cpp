/*
 * Lays separate web views over the page's web view, one for each embedded document, and ties each
 * to a placeholder iframe in the page. Requests from the page arrive as user messages; pageMessage
 * unpacks them, receive checks the sender's origin and hands them to the attach, geometry,
 * pointer, capture or evaluate code. A handshake gives a view its frame's id, after which messages
 * can pass in both directions between page and document. The methods share the map of bindings,
 * keyed by instance id, and callbacks that may outlive the host test a weak `alive_` token before
 * touching it. installWebViewHost has to run before attachWebViewHost, which finds the host
 * through the view's user content manager.
 */
#include "tarvo/product/webviews/web_view_host.h"

#include "app/GObjectPtr.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/product/url_rules.h"
#include "tarvo/product/webviews/web_view_binding.h"
#include "tarvo/product/webviews/web_view_widgets.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include "json/BoundedJSON.h"

namespace tarvo::webviews {
namespace {

// pageMessage accepts just two of these names, hostMessage and frameMessage; the result and error
// names label replies, and the two request names go out to the page's web process. Both ends must
// spell them alike.
constexpr const char* hostMessage = "tarvoWebViewHost";
constexpr const char* hostResultMessage = "tarvoWebViewHost.result";
constexpr const char* hostErrorMessage = "tarvoWebViewHost.error";
constexpr const char* frameMessage = "tarvoWebViewFrame";
constexpr const char* handshakeRequest = "tarvoWebViewFrame.handshake";
constexpr const char* frameEvaluateRequest = "tarvoWebViewFrame.evaluate";
constexpr const char* hostKey = "tarvo-webview-host";

// Only direct children of the top frame that carry the asked name and instance answer true.
constexpr const char* handshakeTemplate =
    "(function() { if (window.parent !== window.top || !window.frameElement || window.frameElement.name !== %@ "
    "|| window.frameElement.dataset.tarvoWebview !== %@) return false; %@; return true; })()";

// The text is also pasted into scripts as a literal, which works because quotes and backslashes
// come out escaped. Invalid UTF-8 is replaced; the default handler would throw.
std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `format` with each "%@" replaced by the next argument.
std::string fill(std::string_view format, std::initializer_list<std::string> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Only the format is scanned, so a "%@" inside an argument is copied as it is. With arguments
    // 1 and 2, "a=%@;b=%@" becomes "a=1;b=2"; a marker without an argument left stays in the text,
    // and surplus arguments are ignored.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' && next != arguments.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// `script` made to run only in a document of one of `origins`, checked by the document when the
// script gets there; none when the script is not a function body of its own, which could reach
// past the check.
std::optional<std::string> forOriginsOnly(const FrameScript& frameScript, const std::vector<std::string>& origins,
                                          const std::string& script) {
  if (!frameScript.isFunctionBody(script)) {
    std::fputs("[webview-host] a script for an embedded document does not stand on its own; left out\n", stderr);
    return std::nullopt;
  }
  // Starting from "false" makes an empty list of origins refuse every document; each origin then
  // adds one alternative to the condition.
  std::string check = "false";
  for (const auto& origin : origins) check += " || location.origin === " + jsonText(origin);
  // The line break after the script keeps a closing line comment in it from swallowing the braces
  // that end the wrapper.
  return "(function () { if (!(" + check + ")) return;\n" + script + "\n})();";
}

// The page is served from this machine's loopback interface (the runtime's own page).
bool servedFromLoopback(const std::string& url) {
  // A URL that does not parse counts as not loopback. GUri gives an IPv6 host without brackets,
  // hence the bare "::1". Just these three spellings match; another 127.x address does not.
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  return host && (g_ascii_strcasecmp(host, "127.0.0.1") == 0 || g_ascii_strcasecmp(host, "localhost") == 0 ||
                  g_strcmp0(host, "::1") == 0);
}

// None for a value that is not an object, a missing key or a value of another type, so callers can
// pass unchecked JSON. An empty string is still a string and is returned.
std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The reply's name tells success from failure. An error travels as plain text, a result as JSON,
// so an empty answer arrives as the text "null".
void sendReply(WebKitUserMessage* message, const nlohmann::json& result, const std::optional<std::string>& error) {
  std::string text = error ? *error : jsonText(result);
  webkit_user_message_send_reply(message, webkit_user_message_new(error ? hostErrorMessage : hostResultMessage,
                                                                  g_variant_new_string(text.c_str())));
}

// Returning TRUE claims the message; FALSE leaves messages of other names to other handlers.
// Messages of a known name are claimed even when their content cannot be read.
gboolean pageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* host = static_cast<TarvoWebViewHost*>(data);
  const char* name = webkit_user_message_get_name(message);
  const bool fromHost = g_strcmp0(name, hostMessage) == 0;
  if (!fromHost && g_strcmp0(name, frameMessage) != 0) return FALSE;
  guint64 frameId = 0;
  gboolean mainFrame = FALSE;
  const char* url = "";
  std::optional<nlohmann::json> body;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The tuple holds the frame id, the main-frame flag, the frame's URL and the body as JSON text.
  // The type is checked first because g_variant_get requires a matching format. The "&s" strings
  // are borrowed from the message, which outlives this call.
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbss)"))) {
    const char* text = nullptr;
    g_variant_get(parameters, "(tb&s&s)", &frameId, &mainFrame, &url, &text);
    auto parsed = tarvo::parseJSON(text ? text : "");
    if (!parsed.is_discarded()) body = std::move(parsed);
  }
  if (!fromHost) {
    if (body) host->receiveFromFrame(frameId, mainFrame != FALSE, *body);
    return TRUE;
  }
  // Unreadable parameters leave the sender untrusted.
  auto held = app::GObjectPtr<WebKitUserMessage>::adopt(WEBKIT_USER_MESSAGE(g_object_ref(message)));
  // The reply can come long after this handler returned, so `held` keeps the message alive until
  // then. The flag is shared because the callback may be copied; whichever copy answers first wins
  // and later answers are dropped.
  auto answered = std::make_shared<bool>(false);
  host->receive(mainFrame != FALSE, url ? url : "", body,
                [held, answered](nlohmann::json result, std::optional<std::string> error) {
                  if (std::exchange(*answered, true)) return;
                  sendReply(held.get(), result, error);
                });
  return TRUE;
}

}  // namespace

TarvoWebViewHost::TarvoWebViewHost(std::filesystem::path frameScript)
    : frameScript_(FrameScript::fromFile(frameScript)) {}

TarvoWebViewHost::~TarvoWebViewHost() {
  // Views go first, while the page view's pointer and the layer are still in place.
  detachAll();
  if (web_) {
    // Both the signal handlers and the weak pointer hold raw addresses inside this object, so they
    // must be gone before it is. If the page view died earlier, `web_` is already null and there
    // is nothing to undo.
    g_signal_handlers_disconnect_by_data(web_, this);
    g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  }
  if (layer_) {
    // Unparenting drops the parent's reference; the unref below gives back the host's own, taken
    // with g_object_ref_sink.
    if (gtk_widget_get_parent(layer_)) gtk_widget_unparent(layer_);
    g_object_unref(layer_);
  }
}

void TarvoWebViewHost::attachWebView(WebKitWebView* web) {
  // A host serves one page view: while that view lives, further calls change nothing.
  if (web_ || !web) return;
  web_ = web;
  // GObject sets `web_` to null when the view goes away, which is why the methods test it before
  // use.
  g_object_add_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
  g_signal_connect(web_, "user-message-received", G_CALLBACK(pageMessage), this);
  g_signal_connect(web_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     // The page's origin is its committed document's, not that of a load still pending.
                     if (event == WEBKIT_LOAD_COMMITTED)
                       if (const char* uri = webkit_web_view_get_uri(view))
                         static_cast<TarvoWebViewHost*>(self)->pageCommittedURL_ = uri;
                   }),
                   this);
  // The layer lies over the page web view, in the same parent, so it moves and sizes with it.
  layer_ = GTK_WIDGET(g_object_ref_sink(newWebViewLayer()));
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(web_));
  if (parent && GTK_IS_OVERLAY(parent)) gtk_overlay_add_overlay(GTK_OVERLAY(parent), layer_);
  else if (parent && GTK_IS_BOX(parent)) gtk_box_append(GTK_BOX(parent), layer_);
  else std::fputs("[webview-host] the page web view has no parent to hold embedded web views\n", stderr);
}

void TarvoWebViewHost::receive(bool frameMain, const std::string& frameURL, const std::optional<nlohmann::json>& body,
                               HostReply reply) {
  const auto method = body ? stringAt(*body, "method") : std::nullopt;
  const nlohmann::json* value = nullptr;
  // `value` is set only when it is a JSON object, so the handlers below can look up keys without
  // checking its type.
  if (body && body->is_object())
    if (auto found = body->find("value"); found != body->end() && found->is_object()) value = &*found;
  const auto current = pageURL();
  // Trust needs the main frame and the same origin as the page's own URL. A message whose
  // parameters could not be read has neither the flag nor a URL and fails here.
  const bool trusted = frameMain && current && sameOrigin(frameURL, current);
  // Handled before the trust error: an untrusted or malformed "webview-host" request gets an empty
  // answer, while the other methods report an error.
  if (method == "webview-host") {
    if (trusted && value) webViewHost(*value, std::move(reply));
    else reply(nullptr, std::nullopt);
    return;
  }
  if (!trusted) return reply(nullptr, std::string("untrusted webview host request"));
  if (!value) return reply(nullptr, std::string("invalid webview host request"));
  if (method == "webview-stop") {
    // An unknown instance is not an error; the page gets the same empty answer as when a load was
    // stopped.
    if (auto id = stringAt(*value, "instanceId"))
      if (auto* found = binding(*id); found && found->document) webkit_web_view_stop_loading(found->document.get());
    reply(nullptr, std::nullopt);
  } else if (method == "webview-geometry") {
    geometry(*value, std::move(reply));
  } else if (method == "browser-pointer") {
    pointer(*value, std::move(reply));
  } else if (method == "capture-browser-composite") {
    capture(*value, std::move(reply));
  } else {
    reply(nullptr, std::string("invalid webview host method"));
  }
}

void TarvoWebViewHost::webViewHost(const nlohmann::json& value, HostReply reply) {
  const auto id = stringAt(value, "instanceId");
  const auto kind = stringAt(value, "kind");
  // Requests without an id or a kind, and kinds not listed below, get an empty answer and no
  // error.
  if (!id || !kind) return reply(nullptr, std::nullopt);
  if (*kind == "attach") return attach(value, std::move(reply));
  if (*kind == "tap") {
    auto x = finiteNumber(value, "x");
    auto y = finiteNumber(value, "y");
    if (x && y) {
      // The tap's own choice of input; a running sequence keeps its own.
      const bool sequenceInput = std::exchange(nativeInput_, stringAt(value, "input") == "native");
      click(PagePoint{*x, *y});
      nativeInput_ = sequenceInput;
    }
    return reply(nullptr, std::nullopt);
  }
  if (*kind == "detach") {
    detach(*id);
    return reply(nullptr, std::nullopt);
  }
  if (*kind == "evaluate") {
    auto js = stringAt(value, "js");
    auto found = bindings_.find(*id);
    if (!js || found == bindings_.end()) return reply(nullptr, std::nullopt);
    // Only the page's own documents run its scripts: checked against the document shown now,
    // and again by the document when the script gets there.
    auto& binding = *found->second;
    if (!ofPageOrigin(binding.committedURL)) return reply(nullptr, std::string("embedded document of another origin"));
    std::vector<std::string> scripts;
    // A piece of script that cannot be guarded is left out and the others still run. If none
    // remain, the job is queued empty, so that the reply is still sent in its turn.
    for (const auto& script : frameScript_.evaluationScripts(*js))
      if (auto guarded = forOriginsOnly(frameScript_, allowedOrigins(), script)) scripts.push_back(std::move(*guarded));
    // The answer tells the page that the scripts have finished; it carries neither their values
    // nor their failures.
    evaluate(std::move(scripts), binding, [reply = std::move(reply)] { reply(nullptr, std::nullopt); });
    return;
  }
  reply(nullptr, std::nullopt);
}

// Builds the view, its scripts, store and settings, enters it in the map, then asks the page's web
// process for the matching frame. The reply waits for that handshake, so the page hears back once
// the view is bound or has been removed again.
void TarvoWebViewHost::attach(const nlohmann::json& value, HostReply reply) {
  auto request = frameScript_.readRequest(value);
  if (!request || !web_) return reply(nullptr, std::nullopt);
  // Without an instance id or a frame name the view could neither be found nor reported.
  auto id = stringAt(*request, "instanceId");
  auto frameName = stringAt(value, "frameName");
  if (!id || !frameName) return reply(nullptr, std::nullopt);
  // An instance id names one view at a time. The old one goes only after the request proved
  // usable, so a malformed request leaves it in place.
  detach(*id);

  auto binding = std::make_shared<WebViewBinding>(*this, *id, *frameName);
  // Kept without its fragment because navigationToAppScheme compares it with a target stripped in
  // the same way.
  binding->sourceURL = withoutFragment(stringAt(*request, "url").value_or(""));
  // A document of the page's own origin (or one its launch URL names) may share the page's
  // store and run the page's scripts; one of any other origin gets a store of its own and none.
  const bool ownOrigin = ofPageOrigin(binding->sourceURL);
  const auto origins = allowedOrigins();
  if (auto headers = request->find("headers"); headers != request->end() && headers->is_object())
    binding->sourceHeaders = *headers;

  auto userContent = app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // Scripts are injected into the document's top frame only, not into iframes inside it. The
  // manager takes its own reference, so the local one is released at once.
  auto addScript = [&](const std::string& source, WebKitUserScriptInjectionTime time) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(userContent.get(), script);
    webkit_user_script_unref(script);
  };
  // This script is added for documents of any origin; the before and after content below is for
  // the page's own origins alone.
  addScript(frameScript_.documentScript(request->value("config", nlohmann::json())),
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  auto beforeContent = stringAt(*request, "beforeContent");
  if (ownOrigin && beforeContent && !beforeContent->empty())
    if (auto guarded =
            forOriginsOnly(frameScript_, origins,
                           frameScript_.beforeScript(request->value("beforeKey", nlohmann::json()), *beforeContent)))
      addScript(*guarded, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
  auto afterContent = stringAt(*request, "afterContent");
  if (ownOrigin && afterContent && !afterContent->empty()) {
    // The pieces become one user script and so run in their given order. Each keeps its own origin
    // check, so one that returns early does not hold back the next.
    std::string joined;
    for (const auto& script : frameScript_.evaluationScripts(*afterContent))
      if (auto guarded = forOriginsOnly(frameScript_, origins, script))
        joined += (joined.empty() ? "" : ";\n") + *guarded;
    if (!joined.empty()) addScript(joined, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
  }
  auto incognitoValue = request->find("incognito");
  // Only a literal true asks for a private store; a missing key or a value of another type does
  // not. A foreign origin gets one whatever the request says.
  const bool incognito = (incognitoValue != request->end() && *incognitoValue == true) || !ownOrigin;
  // The ephemeral session comes with a reference to adopt, while the page's session is borrowed
  // and needs one of its own.
  auto session = incognito ? app::GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral())
                           : app::GObjectPtr<WebKitNetworkSession>::retain(webkit_web_view_get_network_session(web_));
  auto settings = app::GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  // Shared preferences come first, so the explicit settings below have the last word.
  page::TarvoPagePreferences(settings.get());
  auto javaScript = value.find("javaScriptEnabled");
  // Scripts are off only for an explicit false. The setting below removes scripts written in the
  // document's markup; scripts injected or evaluated from here can still run.
  const bool scriptsOff = javaScript != value.end() && javaScript->is_boolean() && !javaScript->get<bool>();
  webkit_settings_set_enable_javascript_markup(settings.get(), !scriptsOff);
  webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  binding->makeDocument(userContent.get(), session.get(), settings.get());
  placeInLayer(layer_, binding->container.get());
  // The binding has to be in the map before the handshake goes out, because its callback looks it
  // up there.
  bindings_[*id] = binding;

  // The handshake finds the placeholder frame; exactly one reply either way.
  struct Handshake {
    // What the callback needs once the answer arrives. The host pointer may be used only after
    // `alive` was tested, and the weak binding lets the view go if it is detached in the meantime.
    std::weak_ptr<bool> alive;
    TarvoWebViewHost* host;
    std::weak_ptr<WebViewBinding> binding;
    std::string id;
    HostReply reply;
  };
  std::string script = fill(handshakeTemplate, {jsonText(*frameName), jsonText(*id), frameScript_.handshakeScript()});
  // Ownership passes to the callback, which takes the pointer back into a unique_ptr on its first
  // line.
  auto* pending = std::make_unique<Handshake>(Handshake{alive_, this, binding, *id, std::move(reply)}).release();
  webkit_web_view_send_message_to_page(
      web_, webkit_user_message_new(handshakeRequest, g_variant_new("(s)", script.c_str())), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
        GError* error = nullptr;
        app::GObjectPtr<WebKitUserMessage> answer = app::GObjectPtr<WebKitUserMessage>::adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (error) g_error_free(error);
        // Zeros stand for no match: an error, a missing answer or one of another type leaves them
        // as they are and so takes the detach path.
        guint64 matched = 0;
        guint32 children = 0;
        GVariant* parameters = answer ? webkit_user_message_get_parameters(answer.get()) : nullptr;
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tu)")))
          g_variant_get(parameters, "(tu)", &matched, &children);
        if (handshake->alive.expired()) return handshake->reply(nullptr, std::nullopt);
        auto* host = handshake->host;
        auto binding = handshake->binding.lock();
        auto current = host->bindings_.find(handshake->id);
        // The same id may have been attached again while the answer was under way. The late answer
        // must then neither give its frame to the newer view nor detach it, so the binding itself
        // is compared, not just the id.
        const bool isCurrent = binding && current != host->bindings_.end() && current->second == binding;
        // Binding takes a nonzero frame id and a nonzero child count; otherwise the view is
        // removed, and the page gets the same empty reply.
        if (isCurrent && matched && children) binding->frame = matched;
        else if (isCurrent) host->detach(handshake->id);
        handshake->reply(nullptr, std::nullopt);
      },
      pending);
}

// Unknown ids are ignored, so callers need not check first. `instanceId` may be the map's own key,
// as detachAll passes it, and must not be read after the erase.
void TarvoWebViewHost::detach(const std::string& instanceId) {
  auto found = bindings_.find(instanceId);
  if (found == bindings_.end()) return;
  // This copy keeps the binding alive past the erase, for tearDown.
  auto binding = found->second;
  // A pointer sequence aimed at this view is cancelled while the view is still registered. Erasing
  // before tearDown then makes isCurrent false, so anything the teardown sets off is no longer
  // relayed as coming from a current view.
  if (pointerBinding_.lock() == binding) sequence_.cancel(*this);
  bindings_.erase(found);
  binding->tearDown();
}

// Starts from the beginning each time, because detach erases the entry and would invalidate a
// running iterator.
void TarvoWebViewHost::detachAll() {
  while (!bindings_.empty()) detach(bindings_.begin()->first);
}

void TarvoWebViewHost::geometry(const nlohmann::json& value, HostReply reply) {
  auto views = value.find("views");
  if (views != value.end() && views->is_array()) {
    // Views the list does not name keep their state, and ids without a view are skipped.
    for (const auto& entry : *views) {
      auto id = stringAt(entry, "instanceId");
      auto found = id ? bindings_.find(*id) : bindings_.end();
      if (found == bindings_.end() || !found->second->container) continue;
      auto& binding = *found->second;
      auto read = readFrameGeometry(entry);
      // An unreadable entry hides the view but leaves its last good geometry stored.
      if (!read) {
        gtk_widget_set_visible(binding.container.get(), FALSE);
        continue;
      }
      // Composite captures read this stored copy to clip, mask and place the document.
      binding.geometry = *read;
      setContainerGeometry(binding.container.get(), *read);
      webkit_web_view_set_zoom_level(binding.document.get(), read->zoom());
      gtk_widget_set_opacity(binding.container.get(), read->opacity);
      // Visibility comes last, so a view that appears already has its new place, zoom and opacity.
      gtk_widget_set_visible(binding.container.get(), read->shown());
    }
  }
  reply(nullptr, std::nullopt);
}

void TarvoWebViewHost::receiveFromFrame(guint64 frameId, bool frameMain, const nlohmann::json& body) {
  // Passes only messages sent by a subframe of the page. Having found "kind" also proves that the
  // body is an object, which value() below relies on, as it throws for other types.
  if (frameMain || stringAt(body, "kind") != "message") return;
  for (const auto& [id, binding] : bindings_) {
    // A view whose handshake is still open has no frame id, and an empty optional equals no
    // number, so it is passed over.
    if (binding->frame != frameId || !binding->document) continue;
    // Delivers the data as a message event inside the embedded document. `source` is that
    // document's own window, so an answer posted to it arrives there first.
    std::string script = fill("window.dispatchEvent(new MessageEvent('message', {data:%@,source:window}))",
                              {jsonText(body.value("data", nlohmann::json()))});
    webkit_web_view_evaluate_javascript(binding->document.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return;
  }
}

std::optional<std::string> TarvoWebViewHost::pageURL() const {
  // Before the first commit is seen, for instance when the host was attached to a page already
  // loaded, the view's current URL stands in.
  if (!pageCommittedURL_.empty()) return pageCommittedURL_;
  const char* current = web_ ? webkit_web_view_get_uri(web_) : nullptr;
  return current ? std::optional<std::string>(current) : std::nullopt;
}

// Worked out anew on each call, so it follows the page as it navigates. The page's own origin
// comes first; a page without an origin gives an empty list, which allows nothing.
std::vector<std::string> TarvoWebViewHost::allowedOrigins() const {
  std::vector<std::string> origins;
  const auto page = pageURL().value_or("");
  if (auto origin = documentOriginOf(page)) origins.push_back(*origin);
  else return origins;
  // The runtime's own page also trusts the sites its launch URL names (the app it shows) and
  // those of the apps the window offers it; a page of any other site trusts only itself.
  if (!servedFromLoopback(page)) return origins;
  // Adds an origin once and ignores text that has none.
  auto trust = [&origins](const std::string& url) {
    if (auto named = documentOriginOf(url))
      if (std::find(origins.begin(), origins.end(), *named) == origins.end()) origins.push_back(*named);
  };
  // Any query value that has an origin counts, whatever its key. A loopback page with three
  // values, two of them URLs of one site and one a plain word, ends up with two origins: its own
  // and that site's.
  for (const auto& item : queryItems(page))
    if (item.value) trust(*item.value);
  // The callback is optional and asked each time, so a changed list takes effect at the next
  // check.
  if (trustedAppURLs_)
    for (const auto& url : trustedAppURLs_()) trust(url);
  return origins;
}

// The answer holds for this moment only: either document may navigate later, so asynchronous code
// has to ask again when it resumes. A URL without an origin is refused.
bool TarvoWebViewHost::ofPageOrigin(const std::string& url) const {
  const auto origin = documentOriginOf(url);
  const auto origins = allowedOrigins();
  return origin && std::find(origins.begin(), origins.end(), *origin) != origins.end();
}

// Compares addresses, not ids, because a new view can be attached under the same id while
// callbacks of the old one are still arriving.
bool TarvoWebViewHost::isCurrent(const WebViewBinding& binding) const {
  auto found = bindings_.find(binding.instanceId);
  return found != bindings_.end() && found->second.get() == &binding;
}

// Starts the script without a callback: neither its result nor a failure comes back.
void TarvoWebViewHost::evaluateInPage(const std::string& script) {
  if (web_) webkit_web_view_evaluate_javascript(web_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Carries a message from the embedded document to the page. The script runs inside the placeholder
// frame and posts to its parent, so to the page it comes from its iframe. Messages sent before the
// handshake has bound a frame are dropped.
void TarvoWebViewHost::relay(const nlohmann::json& body, WebViewBinding& from) {
  if (!isCurrent(from) || !from.frame || !web_) return;
  std::string script = fill("window.parent.postMessage(%@, '*')", {jsonText(body)});
  webkit_web_view_send_message_to_page(
      web_, webkit_user_message_new(frameEvaluateRequest, g_variant_new("(ts)", *from.frame, script.c_str())), nullptr,
      nullptr, nullptr);
}

void TarvoWebViewHost::loadObservation(const nlohmann::json& observation, const std::string& url,
                                       WebViewBinding& from) {
  if (!isCurrent(from)) return;
  nlohmann::json detail{
      {"frameName", from.frameName}, {"instanceId", from.instanceId}, {"url", url}, {"result", observation}};
  // The detail is built as one JSON object and inserted whole, so its strings need no escaping of
  // their own.
  evaluateInPage(fill("window.dispatchEvent(new CustomEvent(%@, {detail:%@}))",
                      {jsonText(frameScript_.loadEvent()), jsonText(detail)}));
}

// Only reports the URL: it travels as event detail, and what follows is up to the page's listener.
void TarvoWebViewHost::scheme(const std::string& url, WebViewBinding& from) {
  evaluateInPage(fill("window.dispatchEvent(new CustomEvent(%@, {detail:{instanceId:%@,url:%@}}))",
                      {jsonText(frameScript_.schemeNavigationEvent()), jsonText(from.instanceId), jsonText(url)}));
}

// The document loads in a view of its own, so the page's iframe is given a made-up load event. The
// id is compared inside the loop rather than put in the selector, which spares it CSS escaping.
void TarvoWebViewHost::loadFinished(WebViewBinding& from) {
  evaluateInPage(
      fill("document.querySelectorAll('iframe[data-tarvo-webview]').forEach(function(frame) { if "
           "(frame.dataset.tarvoWebview === %@) frame.dispatchEvent(new Event('load')); })",
           {jsonText(from.instanceId)}));
}

// Adds a job to the view's queue and starts it if nothing is running. pump needs the shared
// pointer, which the map holds, hence the lookup.
void TarvoWebViewHost::evaluate(std::vector<std::string> scripts, WebViewBinding& in, std::function<void()> done) {
  in.queue.push_back({std::move(scripts), std::move(done)});
  auto found = bindings_.find(in.instanceId);
  if (found != bindings_.end() && found->second.get() == &in) pump(found->second);
}

void TarvoWebViewHost::pump(const std::shared_ptr<WebViewBinding>& binding) {
  // One job runs at a time in each view, so scripts of two requests cannot interleave. finish
  // clears the flag and calls pump again until the queue is empty.
  if (binding->busy || binding->queue.empty()) return;
  binding->busy = true;
  // The run holds the job and the document: a detach meanwhile still finishes (and answers) it.
  struct Run {
    std::weak_ptr<bool> alive;
    TarvoWebViewHost* host;
    std::weak_ptr<WebViewBinding> binding;
    app::GObjectPtr<WebKitWebView> document;
    WebViewBinding::Job job;
    std::size_t next = 0;
    // Runs one script and returns here from its callback for the next. The Run is passed along as
    // a unique_ptr, turned into a raw pointer only while WebKit holds it; an empty job goes
    // straight to finish.
    static void step(std::unique_ptr<Run> run) {
      if (!run->document || run->next >= run->job.scripts.size()) return finish(std::move(run));
      // This reference points into the Run on the heap, so it stays valid across the release()
      // below, which gives up ownership without destroying anything.
      const std::string& script = run->job.scripts[run->next++];
      WebKitWebView* document = run->document.get();
      webkit_web_view_evaluate_javascript(
          document, script.c_str(), -1, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Script failures are ignored: the queue moves on.
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
              g_object_unref(value);
            if (error) g_error_free(error);
            step(std::unique_ptr<Run>(static_cast<Run*>(data)));
          },
          run.release());
    }
    static void finish(std::unique_ptr<Run> run) {
      auto binding = run->binding.lock();
      // Cleared before `done`, so that `done` may queue another job and have it start at once; the
      // pump below then finds the view busy and returns.
      if (binding) binding->busy = false;
      if (run->job.done) run->job.done();
      // Tested after `done`, which is outside code and might have ended the host.
      if (binding && !run->alive.expired()) run->host->pump(binding);
    }
  };
  auto run = std::make_unique<Run>();
  run->alive = alive_;
  run->host = this;
  run->binding = binding;
  run->document = binding->document;
  // The job is moved out and popped before the first step, so jobs queued meanwhile line up behind
  // it.
  run->job = std::move(binding->queue.front());
  binding->queue.pop_front();
  Run::step(std::move(run));
}

bool TarvoWebViewHost::navigationToAppScheme(WebKitNavigationAction* action) {
  // The engine does not say which frame a navigation is for. A placeholder frame is recognised
  // by where it goes: the source URL of a bound view. The page's own URL (a reload) and
  // history moves are never taken.
  if (!web_ || !action || webkit_navigation_action_get_frame_name(action)) return false;
  const auto type = webkit_navigation_action_get_navigation_type(action);
  if (type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return false;
  WebKitURIRequest* original = webkit_navigation_action_get_request(action);
  const char* uri = original ? webkit_uri_request_get_uri(original) : nullptr;
  if (!uri) return false;
  // Fragments are ignored in both comparisons, so a jump within the page itself is not claimed,
  // and a frame URL with a fragment still finds its view.
  const std::string target = withoutFragment(uri);
  const char* page = webkit_web_view_get_uri(web_);
  if (target.empty() || (page && withoutFragment(page) == target)) return false;
  for (const auto& [id, binding] : bindings_) {
    // Only a view with a bound frame can claim a navigation; until the handshake is done it stays
    // with the page.
    if (!binding->frame || !binding->document || binding->sourceURL != target) continue;
    // Built from the full URI, so the fragment left out of the comparison still reaches the
    // document.
    auto request = app::GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(uri));
    // WebKit returns no header list for a URI that is not HTTP, and the view then loads without
    // the extra headers. A header of the same name is replaced; values that are not strings are
    // skipped.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
      for (const auto& [name, value] : binding->sourceHeaders.items())
        if (value.is_string()) soup_message_headers_replace(headers, name.c_str(), value.get<std::string>().c_str());
    }
    binding->sourceHeaders = nlohmann::json::object();  // the first load only
    webkit_web_view_load_request(binding->document.get(), request.get());
    return true;
  }
  return false;
}

// The pointer is borrowed from the map and ends with the next detach of that id, so it must not be
// kept for later callbacks.
WebViewBinding* TarvoWebViewHost::binding(const std::string& instanceId) const {
  auto found = bindings_.find(instanceId);
  return found == bindings_.end() ? nullptr : found->second.get();
}

// Being in the map is not enough: this turns true once the handshake has supplied a frame id.
bool TarvoWebViewHost::bound(const std::string& instanceId) const {
  auto* found = binding(instanceId);
  return found && found->frame.has_value();
}

// Where views overlap, the first match in map order is taken, whatever is drawn on top. The shared
// pointer lets a caller hold the view beyond a detach.
std::shared_ptr<WebViewBinding> TarvoWebViewHost::bindingAt(PagePoint point) const {
  for (const auto& [id, binding] : bindings_)
    if (binding->container && gtk_widget_get_visible(binding->container.get()) && binding->contains(point))
      return binding;
  return nullptr;
}

void installWebViewHost(WebKitUserContentManager* userContent,
                        const std::optional<std::filesystem::path>& frameScript) {
  auto host = std::make_unique<TarvoWebViewHost>(frameScript.value_or(resourcePath() / "js" / "webview-frame.js"));
  // The user content manager owns the host from here on and deletes it when it is finalized
  // itself, or when a host is installed on it again under the same key.
  g_object_set_data_full(G_OBJECT(userContent), hostKey, host.release(), [](gpointer data) {
    std::unique_ptr<TarvoWebViewHost> owned(static_cast<TarvoWebViewHost*>(data));
  });
}

// Null for a null view or a manager without an installed host; the functions below then do
// nothing.
TarvoWebViewHost* webViewHostOf(WebKitWebView* web) {
  WebKitUserContentManager* userContent = web ? webkit_web_view_get_user_content_manager(web) : nullptr;
  return userContent ? static_cast<TarvoWebViewHost*>(g_object_get_data(G_OBJECT(userContent), hostKey)) : nullptr;
}

void attachWebViewHost(WebKitWebView* web) {
  if (auto* host = webViewHostOf(web)) host->attachWebView(web);
}

// Removes the embedded views but keeps the host, which can attach new ones afterwards.
void detachWebViews(WebKitWebView* web) {
  if (auto* host = webViewHostOf(web)) host->detachAll();
}

// True means the target loads in an embedded view and the caller should not let the page's frame
// load it as well; without a host it is false.
bool webViewHostClaimsNavigation(WebKitWebView* web, WebKitNavigationAction* action) {
  auto* host = webViewHostOf(web);
  return host && host->navigationToAppScheme(action);
}

}  // namespace tarvo::webviews

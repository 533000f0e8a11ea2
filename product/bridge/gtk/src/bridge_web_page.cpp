/*
 * Unpacks each request message from a web process into a frame description and a JSON body, passes
 * both to the bridge with a reply callback, and answers on that same message. Scripts go the other
 * way by two routes: user scripts in the content manager wait for documents still to load, while a
 * message to the web process reaches the document already shown. The page object registers itself
 * with the bridge for its whole lifetime, so the bridge must outlive it. The view's signals carry
 * a raw pointer to it, so they are disconnected before the view is released.
 */
#include "tarvo/product/bridge/bridge_web_page.h"

#include "tarvo/desktop/resources.h"
#include "tarvo/page/popup_budget.h"

#include <memory>
#include "json/BoundedJSON.h"

namespace tarvo {
namespace {

// Runs on the context's signal just before a web process starts, which is when WebKit reads the
// extensions folder.
void addDirectory(WebKitWebContext* context, gpointer path) {
  webkit_web_context_set_web_process_extensions_directory(context, static_cast<const char*>(path));
}

// Answers a user message once: the result as JSON text, or the error text.
void sendReply(WebKitUserMessage* message, const BridgeAnswer& answer) {
  const bool failed = answer.error.has_value();
  // Invalid UTF-8 inside a result is replaced rather than making dump throw, and GVariant strings
  // must be valid UTF-8.
  std::string text =
      failed ? *answer.error : answer.result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  webkit_user_message_send_reply(message, webkit_user_message_new(failed ? bridgeErrorMessage : bridgeResultMessage,
                                                                  g_variant_new_string(text.c_str())));
}

}  // namespace

std::optional<double> screenPointsPerInch(GtkWidget* widget) {
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  // Without a native surface, as before the widget is realized, no monitor can be looked up and
  // the first one in the list stands in.
  GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
  if (GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr)
    monitor = gdk_display_get_monitor_at_surface(display, surface);
  GListModel* monitors = gdk_display_get_monitors(display);
  // The list hands out an owned reference, unlike the borrowed monitor of the surface lookup, so
  // it is kept apart and released only after the measurements are read.
  GObject* first = nullptr;
  if (!monitor && g_list_model_get_n_items(monitors) > 0) {
    first = G_OBJECT(g_list_model_get_item(monitors, 0));
    monitor = GDK_MONITOR(first);
  }
  std::optional<double> ppi;
  if (monitor) {
    GdkRectangle frame{};
    gdk_monitor_get_geometry(monitor, &frame);
    const int millimetres = gdk_monitor_get_width_mm(monitor);
    // A monitor 1920 points wide and 508 mm across gives 1920 / (508 / 25.4) = 1920 / 20 = 96. A
    // width of 0 mm leaves the result empty instead of dividing by zero.
    if (millimetres > 0) ppi = frame.width / (millimetres / 25.4);
  }
  if (first) g_object_unref(first);
  return ppi;
}

std::filesystem::path webProcessExtensionsDirectory() { return libraryDirectory() / "web-process-extensions"; }

void loadWebProcessExtensions(WebKitWebContext* context, const std::optional<std::filesystem::path>& directory) {
  const auto path = directory.value_or(webProcessExtensionsDirectory());
  // TRUE makes the folder read-only inside the sandbox.
  webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
  // The handler needs its own copy of the path, because the local one ends with this call; the
  // closure frees that copy when the handler goes.
  g_signal_connect_data(
      context, "initialize-web-process-extensions", G_CALLBACK(addDirectory), g_strdup(path.c_str()),
      [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
}

BridgeWebPage::BridgeWebPage(DesktopBridge& bridge, WebKitUserContentManager* userContent)
    : bridge_(bridge), userContent_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(userContent))) {
  bridge_.setPage(this);
}

BridgeWebPage::~BridgeWebPage() {
  // The bridge lets go of this object first, before the view and scripts it would act on are taken
  // down.
  bridge_.setPage(nullptr);
  attachWebView(nullptr);
  for (WebKitUserScript* script : {bridgeScript_, trustScript_}) {
    if (!script) continue;
    // Others may hold the content manager too, so the scripts are taken out of it, not merely
    // unreferenced.
    webkit_user_content_manager_remove_script(userContent_, script);
    webkit_user_script_unref(script);
  }
  g_object_unref(userContent_);
}

void BridgeWebPage::attachWebView(WebKitWebView* view) {
  if (view_) {
    // Matching by data removes both handlers at once. The view may live on with other owners, and
    // a handler left behind would call into a destroyed object.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  view_ = view ? WEBKIT_WEB_VIEW(g_object_ref(view)) : nullptr;
  if (view_) {
    page::popupBudgetOf(view_);  // hears the user's input from now on
    g_signal_connect(view_, "user-message-received", G_CALLBACK(userMessageReceived), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(loadChanged), this);
  }
}

void BridgeWebPage::loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // At the commit the view's URL is the document's: a launch URL becomes trusted only here.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (const char* uri = webkit_web_view_get_uri(view))
    static_cast<BridgeWebPage*>(data)->bridge_.documentCommitted(uri);
}

void BridgeWebPage::replaceBridgeScript(const std::string& source) {
  // Only the previous bridge script goes; the other user scripts keep their places.
  if (bridgeScript_) {
    webkit_user_content_manager_remove_script(userContent_, bridgeScript_);
    webkit_user_script_unref(bridgeScript_);
  }
  // Injected at document start, so it runs before the page's own scripts; a document that has
  // already loaded keeps the script it got.
  bridgeScript_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(userContent_, bridgeScript_);
}

// The origin is written through JSON, so quotes or backslashes in it stay inside the string
// literal. Documents already loaded keep the value they started with.
void BridgeWebPage::setTrustedOrigin(const std::string& origin) {
  if (trustScript_) {
    webkit_user_content_manager_remove_script(userContent_, trustScript_);
    webkit_user_script_unref(trustScript_);
  }
  // Every frame's document learns the trusted origin at its start, in a world of its own; the
  // extension compares it with the document's origin when the document reads the clipboard.
  const std::string source = "globalThis.tarvoTrustedOrigin = " + nlohmann::json(origin).dump() + ";";
  trustScript_ =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, trustScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(userContent_, trustScript_);
}

std::optional<std::string> BridgeWebPage::takePopup(bool gesture) {
  if (!view_) return std::string("the window has no page");
  return page::popupBudgetOf(view_).take(gesture);
}

// With no view attached the script is dropped, not queued, and no callback reports a failed
// delivery.
void BridgeWebPage::evaluate(const std::string& script, const std::string& origin) {
  // The web process runs it only if the document it finds shown has this origin.
  if (view_)
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(bridgeDeliverMessage, g_variant_new("(ss)", origin.c_str(), script.c_str())),
        nullptr, nullptr, nullptr);
}

gboolean BridgeWebPage::userMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // FALSE leaves messages of other names to other handlers.
  if (g_strcmp0(webkit_user_message_get_name(message), bridgeUserMessage) != 0) return FALSE;
  auto* self = static_cast<BridgeWebPage*>(data);

  BridgeFrame frame;
  std::optional<nlohmann::json> body;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The type is checked first because g_variant_get requires a matching format: id, main-frame
  // flag, URL, JSON text, gesture flag.
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tbssb)"))) {
    guint64 id = 0;
    gboolean mainFrame = FALSE;
    const char* url = nullptr;
    const char* text = nullptr;
    gboolean gesture = FALSE;
    // The "&s" strings are borrowed from the message; the frame copies the URL and the text is
    // parsed right away.
    g_variant_get(parameters, "(tb&s&sb)", &id, &mainFrame, &url, &text, &gesture);
    frame = BridgeFrame{id, mainFrame != FALSE, url, gesture != FALSE};
    auto parsed = tarvo::parseJSON(text);
    // Malformed JSON leaves the body unset, which stays distinct from a body of JSON null, while
    // the frame's details are kept.
    if (!parsed.is_discarded()) body = std::move(parsed);
  }
  // Unreadable parameters leave the frame untrusted, and the rule answers for it.
  std::shared_ptr<WebKitUserMessage> held(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
  // Shared between all copies of the callback, so only the first answer is sent, whichever copy is
  // called.
  auto answered = std::make_shared<bool>(false);
  // The callback holds the message but not this object, so an answer may arrive after the page
  // object is gone.
  self->bridge_.handleMessage(frame, body, [held, answered](BridgeAnswer answer) {
    if (*answered) return;
    *answered = true;
    sendReply(held.get(), answer);
  });
  return TRUE;
}

}  // namespace tarvo

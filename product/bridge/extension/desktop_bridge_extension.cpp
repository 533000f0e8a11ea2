// Web-process side of the desktop bridge. Every frame's page world gets
// webkit.messageHandlers.tarvoDesktop.postMessage(body), which returns a promise. The post travels
// to the web view as a user message that carries, besides the body, facts the page cannot forge:
// the frame's id, whether it is the main frame and the URL of its current document. The desktop
// decides on those whether to trust the request. It also tells the automation harness which
// process shows a page.

#include <webkit/webkit-web-process-extension.h>

#include <unistd.h>

#include <memory>

namespace {

constexpr const char* kRequestMessage = "tarvoDesktop";
constexpr const char* kResultMessage = "tarvoDesktop.result";
// Compositor messages of the runtime page travel the same way, tagged with their frame,
// without an answer.
constexpr const char* kCompositorMessage = "tarvoCompositor";
// The node host's page records, tagged the same way.
constexpr const char* kNodeMessage = "tarvoNode";

// Captured before any page script runs, so page code cannot swap Promise, JSON or Error under it.
constexpr const char* kInstaller = R"((function (post) {
  const PromiseType = Promise, parse = JSON.parse, ErrorType = Error, freeze = Object.freeze;
  const define = Object.defineProperty;
  const handler = freeze({
    postMessage(body) {
      return new PromiseType((resolve, reject) => post(body,
        (text) => resolve(parse(text)), (message) => reject(new ErrorType(message))));
    }
  });
  let namespace = globalThis.webkit;
  if (!namespace) {
    namespace = freeze({ messageHandlers: {} });
    define(globalThis, 'webkit', { value: namespace });
  }
  define(namespace.messageHandlers, 'tarvoDesktop', { value: handler });
}))";

constexpr const char* kCompositorInstaller = R"((function (post) {
  const handler = Object.freeze({ postMessage(body) { post(String(body)); } });
  let namespace = globalThis.webkit;
  if (!namespace) {
    namespace = Object.freeze({ messageHandlers: {} });
    Object.defineProperty(globalThis, 'webkit', { value: namespace });
  }
  Object.defineProperty(namespace.messageHandlers, 'tarvoCompositor', { value: handler });
}))";

constexpr const char* kNodeInstaller = R"((function (post) {
  const handler = Object.freeze({ postMessage(body) { post(String(body)); } });
  let namespace = globalThis.webkit;
  if (!namespace) {
    namespace = Object.freeze({ messageHandlers: {} });
    Object.defineProperty(globalThis, 'webkit', { value: namespace });
  }
  Object.defineProperty(namespace.messageHandlers, 'tarvoNode', { value: handler });
}))";

// The frame a page world belongs to, held weakly: the window object may outlive its frame.
struct FrameLink {
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;
    GWeakRef page;
    GWeakRef frame;
    FrameLink(WebKitWebPage* webPage, WebKitFrame* webFrame)
    {
        g_weak_ref_init(&page, webPage);
        g_weak_ref_init(&frame, webFrame);
    }
    ~FrameLink()
    {
        g_weak_ref_clear(&page);
        g_weak_ref_clear(&frame);
    }
};

struct PendingReply {
    JSCValue* resolve;
    JSCValue* reject;
    PendingReply(JSCValue* resolveFunction, JSCValue* rejectFunction)
        : resolve(JSC_VALUE(g_object_ref(resolveFunction)))
        , reject(JSC_VALUE(g_object_ref(rejectFunction)))
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        g_object_unref(resolve);
        g_object_unref(reject);
    }
};

void settle(JSCValue* function, const char* text)
{
    JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE);
    if (result)
        g_object_unref(result);
}

void replied(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        settle(pending->reject, error ? error->message : "desktop bridge unavailable");
        g_clear_error(&error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    const char* text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
        ? g_variant_get_string(parameters, nullptr) : "null";
    const bool ok = g_strcmp0(webkit_user_message_get_name(reply), kResultMessage) == 0;
    settle(ok ? pending->resolve : pending->reject, text);
    g_object_unref(reply);
}

void post(JSCValue* body, JSCValue* resolve, JSCValue* reject, gpointer data)
{
    auto* link = static_cast<FrameLink*>(data);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&link->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&link->frame));
    if (!page || !frame) {
        settle(reject, "desktop bridge unavailable");
        if (page)
            g_object_unref(page);
        if (frame)
            g_object_unref(frame);
        return;
    }
    // Values JSON cannot carry (undefined, functions) go as empty text: the desktop refuses them.
    char* json = jsc_value_to_json(body, 0);
    const char* url = webkit_frame_get_uri(frame);
    GVariant* parameters = g_variant_new("(tbss)", static_cast<guint64>(webkit_frame_get_id(frame)),
        webkit_frame_is_main_frame(frame), url ? url : "", json ? json : "");
    g_free(json);
    auto pending = std::make_unique<PendingReply>(resolve, reject);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kRequestMessage, parameters), nullptr,
        replied, pending.release());
    g_object_unref(frame);
    g_object_unref(page);
}

void postTagged(const char* name, const char* body, gpointer data);

void postCompositor(const char* body, gpointer data)
{
    postTagged(kCompositorMessage, body, data);
}

void postNode(const char* body, gpointer data)
{
    postTagged(kNodeMessage, body, data);
}

void postTagged(const char* name, const char* body, gpointer data)
{
    auto* link = static_cast<FrameLink*>(data);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&link->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&link->frame));
    if (page && frame) {
        const char* url = webkit_frame_get_uri(frame);
        GVariant* parameters = g_variant_new("(tbss)", static_cast<guint64>(webkit_frame_get_id(frame)),
            webkit_frame_is_main_frame(frame), url ? url : "", body ? body : "");
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
            nullptr, nullptr);
    }
    if (page)
        g_object_unref(page);
    if (frame)
        g_object_unref(frame);
}

// The engine keeps `webkit.messageHandlers` only as a collectable wrapper and makes a fresh one,
// without the handlers defined above, once the page holds no reference to it: later posts would
// find no handler and be lost. The frame holds the wrapper of its current window for as long as
// that window is its document's (the next window-object-cleared replaces it), so every handler
// installed here stays reachable however the page looks it up.
constexpr const char* kHeldHandlersKey = "tarvo-message-handlers";

void holdMessageHandlers(JSCContext* context, WebKitFrame* frame)
{
    JSCValue* handlers = jsc_context_evaluate(context, "globalThis.webkit && globalThis.webkit.messageHandlers", -1);
    jsc_context_clear_exception(context);
    if (handlers && !jsc_value_is_object(handlers)) {
        g_object_unref(handlers);
        handlers = nullptr;
    }
    g_object_set_data_full(G_OBJECT(frame), kHeldHandlersKey, handlers, handlers ? g_object_unref : nullptr);
}

// Evaluates `installer` and hands it `function`.
void install(JSCContext* context, const char* installer, JSCValue* function)
{
    JSCValue* made = jsc_context_evaluate(context, installer, -1);
    if (made && jsc_value_is_function(made)) {
        JSCValue* done = jsc_value_function_call(made, JSC_TYPE_VALUE, function, G_TYPE_NONE);
        if (done)
            g_object_unref(done);
    }
    jsc_context_clear_exception(context);
    if (made)
        g_object_unref(made);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto link = std::make_unique<FrameLink>(page, frame);
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(post), link.release(),
        [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 3, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    install(context, kInstaller, function);
    g_object_unref(function);
    auto compositorLink = std::make_unique<FrameLink>(page, frame);
    JSCValue* compositor = jsc_value_new_function(context, nullptr, G_CALLBACK(postCompositor), compositorLink.release(),
        [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 1,
        G_TYPE_STRING);
    install(context, kCompositorInstaller, compositor);
    g_object_unref(compositor);
    auto nodeLink = std::make_unique<FrameLink>(page, frame);
    JSCValue* node = jsc_value_new_function(context, nullptr, G_CALLBACK(postNode), nodeLink.release(),
        [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 1,
        G_TYPE_STRING);
    install(context, kNodeInstaller, node);
    g_object_unref(node);
    holdMessageHandlers(context, frame);
    g_object_unref(context);
}

// The automation harness asks which process shows a page: the engine does not tell the desktop.
constexpr const char* kProcessIdentifierMessage = "tarvo.webProcessIdentifier";

gboolean pageMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), kProcessIdentifierMessage) != 0)
        return FALSE;
    webkit_user_message_send_reply(message,
        webkit_user_message_new(kProcessIdentifierMessage, g_variant_new_int64(static_cast<gint64>(getpid()))));
    return TRUE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension)
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

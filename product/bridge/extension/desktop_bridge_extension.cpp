// Web-process side of the desktop bridge. Every frame's page world gets
// webkit.messageHandlers.tarvoDesktop.postMessage(body), which returns a promise. The post travels
// to the web view as a user message that carries, besides the body, facts the page cannot forge:
// the frame's id, whether it is the main frame and the URL of the document it shows (read from
// that document itself, never from a load still pending in the frame). The desktop decides on
// those whether to trust the request. What the desktop sends into a page goes through here as
// well, with the origin it is meant for: it runs only in a main-frame document of that origin, as
// the document stands when it arrives. It also tells the automation harness which process shows
// a page.

#include <webkit/webkit-web-process-extension.h>

#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kRequestMessage = "tarvoDesktop";
// Compositor messages of the runtime page travel the same way, tagged with their frame,
// without an answer.
constexpr const char* kCompositorMessage = "tarvoCompositor";
// The node host's page records, tagged the same way.
constexpr const char* kNodeMessage = "tarvoNode";
// Embedded web views: the page's requests (with an answer, like the bridge's), the documents'
// messages, and the placeholder frames' messages from their own script world.
constexpr const char* kWebViewHostMessage = "tarvoWebViewHost";
constexpr const char* kWebViewDocumentMessage = "tarvoWebViewDocument";
constexpr const char* kWebViewFrameMessage = "tarvoWebViewFrame";
constexpr const char* kWebViewFrameWorld = "tarvoWebViewFrame";
// Requests of the desktop to the page: the placeholder handshake and a script in one frame.
constexpr const char* kFrameHandshakeRequest = "tarvoWebViewFrame.handshake";
constexpr const char* kFrameEvaluateRequest = "tarvoWebViewFrame.evaluate";
// A desktop delivery into the page: (origin, script), run in the main frame's document only when
// that document has the origin.
constexpr const char* kDeliverRequest = "tarvoDesktop.deliver";

WebKitScriptWorld* frameWorld() {
  // Made once and kept for the process: the world and its windows live as long as the pages.
  static WebKitScriptWorld* world = webkit_script_world_new_with_name(kWebViewFrameWorld);
  return world;
}

// Evaluates `script` in the frame's document from our own world, where page scripts cannot have
// replaced what it reads; the text it gives, or empty.
std::string readFromDocument(WebKitFrame* frame, const char* script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, frameWorld());
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* read = jsc_value_to_string(value);
    text = read ? read : "";
    g_free(read);
  }
  jsc_context_clear_exception(context);
  if (value) g_object_unref(value);
  g_object_unref(context);
  return text;
}

// The origin of the document the frame shows ("null" for an opaque one). The frame's own URL is
// not it: the engine gives the frame the URL of a load as soon as it starts, while the document
// from before still runs there.
std::string documentOrigin(WebKitFrame* frame) { return readFromDocument(frame, "location.origin"); }

// The URL of the document the frame shows; empty when its origin is opaque (a sandboxed or data
// document), which no origin rule of the desktop may match.
std::string documentURL(WebKitFrame* frame) {
  return readFromDocument(frame, "location.origin === 'null' ? '' : location.href");
}

// Whether the document has had a user's input lately (the engine's transient activation).
bool recentUserGesture(WebKitFrame* frame) {
  return readFromDocument(frame, "navigator.userActivation && navigator.userActivation.isActive ? 'yes' : ''") == "yes";
}

// Object posts whose body goes as JSON (the documents' and placeholder frames' messages).
constexpr const char* kValueInstaller = R"((function (post, name) {
  const handler = Object.freeze({ postMessage(body) { post(body); } });
  let namespace = globalThis.webkit;
  if (!namespace) {
    namespace = Object.freeze({ messageHandlers: {} });
    Object.defineProperty(globalThis, 'webkit', { value: namespace });
  }
  if (!Object.getOwnPropertyDescriptor(namespace.messageHandlers, name))
    Object.defineProperty(namespace.messageHandlers, name, { value: handler });
}))";

// Captured before any page script runs, so page code cannot swap Promise, JSON or Error under it.
constexpr const char* kInstaller = R"((function (post, name) {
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
  define(namespace.messageHandlers, name, { value: handler });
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
  const char* name;
  FrameLink(WebKitWebPage* webPage, WebKitFrame* webFrame, const char* messageName = kRequestMessage)
      : name(messageName) {
    g_weak_ref_init(&page, webPage);
    g_weak_ref_init(&frame, webFrame);
  }
  ~FrameLink() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
};

struct PendingReply {
  JSCValue* resolve;
  JSCValue* reject;
  std::string resultName;
  // The frame that asked and the origin of its document then: the answer is for that document.
  GWeakRef frame;
  std::string origin;
  PendingReply(JSCValue* resolveFunction, JSCValue* rejectFunction, const char* name, WebKitFrame* askingFrame,
               std::string askingOrigin)
      : resolve(JSC_VALUE(g_object_ref(resolveFunction))),
        reject(JSC_VALUE(g_object_ref(rejectFunction))),
        resultName(std::string(name) + ".result"),
        origin(std::move(askingOrigin)) {
    g_weak_ref_init(&frame, askingFrame);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    g_object_unref(resolve);
    g_object_unref(reject);
    g_weak_ref_clear(&frame);
  }
  // The frame still shows a document of the origin that asked.
  bool askerStillShown() {
    auto* shown = static_cast<WebKitFrame*>(g_weak_ref_get(&frame));
    if (!shown) return false;
    const bool same = documentOrigin(shown) == origin;
    g_object_unref(shown);
    return same;
  }
};

void settle(JSCValue* function, const char* text) {
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void replied(GObject* source, GAsyncResult* result, gpointer data) {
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
                         ? g_variant_get_string(parameters, nullptr)
                         : "null";
  const bool ok = pending->resultName == webkit_user_message_get_name(reply);
  // An answer meant for a document that is no longer shown reaches nobody else's.
  if (!pending->askerStillShown()) settle(pending->reject, "desktop bridge unavailable");
  else settle(ok ? pending->resolve : pending->reject, text);
  g_object_unref(reply);
}

void post(JSCValue* body, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&link->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&link->frame));
  if (!page || !frame) {
    settle(reject, "desktop bridge unavailable");
    if (page) g_object_unref(page);
    if (frame) g_object_unref(frame);
    return;
  }
  // Values JSON cannot carry (undefined, functions) go as empty text: the desktop refuses them.
  char* json = jsc_value_to_json(body, 0);
  const std::string url = documentURL(frame);
  const guint64 id = webkit_frame_get_id(frame);
  const gboolean main = webkit_frame_is_main_frame(frame);
  // Bridge requests say too whether the user has just acted in the document.
  GVariant* parameters =
      g_strcmp0(link->name, kRequestMessage) == 0
          ? g_variant_new("(tbssb)", id, main, url.c_str(), json ? json : "", recentUserGesture(frame))
          : g_variant_new("(tbss)", id, main, url.c_str(), json ? json : "");
  g_free(json);
  auto pending = std::make_unique<PendingReply>(resolve, reject, link->name, frame, documentOrigin(frame));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(link->name, parameters), nullptr, replied,
                                       pending.release());
  g_object_unref(frame);
  g_object_unref(page);
}

void postTagged(const char* name, const char* body, gpointer data);

void postCompositor(const char* body, gpointer data) { postTagged(kCompositorMessage, body, data); }

void postNode(const char* body, gpointer data) { postTagged(kNodeMessage, body, data); }

void postTagged(const char* name, const char* body, gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&link->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&link->frame));
  if (page && frame) {
    const std::string url = documentURL(frame);
    GVariant* parameters = g_variant_new("(tbss)", static_cast<guint64>(webkit_frame_get_id(frame)),
                                         webkit_frame_is_main_frame(frame), url.c_str(), body ? body : "");
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
  }
  if (page) g_object_unref(page);
  if (frame) g_object_unref(frame);
}

// The engine keeps `webkit.messageHandlers` only as a collectable wrapper and makes a fresh one,
// without the handlers defined above, once the page holds no reference to it: later posts would
// find no handler and be lost. The frame holds the wrapper of its current window for as long as
// that window is its document's (the next window-object-cleared replaces it), so every handler
// installed here stays reachable however the page looks it up.
constexpr const char* kHeldHandlersKey = "tarvo-message-handlers";

void holdMessageHandlers(JSCContext* context, WebKitFrame* frame, const char* key = kHeldHandlersKey) {
  JSCValue* handlers = jsc_context_evaluate(context, "globalThis.webkit && globalThis.webkit.messageHandlers", -1);
  jsc_context_clear_exception(context);
  if (handlers && !jsc_value_is_object(handlers)) {
    g_object_unref(handlers);
    handlers = nullptr;
  }
  g_object_set_data_full(G_OBJECT(frame), key, handlers, handlers ? g_object_unref : nullptr);
}

// Evaluates `installer` and hands it `function` and the handler's name.
void install(JSCContext* context, const char* installer, JSCValue* function, const char* name) {
  JSCValue* made = jsc_context_evaluate(context, installer, -1);
  if (made && jsc_value_is_function(made)) {
    JSCValue* done = jsc_value_function_call(made, JSC_TYPE_VALUE, function, G_TYPE_STRING, name, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  jsc_context_clear_exception(context);
  if (made) g_object_unref(made);
}

// A post whose object body travels as JSON text, tagged with its frame, without an answer.
void postValue(JSCValue* body, gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  char* json = jsc_value_to_json(body, 0);
  postTagged(link->name, json ? json : "", data);
  g_free(json);
}

void installValueHandler(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame, const char* name) {
  auto link = std::make_unique<FrameLink>(page, frame, name);
  JSCValue* function = jsc_value_new_function(
      context, nullptr, G_CALLBACK(postValue), link.release(),
      [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 1,
      JSC_TYPE_VALUE);
  install(context, kValueInstaller, function, name);
  g_object_unref(function);
}

// The frames of a page that have had a window object, held weakly and found by id: the engine
// gives an extension no frame tree, and the desktop names frames by these ids.
// One frame held weakly.
struct HeldFrame {
  GWeakRef ref;
  explicit HeldFrame(WebKitFrame* frame) { g_weak_ref_init(&ref, frame); }
  HeldFrame(const HeldFrame&) = delete;
  HeldFrame& operator=(const HeldFrame&) = delete;
  ~HeldFrame() { g_weak_ref_clear(&ref); }
  // The frame with a reference the caller drops, or null once it is gone.
  WebKitFrame* get() { return static_cast<WebKitFrame*>(g_weak_ref_get(&ref)); }
};

struct FrameRegistry {
  std::vector<std::unique_ptr<HeldFrame>> frames;

  void add(WebKitFrame* frame) {
    bool known = false;
    std::erase_if(frames, [&](const auto& held) {
      WebKitFrame* live = held->get();
      known = known || live == frame;
      if (live) g_object_unref(live);
      return live == nullptr;
    });
    if (!known) frames.push_back(std::make_unique<HeldFrame>(frame));
  }
  // Live frames, each with a reference the caller drops.
  std::vector<WebKitFrame*> live() {
    std::vector<WebKitFrame*> found;
    for (auto& held : frames)
      if (WebKitFrame* frame = held->get()) found.push_back(frame);
    return found;
  }
};

constexpr const char* kFrameRegistryKey = "tarvo-frame-registry";

FrameRegistry& registryOf(WebKitWebPage* page) {
  auto* registry = static_cast<FrameRegistry*>(g_object_get_data(G_OBJECT(page), kFrameRegistryKey));
  if (!registry) {
    registry = std::make_unique<FrameRegistry>().release();
    g_object_set_data_full(G_OBJECT(page), kFrameRegistryKey, registry, [](gpointer data) {
      std::unique_ptr<FrameRegistry> owned(static_cast<FrameRegistry*>(data));
    });
  }
  return *registry;
}

// The world of the desktop's word on which origin the window trusts: a user script of the
// desktop's sets `tarvoTrustedOrigin` there in every document at its start. Page scripts cannot
// reach that world, so no document can claim the trust for itself.
constexpr const char* kTrustWorld = "tarvoTrust";

WebKitScriptWorld* trustWorld() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name(kTrustWorld);
  return world;
}

// The frame's document is of the origin the window trusts (the window's own page).
gboolean trustedDocument(gpointer data) {
  auto* link = static_cast<FrameLink*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&link->frame));
  if (!frame) return FALSE;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, trustWorld());
  JSCValue* value = jsc_context_evaluate(context,
                                         "typeof tarvoTrustedOrigin === 'string' && tarvoTrustedOrigin !== '' && "
                                         "location.origin !== 'null' && tarvoTrustedOrigin === location.origin",
                                         -1);
  const gboolean trusted = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  jsc_context_clear_exception(context);
  if (value) g_object_unref(value);
  g_object_unref(context);
  g_object_unref(frame);
  return trusted;
}

// The page's clipboard switches (reads without a user's input) are for the window's own page.
// Every other document, the main frame's included, gets the engine's rule back: a read only
// right after the user acted in it. Asked at the time of the read, of the document as it is
// then; installed before any script of the document runs, on properties the document cannot
// redefine.
constexpr const char* kClipboardGuard = R"((function (trusted) {
  const activation = () => navigator.userActivation && navigator.userActivation.isActive;
  const allowed = () => trusted() || activation();
  const refuse = () => Promise.reject(new DOMException('clipboard read needs a user gesture', 'NotAllowedError'));
  const guard = (owner, name) => {
    const original = owner && owner[name];
    if (typeof original !== 'function') return;
    Object.defineProperty(owner, name, { value: function (...args) {
      return allowed() ? original.apply(this, args) : refuse();
    }, writable: false, configurable: false });
  };
  if (typeof Clipboard === 'function') {
    guard(Clipboard.prototype, 'readText');
    guard(Clipboard.prototype, 'read');
  }
  const execCommand = Document.prototype.execCommand;
  Object.defineProperty(Document.prototype, 'execCommand', { value: function (command, ...rest) {
    if (String(command).toLowerCase() === 'paste' && !allowed()) return false;
    return execCommand.call(this, command, ...rest);
  }, writable: false, configurable: false });
}))";

void guardClipboard(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame) {
  auto link = std::make_unique<FrameLink>(page, frame);
  JSCValue* trusted = jsc_value_new_function(
      context, nullptr, G_CALLBACK(trustedDocument), link.release(),
      [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_BOOLEAN, 0);
  JSCValue* made = jsc_context_evaluate(context, kClipboardGuard, -1);
  if (made && jsc_value_is_function(made)) {
    JSCValue* done = jsc_value_function_call(made, JSC_TYPE_VALUE, trusted, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  jsc_context_clear_exception(context);
  if (made) g_object_unref(made);
  g_object_unref(trusted);
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  registryOf(page).add(frame);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (world == frameWorld()) {
    // The placeholder frames' own world: only the frame handler lives there.
    installValueHandler(context, page, frame, kWebViewFrameMessage);
    holdMessageHandlers(context, frame, "tarvo-placeholder-message-handlers");
    g_object_unref(context);
    return;
  }
  guardClipboard(context, page, frame);
  auto link = std::make_unique<FrameLink>(page, frame);
  JSCValue* function = jsc_value_new_function(
      context, nullptr, G_CALLBACK(post), link.release(),
      [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 3,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  install(context, kInstaller, function, kRequestMessage);
  g_object_unref(function);
  auto hostLink = std::make_unique<FrameLink>(page, frame, kWebViewHostMessage);
  JSCValue* host = jsc_value_new_function(
      context, nullptr, G_CALLBACK(post), hostLink.release(),
      [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 3,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  install(context, kInstaller, host, kWebViewHostMessage);
  g_object_unref(host);
  installValueHandler(context, page, frame, kWebViewDocumentMessage);
  auto compositorLink = std::make_unique<FrameLink>(page, frame);
  JSCValue* compositor = jsc_value_new_function(
      context, nullptr, G_CALLBACK(postCompositor), compositorLink.release(),
      [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 1,
      G_TYPE_STRING);
  install(context, kCompositorInstaller, compositor, kCompositorMessage);
  g_object_unref(compositor);
  auto nodeLink = std::make_unique<FrameLink>(page, frame);
  JSCValue* node = jsc_value_new_function(
      context, nullptr, G_CALLBACK(postNode), nodeLink.release(),
      [](gpointer data) { std::unique_ptr<FrameLink> owned(static_cast<FrameLink*>(data)); }, G_TYPE_NONE, 1,
      G_TYPE_STRING);
  install(context, kNodeInstaller, node, kNodeMessage);
  g_object_unref(node);
  holdMessageHandlers(context, frame);
  g_object_unref(context);
}

// The automation harness asks which process shows a page: the engine does not tell the desktop.
constexpr const char* kProcessIdentifierMessage = "tarvo.webProcessIdentifier";
// Told to the web view when this process takes a page.
constexpr const char* kProcessStartedMessage = "tarvo.webProcessStarted";

// A message that tells the desktop which process this is. In the engine's sandbox getpid() is
// this process's number in a pid namespace of its own. One end of a socket pair made here goes
// with the message: the desktop reads the maker's credentials from it, and the kernel gives them
// as the desktop sees them.
WebKitUserMessage* processIdentityMessage(const char* name) {
  GUnixFDList* fds = g_unix_fd_list_new();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    g_unix_fd_list_append(fds, pair[1], nullptr);
    close(pair[0]);
    close(pair[1]);
  }
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(name, g_variant_new_int64(static_cast<gint64>(getpid())), fds);
  g_object_unref(fds);
  return message;
}

// Runs `script` in `frame`'s placeholder world; true when it gave exactly true.
bool evaluateInFrameWorld(WebKitFrame* frame, const char* script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, frameWorld());
  JSCValue* result = jsc_context_evaluate(context, script, -1);
  bool answered = result && jsc_value_is_boolean(result) && jsc_value_to_boolean(result);
  if (JSCException* exception = jsc_context_get_exception(context))
    g_printerr("[webview-host] %s\n", jsc_exception_get_message(exception));
  jsc_context_clear_exception(context);
  if (result) g_object_unref(result);
  g_object_unref(context);
  return answered;
}

// The handshake: the main frame's direct children are counted (which also gives every one of
// them a window in the placeholder world, so the registry knows them), then the script runs in
// every known frame but the main one until one answers true. Replies (matched frame id or 0,
// number of direct children).
void handshake(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const char* script = nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) g_variant_get(parameters, "(&s)", &script);
  guint64 matched = 0;
  guint32 children = 0;
  auto frames = registryOf(page).live();
  WebKitFrame* main = nullptr;
  for (WebKitFrame* frame : frames)
    if (webkit_frame_is_main_frame(frame)) main = frame;
  if (script && main) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(main, frameWorld());
    JSCValue* count = jsc_context_evaluate(
        context,
        "(function() { for (var i = 0; i < window.frames.length; i++) void window.frames[i].length; "
        "return window.frames.length; })()",
        -1);
    jsc_context_clear_exception(context);
    if (count && jsc_value_is_number(count)) children = static_cast<guint32>(jsc_value_to_int32(count));
    if (count) g_object_unref(count);
    g_object_unref(context);
    // The count gave the children windows: the registry knows them now.
    auto known = registryOf(page).live();
    for (WebKitFrame* frame : known) {
      if (children && !matched && !webkit_frame_is_main_frame(frame) && evaluateInFrameWorld(frame, script))
        matched = webkit_frame_get_id(frame);
      g_object_unref(frame);
    }
  }
  for (WebKitFrame* frame : frames) g_object_unref(frame);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kFrameHandshakeRequest, g_variant_new("(tu)", matched, children)));
}

// A script for one frame's placeholder world (the document's messages to the page).
void evaluateInFrame(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return;
  guint64 id = 0;
  const char* script = nullptr;
  g_variant_get(parameters, "(t&s)", &id, &script);
  auto frames = registryOf(page).live();
  for (WebKitFrame* frame : frames) {
    if (webkit_frame_get_id(frame) == id) evaluateInFrameWorld(frame, script);
    g_object_unref(frame);
  }
}

// A desktop event or action for the page: it runs in the main frame's page world, and only when
// the document shown there now has the origin the desktop named. A document of any other origin,
// even one the window was about to leave, gets nothing.
void deliver(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
  const char* origin = nullptr;
  const char* script = nullptr;
  g_variant_get(parameters, "(&s&s)", &origin, &script);
  auto frames = registryOf(page).live();
  for (WebKitFrame* frame : frames) {
    if (webkit_frame_is_main_frame(frame) && *origin && documentOrigin(frame) == origin) {
      JSCContext* context = webkit_frame_get_js_context(frame);
      if (JSCValue* result = jsc_context_evaluate(context, script, -1)) g_object_unref(result);
      jsc_context_clear_exception(context);
      g_object_unref(context);
    }
    g_object_unref(frame);
  }
}

gboolean pageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kDeliverRequest) == 0) {
    deliver(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, kFrameHandshakeRequest) == 0) {
    handshake(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, kFrameEvaluateRequest) == 0) {
    evaluateInFrame(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, kProcessIdentifierMessage) == 0) {
    webkit_user_message_send_reply(message, processIdentityMessage(kProcessIdentifierMessage));
    return TRUE;
  }
  return FALSE;
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(pageMessage), nullptr);
  // Before any document of the page runs a script: the desktop bounds this process's memory,
  // and a page that loops from its first line would never answer a question.
  webkit_web_page_send_message_to_view(page, processIdentityMessage(kProcessStartedMessage), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  // Made before any page: the desktop's user scripts for a world of this name then run in it.
  trustWorld();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                   nullptr);
  g_signal_connect(frameWorld(), "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

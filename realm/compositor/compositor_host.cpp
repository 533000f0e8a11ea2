/*
 * Connects the page in a web view with its realms. Page messages enter through receive, are looked
 * up by kind in the table that init fills, and go to the realms, the notification centre or the
 * permission bookkeeping; calls back into the page go through tellThen and tellFrame.
 * sessionFrames_ joins the two directions: an "s" message records the frame that later calls for
 * its session need, and "t" removes it. Flushes are paced apart from other calls through flushes_.
 * Callbacks that outlive their call hold the host weakly, and close ends the work once.
 */
#include "realm/compositor/compositor_host.h"

#include <cstdio>
#include <string_view>

#include "realm/compositor/compositor_url.h"
#include "realm/compositor/page_message.h"
#include "tarvo/dispatch/queue.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {
namespace {

// Web view to its compositor host, both held weakly (the web view by address only).
std::map<const void*, std::weak_ptr<CompositorHost>>& hostsByWebView() {
  // Built on first use and shared by the hosts of the process. Nothing locks it, so its users have
  // to stay on one thread.
  static std::map<const void*, std::weak_ptr<CompositorHost>> table;
  return table;
}

}  // namespace

// May wait for the notification centre's answer, which is why permissionsChanged calls it on a
// global queue.
nlohmann::json permissionState(TarvoNotifications* notifications, const services::Authorizations& authorizations) {
  nlohmann::json state = {{"video_capture", services::permissionState(authorizations.video)},
                          {"audio_capture", services::permissionState(authorizations.audio)},
                          {"geolocation", services::permissionState(authorizations.location)}};
  // Without a centre the key is left out instead of carrying an invented state.
  if (notifications) state["notifications"] = notifications->permission();
  return state;
}

// Construction takes two steps because weak_from_this is still empty inside the constructor:
// handlers registered there would never find their host.
std::shared_ptr<CompositorHost> CompositorHost::create(Parts parts) {
  std::shared_ptr<CompositorHost> host(new CompositorHost(std::move(parts)));
  host->init();
  return host;
}

CompositorHost::CompositorHost(Parts parts) : parts_(std::move(parts)) {}

CompositorHost::~CompositorHost() {
  if (!closed_) close();
}

std::shared_ptr<CompositorHost> CompositorHost::forWebView(const void* webView) {
  auto& table = hostsByWebView();
  auto found = table.find(webView);
  if (found == table.end()) return nullptr;
  auto host = found->second.lock();
  // The host died without leaving the table; its entry is removed on the first lookup that
  // notices, and the caller gets null as for an unknown web view.
  if (!host) table.erase(found);
  return host;
}

void CompositorHost::init() {
  std::weak_ptr<CompositorHost> weak = weak_from_this();
  // A later host for the same web view takes over the entry, which close allows for.
  if (parts_.webView) hostsByWebView()[parts_.webView] = weak;
  // The realms get the host weakly: the host owns them, and a strong reference back would keep
  // both alive.
  if (parts_.makeRealms) realms_ = parts_.makeRealms(weak);

  auto changed = [weak] {
    if (auto self = weak.lock()) self->permissionsChanged();
  };
  if (parts_.view) {
    activation_ = parts_.view->observeActivation(changed);
    newDocument_ = parts_.view->observeNewDocument([weak] {
      if (auto self = weak.lock()) self->documentReplaced();
    });
  }
  permissionsObservation_ = observePermissionsChanged(changed);

  // Session and ident play no part here; the JSON text serves as the key under which the frame is
  // remembered.
  registerPageMessage("permissions",
                      [weak](const std::string&, const std::string& json, const PageFrame& frame, double) {
                        if (auto self = weak.lock()) self->rememberPermissionFrame(json, frame);
                      });
  for (const char* kind : {"v", "n", "o"})
    registerPageMessage(kind, [weak, kind = std::string(kind)](const std::string&, const std::string& json,
                                                               const PageFrame& frame, double ident) {
      if (auto self = weak.lock()) self->notification(kind, ident, json, frame);
    });
  registerPageMessage(
      "s", [weak](const std::string& session, const std::string& json, const PageFrame& frame, double ident) {
        auto self = weak.lock();
        if (!self) return;
        // Stored before forwarding, so that whatever the realm sends back for this session finds a
        // frame. One session may hold several idents, each with its own frame.
        self->sessionFrames_[session][ident] = frame;
        self->forward("s", ident, session, json);
      });
  registerPageMessage("t", [weak](const std::string& session, const std::string& json, const PageFrame&, double ident) {
    auto self = weak.lock();
    if (!self) return;
    // The session goes with its last ident; after that, calls for it are dropped. The message is
    // forwarded even if the session was not known here.
    if (auto frames = self->sessionFrames_.find(session); frames != self->sessionFrames_.end()) {
      frames->second.erase(ident);
      if (frames->second.empty()) self->sessionFrames_.erase(frames);
    }
    self->forward("t", ident, session, json);
  });
  for (const char* kind : {"l", "i", "d", "m", "w", "p", "x"})
    registerPageMessage(kind, [weak, kind = std::string(kind)](const std::string& session, const std::string& json,
                                                               const PageFrame&, double ident) {
      if (auto self = weak.lock()) self->forward(kind, ident, session, json);
    });
}

void CompositorHost::registerPageMessage(const std::string& kind, MessageHandler handler) {
  // emplace alone would silently keep the first handler and lose the second.
  if (pageMessages_.contains(kind)) throw std::invalid_argument("duplicate page message handler: " + kind);
  pageMessages_.emplace(kind, std::move(handler));
}

// Messages that do not parse, have an unregistered kind or arrive after close are dropped without
// an answer.
void CompositorHost::receive(const std::string& body, const PageFrame& frame) {
  if (closed_) return;
  auto message = parseCompositorPageMessage(body);
  if (!message) return;
  auto handler = pageMessages_.find(message->kind);
  if (handler == pageMessages_.end()) return;
  handler->second(message->session, message->json, frame, message->ident);
}

void CompositorHost::forward(const std::string& kind, double ident, const std::string& session,
                             const std::string& json) {
  if (realms_) realms_->message(kind, ident, session, json);
}

void CompositorHost::layout(const std::string& json) {
  if (realms_) realms_->layout(json);
}

void CompositorHost::settle(double x, double y) {
  if (realms_) realms_->settle(x, y);
}

void CompositorHost::captureSurfaces(CaptureCompletion completion) {
  // The completion runs in either case: without realms it gets an empty result at once.
  if (realms_) return realms_->captureSurfaces(std::move(completion));
  completion({});
}

void CompositorHost::tell(const std::optional<std::string>& session, const std::string& call,
                          const std::optional<nlohmann::json>& args) {
  tellThen(session, call, args, {});
}

void CompositorHost::tellThen(const std::optional<std::string>& session, const std::string& call,
                              const std::optional<nlohmann::json>& args, std::function<void()> delivered) {
  std::weak_ptr<CompositorHost> weak = weak_from_this();
  // Always queued, even from the main thread, so calls run in the order they were made. The frame
  // is looked up when the block runs, not when it is queued: a session terminated in between gets
  // nothing. The block is mutable because it moves delivered onward.
  dispatch::mainQueue().async([weak, session, call, args, delivered = std::move(delivered)]() mutable {
    auto self = weak.lock();
    const PageFrame* frame = self && !self->closed_ && session ? self->frameOfSession(*session) : nullptr;
    if (!frame) {
      if (delivered) delivered();  // dropped: it holds nothing back
      return;
    }
    self->tellFrame(*frame, call, args.value_or(nlohmann::json::object()), std::move(delivered));
  });
}

// With several idents in a session, the frame of the first in the map is used. The pointer leads
// into sessionFrames_, so it holds only until that entry is removed.
const PageFrame* CompositorHost::frameOfSession(const std::string& session) const {
  auto frames = sessionFrames_.find(session);
  return frames == sessionFrames_.end() || frames->second.empty() ? nullptr : &frames->second.begin()->second;
}

namespace {
constexpr std::string_view kFlushCall = "__tarvoWorkerHost.flush()";

void reportFailure(const std::string& call, const std::optional<std::string>& error) {
  if (error) std::fprintf(stderr, "[compositor] %s failed: %s\n", call.c_str(), error->c_str());
}
}  // namespace

void CompositorHost::tellFrame(const PageFrame& frame, const std::string& call, const nlohmann::json& args,
                               std::function<void()> delivered) {
  // Only a flush without arguments is paced; one with arguments goes the ordinary way. For a paced
  // flush, delivered runs at once and does not wait for the page.
  if (!parts_.view || (call == kFlushCall && args.empty())) {
    // Flushes are paced on their own: at most one is in the page at a time.
    if (delivered) delivered();
    if (!parts_.view) return;
    // The latest frame wins: if A and then B ask while a flush is in the page, the next flush goes
    // to B.
    heldFlushFrame_ = frame;
    if (flushes_.ask()) sendFlush(frame);
    return;
  }
  // A flush that is still waiting goes out ahead of this call, so the page gets the two in the
  // order they were asked for.
  if (flushes_.beforeOtherCall()) sendFlush(heldFlushFrame_);
  runInPage(frame, call, args, std::move(delivered));
}

// Needs a view, which tellFrame has checked. A failed call is logged and still counts as
// delivered, so the caller's next step is not held up.
void CompositorHost::runInPage(const PageFrame& frame, const std::string& call, const nlohmann::json& args,
                               std::function<void()> delivered) {
  parts_.view->runInFrame(frame, call, args,
                          [call, delivered = std::move(delivered)](std::optional<std::string> error) {
                            reportFailure(call, error);
                            if (delivered) delivered();
                          });
}

void CompositorHost::sendFlush(const PageFrame& frame) {
  std::weak_ptr<CompositorHost> weak = weak_from_this();
  // Taken when the flush is sent and handed back to ran on completion, so that an answer to a
  // flush from before a reset can be told apart from a current one.
  const uint64_t generation = flushes_.generation();
  parts_.view->runInFrame(frame, std::string(kFlushCall), nlohmann::json::object(),
                          [weak, generation](std::optional<std::string> error) {
                            reportFailure(std::string(kFlushCall), error);
                            auto self = weak.lock();
                            // When ran asks for another round, the next flush goes to the frame
                            // held by then, which may differ from the one just served.
                            if (self && self->parts_.view && self->flushes_.ran(generation))
                              self->sendFlush(self->heldFlushFrame_);
                          });
}

void CompositorHost::afterPageUpdates(std::function<void()> callback) {
  // Without a page nothing will update; the caller is not left waiting.
  if (!parts_.view) return callback();
  parts_.view->afterNextUpdate(std::move(callback));
}

// Unlike documentReplaced, this forwards no "t": the realms are already gone. The sessions are
// cleared before the reload, so the new document it brings finds none left to terminate.
void CompositorHost::realmsLost() {
  sessionFrames_.clear();
  flushes_.reset();
  if (parts_.view) parts_.view->reload();
}

// The document whose sessions started realms is gone (reloaded or navigated away): nothing
// would ever stop its realms, which would keep their threads, timers and memory in the realm
// process for good. They end as if that document had terminated each one.
void CompositorHost::documentReplaced() {
  if (closed_) return;
  // Moved into a local first, so that nothing forward sets off can change the map being walked. A
  // session with idents 1 and 2 and another with ident 1 give three "t" messages.
  auto sessions = std::move(sessionFrames_);
  sessionFrames_.clear();
  flushes_.reset();
  for (const auto& [session, frames] : sessions)
    for (const auto& [ident, frame] : frames) forward("t", ident, session, "{}");
}

void CompositorHost::rememberPermissionFrame(const std::string& json, const PageFrame& frame) {
  // A message from the main frame drops the frames remembered so far; other frames are listed
  // again only once they send their own message after it.
  if (frame.main) permissionFrames_.clear();
  permissionFrames_[json] = frame;
  permissionsChanged();
}

void CompositorHost::permissionsChanged() {
  if (permissionFrames_.empty()) return;
  // The frames are copied because the work leaves the main thread, while the map stays with it.
  // The copied notifications pointer keeps the centre alive until the answer is in.
  std::vector<PageFrame> frames;
  for (const auto& [key, frame] : permissionFrames_) frames.push_back(frame);
  std::weak_ptr<CompositorHost> weak = weak_from_this();
  auto notifications = parts_.notifications;
  // Asking the notification centre may wait for its answer: not on the main thread.
  dispatch::globalQueue().async([weak, notifications, frames = std::move(frames)] {
    auto state = permissionState(notifications.get());
    dispatch::mainQueue().async([weak, state, frames] {
      auto self = weak.lock();
      if (!self) return;
      for (const auto& frame : frames) self->tellFrame(frame, "__tarvoWorkerHost.permissionsState(s)", {{"s", state}});
    });
  });
}

void CompositorHost::notification(const std::string& kind, double ident, const std::string& json,
                                  const PageFrame& frame) {
  auto centre = parts_.notifications;
  if (!centre) return;
  std::weak_ptr<CompositorHost> weak = weak_from_this();
  if (kind == "v") {
    centre->request([weak, ident, frame](const std::string& result) {
      dispatch::mainQueue().async([weak, ident, frame, result] {
        auto self = weak.lock();
        if (!self) return;
        self->tellFrame(frame, "__tarvoWorkerHost.notificationPermission(i, s)",
                        {{"i", ident}, {"s", result == "prompt" ? "default" : result}});
      });
    });
  } else if (kind == "n") {
    auto request = tarvo::parseJSON(json);
    // Text that is not a JSON object still leads to a notification, with an empty title and no
    // options.
    if (!request.is_object()) request = nlohmann::json::object();
    auto text = [&](const char* name) {
      auto value = request.find(name);
      return value != request.end() && value->is_string() ? value->get<std::string>() : std::string();
    };
    auto options = request.find("options");
    // Session and ident together form the key, as the ident alone could repeat between sessions.
    // The "o" branch must build the same key.
    const std::string key = text("session") + "/" + formatScriptNumber(ident);
    auto handle = centre->notify(
        text("title"), options != request.end() && options->is_object() ? *options : nlohmann::json::object(),
        [weak, key, ident, frame](const std::string& event) {
          // On the main queue this block waits its turn, so even an event reported during notify
          // itself is handled after the handle has been stored below.
          dispatch::mainQueue().async([weak, key, ident, frame, event] {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            // Any event other than "show" ends the entry, so a later "o" for it finds nothing to
            // close.
            if (event != "show") self->notifications_.erase(key);
            self->tellFrame(frame, "__tarvoWorkerHost.notificationEvent(i, t)", {{"i", ident}, {"t", event}});
          });
        });
    notifications_[key] = handle;
  } else if (kind == "o") {
    // For "o" the json argument is the bare session name, used as it is for the first half of the
    // key.
    auto shown = notifications_.find(json + "/" + formatScriptNumber(ident));
    // The entry stays until the centre reports the close.
    if (shown != notifications_.end()) centre->close(shown->second);
  }
}

void CompositorHost::transport(const std::shared_ptr<TransportTask>& task) {
  transportTasks_.insert(task);
  std::weak_ptr<CompositorHost> weak = weak_from_this();
  std::weak_ptr<TransportTask> weakTask = task;
  // Membership in transportTasks_ is the right to answer. erase returns 0 once the task was
  // answered, stopped or cancelled by close, so a late or second reply is ignored.
  RouteReply answer = [weak, weakTask](int64_t status, RouteHeaders headers, std::vector<uint8_t> body) {
    auto self = weak.lock();
    auto task = weakTask.lock();
    if (!self || !task || !self->transportTasks_.erase(task)) return;
    task->respond(status, headers, body);
  };
  auto request = parseCompositorURL(task->url());
  // An unreadable URL gives 400 and missing realms 503. Both go through answer, so the task also
  // leaves the set.
  if (!request) return answer(400, {}, {});
  if (!realms_) return answer(503, {}, {});
  realms_->route(request->route, request->ident, request->query, task->body(), std::move(answer));
}

// Sends no response; a reply that arrives later finds the task gone from the set.
void CompositorHost::stopTransport(const std::shared_ptr<TransportTask>& task) { transportTasks_.erase(task); }

void CompositorHost::close() {
  if (closed_) return;
  // Set before anything else, so a nested call to close returns at once and calls already queued
  // by tellThen are dropped.
  closed_ = true;
  if (parts_.view) parts_.view->stopMessages();
  // The set is emptied before the tasks fail, since a failing task may lead to stopTransport,
  // which would change the set during the loop.
  auto tasks = std::move(transportTasks_);
  transportTasks_.clear();
  for (const auto& task : tasks) task->fail(-999, "cancelled");
  if (parts_.webView) {
    auto& table = hostsByWebView();
    if (auto found = table.find(parts_.webView); found != table.end()) {
      auto owner = found->second.lock();
      // In the destructor the weak pointer no longer locks, so an empty owner may be this host. An
      // entry taken over by a newer live host is left alone.
      if (!owner || owner.get() == this) table.erase(found);
    }
  }
  activation_.reset();
  newDocument_.reset();
  permissionsObservation_.reset();
  // Moved out for the same reason as the tasks: closing a notification can report an event that
  // erases its entry.
  auto shown = std::move(notifications_);
  notifications_.clear();
  if (parts_.notifications)
    for (const auto& [key, handle] : shown) parts_.notifications->close(handle);
  sessionFrames_.clear();
  if (realms_) realms_->close();
}

}  // namespace tarvo::realm

/*
 * Carries out harness actions on a live GTK and WebKitGTK host from the GLib main loop, and hands
 * most results back through callbacks. A script goes straight to evaluateNow when the page is
 * ready, else it sits in waiting_ until loadingChanged finds the page ready. Once started it stays
 * in running_ until its result or the end of the web process answers it. processEnded_ links these
 * paths: it is set when the process ends and cleared when a page commits or another view is
 * followed. Delayed work goes through runOnMain, whose timers the destructor cancels.
 */
#include "tarvo/desktop/harness/host_harness_target.h"

#include "app/GObjectPtr.h"
#include "realm/desktop/tarvo_realm_process.h"
#include "tarvo/desktop/host/host.h"
#include "tarvo/desktop/host/menu_bar.h"
#include "tarvo/page/web_process_memory.h"
#include "tarvo/desktop/host/x11_window_frame.h"

#include <gdk/x11/gdkx.h>
#include <unistd.h>

#include <cstdio>

namespace tarvo::harness {
namespace {

// The user message our web-process extension answers with the web process's identifier.
constexpr const char* webProcessIdentifierMessage = "tarvo.webProcessIdentifier";
// How long "/key" waits for the window system to make the window key.
constexpr guint keyWaitMs = 1000;

// The engine's callback is a plain C function, so done travels on the heap as its user data; the
// unique_ptr inside takes it back and frees it on every return.
void evaluate(WebKitWebView* view, const std::string& code, std::function<void(ScriptResult)> done) {
  auto* pending = new std::function<void(ScriptResult)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(ScriptResult)>> done(static_cast<std::function<void(ScriptResult)>*>(data));
        GError* failure = nullptr;
        auto value = app::GObjectPtr<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure));
        app::GUniquePtr<GError> error(failure);
        if (error) {
          // A result the engine cannot hand over gets the same text as one that pageResultJson
          // cannot turn into JSON, so callers see one message for both.
          bool unrepresentable =
              error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT;
          return (*done)({nullptr, std::string(unrepresentable ? "result is not valid json" : error->message)});
        }
        auto json = pageResultJson(value.get());
        if (!json) return (*done)({nullptr, std::string("result is not valid json")});
        (*done)({std::move(*json), std::nullopt});
      },
      pending);
}

// Gives 0 for no window, for a window without a surface yet, and on a display that is not X11.
unsigned long windowNumber(GtkWindow* window) {
  GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
  return surface && GDK_IS_X11_SURFACE(surface) ? gdk_x11_surface_get_xid(surface) : 0;
}

// The system's rectangle notation: {{x, y}, {width, height}}.
std::string frameText(GtkWindow* window) {
  // An unknown frame is written as all zeros. A %g number takes at most 13 characters, so four of
  // them with 12 of punctuation need 64 of the 160.
  page::PageRect frame{};
  if (auto known = x11WindowFrame(window)) frame = *known;
  char text[160];
  std::snprintf(text, sizeof text, "{{%g, %g}, {%g, %g}}", frame.x, frame.y, frame.width, frame.height);
  return text;
}

// The pointers are borrowed: they hold only while the windows exist, so callers use them in the
// same turn or take their own reference, as makeKey does.
std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> windows;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(list, i));
    windows.push_back(window);
    g_object_unref(window);  // the list keeps it
  }
  return windows;
}

}  // namespace

// A view that has loaded nothing has no address or an about: one such as about:blank. Neither
// counts as ready, so scripts wait for a real page.
bool pageReady(WebKitWebView* view) {
  if (!view || webkit_web_view_is_loading(view)) return false;
  const char* uri = webkit_web_view_get_uri(view);
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;  // interned, not ours to free
  return scheme && g_strcmp0(scheme, "about") != 0;
}

HostHarnessTarget::HostHarnessTarget(std::shared_ptr<Host> host, std::function<void()> quit)
    : host_(std::move(host)), quit_(std::move(quit)) {
  // The weak references turn null when a view goes away. g_weak_ref_get gives a strong reference,
  // which is why each use ends in an unref.
  g_weak_ref_init(&watched_, nullptr);
  g_weak_ref_init(&runningView_, nullptr);
}

HostHarnessTarget::~HostHarnessTarget() {
  // Timers still waiting would call into routes that are gone.
  for (guint source : timers_) g_source_remove(source);
  // Both references may name the same view; the first pass then removes all handlers and the
  // second finds none.
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&watched_))) {
    g_signal_handlers_disconnect_by_data(view, this);
    g_object_unref(view);
  }
  g_weak_ref_clear(&watched_);
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&runningView_))) {
    g_signal_handlers_disconnect_by_data(view, this);
    g_object_unref(view);
  }
  g_weak_ref_clear(&runningView_);
}

// Must be called on the main loop's thread: the source id is stored after the source is added, so
// the timer must not be able to fire in between.
void HostHarnessTarget::runOnMain(guint delayMs, std::function<void()> then) {
  struct Timer {
    HostHarnessTarget* target;
    std::function<void()> then;
    guint source = 0;
  };
  auto* timer = new Timer{this, std::move(then)};
  auto run = +[](gpointer data) -> gboolean {
    auto* timer = static_cast<Timer*>(data);
    // The id goes first: if then() destroys this target, the destructor does not remove the source
    // that is running, and nothing after then() touches the target.
    timer->target->timers_.erase(timer->source);
    timer->then();
    return G_SOURCE_REMOVE;
  };
  // Frees the Timer both after it has fired and when the destructor removes its source.
  auto drop = +[](gpointer data) { delete static_cast<Timer*>(data); };
  // The idle source gets default priority instead of the lower idle one, so that it does not wait
  // behind redraws.
  timer->source = delayMs == 0 ? g_idle_add_full(G_PRIORITY_DEFAULT, run, timer, drop)
                               : g_timeout_add_full(G_PRIORITY_DEFAULT, delayMs, run, timer, drop);
  timers_.insert(timer->source);
}

WebKitWebView* HostHarnessTarget::webView() const {
  return host_ && !host_->closed() && host_->web() ? host_->web()->get() : nullptr;
}

void HostHarnessTarget::runScript(const std::string& code, std::function<void(ScriptResult)> done) {
  WebKitWebView* view = webView();
  if (!view) return;  // a page that never becomes ready never answers
  // This comes before the test of processEnded_, because it clears the flag when the view is a new
  // one.
  followProcessEnds(view);
  // After its web process ended the page is not there until it committed again.
  if (pageReady(view) && !processEnded_) return evaluateNow(view, code, std::move(done));
  waiting_.push_back({code, std::move(done)});
  auto* watched = static_cast<WebKitWebView*>(g_weak_ref_get(&watched_));
  // One handler serves all waiting scripts: three sent during a load make three entries in
  // waiting_ but a single connection.
  if (watched != view) {
    if (watched) g_signal_handlers_disconnect_by_func(watched, reinterpret_cast<gpointer>(loadingChanged), this);
    g_weak_ref_set(&watched_, view);
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(loadingChanged), this);
  }
  if (watched) g_object_unref(watched);
}

void HostHarnessTarget::loadingChanged(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* target = static_cast<HostHarnessTarget*>(self);
  // The handler stays connected until the page is ready, so a load that ends on about:blank keeps
  // the scripts waiting.
  if (!pageReady(view) || target->processEnded_) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(loadingChanged), target);
  g_weak_ref_set(&target->watched_, nullptr);
  // The list is taken out before any script starts, so a script queued meanwhile lands in a fresh
  // waiting_ and does not disturb the loop. The scripts start in the order they came.
  auto waiting = std::move(target->waiting_);
  target->waiting_.clear();
  for (auto& script : waiting) target->evaluateNow(view, script.code, std::move(script.done));
}

void HostHarnessTarget::followProcessEnds(WebKitWebView* view) {
  auto* followed = static_cast<WebKitWebView*>(g_weak_ref_get(&runningView_));
  if (followed != view) {
    if (followed) {
      g_signal_handlers_disconnect_by_func(followed, reinterpret_cast<gpointer>(webProcessTerminated), this);
      g_signal_handlers_disconnect_by_func(followed, reinterpret_cast<gpointer>(loadChanged), this);
    }
    g_weak_ref_set(&runningView_, view);
    // The flag spoke of the former view's process and says nothing about this one.
    processEnded_ = false;
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), this);
  }
  if (followed) g_object_unref(followed);
}

void HostHarnessTarget::loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED)
    static_cast<HostHarnessTarget*>(self)->processEnded_ = false;  // a document in a live process
}

void HostHarnessTarget::evaluateNow(WebKitWebView* view, const std::string& code,
                                    std::function<void(ScriptResult)> done) {
  const std::uint64_t id = ++lastScript_;
  running_.emplace(id, std::move(done));
  // Whoever finds the id in running_ takes the callback out before calling it, so a script is
  // answered once. If scripts 4 and 5 run when the process ends, webProcessTerminated answers both
  // and empties running_; a late failure of 4 then finds no entry and is dropped.
  auto answer = [this, alive = std::weak_ptr(alive_), id](ScriptResult result) {
    if (!alive.lock()) return;
    auto found = running_.find(id);
    if (found == running_.end()) return;  // answered already, when its web process ended
    auto done = std::move(found->second);
    running_.erase(found);
    done(std::move(result));
  };
  evaluate(view, code, [this, answer](ScriptResult result) {
    // When the web process ends the engine first fails the scripts it was running, as if
    // their results were unusable, and tells of the end only later.
    if (result.error && (processEnded_ || host_->webProcessHasEnded()))
      return answer({nullptr, std::string("web content process terminated")});
    // A good result goes out at once; only a failure waits a turn to learn its real cause.
    if (!result.error) return answer(std::move(result));
    // The process may be a moment from its end: by the next turn it has ended or the engine
    // has told of it.
    runOnMain(0, [this, answer, result = std::move(result)]() mutable {
      if (processEnded_ || host_->webProcessHasEnded())
        result = {nullptr, std::string("web content process terminated")};
      answer(std::move(result));
    });
  });
}

void HostHarnessTarget::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* target = static_cast<HostHarnessTarget*>(self);
  // The flag is set before the callbacks run, so a script that one of them sends waits for the
  // next page instead of going to the ended process. The map is moved out first for the same
  // reason: callbacks may change running_.
  target->processEnded_ = true;
  auto running = std::move(target->running_);
  target->running_.clear();
  for (auto& [id, done] : running) done({nullptr, std::string("web content process terminated")});
}

void HostHarnessTarget::pointerMove(double x, double y) {
  // Does nothing when the host is closed or has no web view; the same holds for pointerDown and
  // pointerUp.
  if (WebKitWebView* view = webView()) pointer_.move(GTK_WIDGET(view), x, y);
}

void HostHarnessTarget::pointerDown(double x, double y) {
  if (WebKitWebView* view = webView()) pointer_.button(GTK_WIDGET(view), x, y, true);
}

void HostHarnessTarget::pointerDrag(double x, double y) {
  // The button is still down at the X server: a move is a drag.
  pointerMove(x, y);
}

void HostHarnessTarget::pointerUp(double x, double y) {
  if (WebKitWebView* view = webView()) pointer_.button(GTK_WIDGET(view), x, y, false);
}

void HostHarnessTarget::afterPointerInput(std::function<void()> then) { pointer_.afterSent(std::move(then)); }

void HostHarnessTarget::runAt(Clock::time_point when, std::function<void()> then) {
  // Rounded up so that the timer does not fire early: 12.3 ms left becomes 13. A time already past
  // gives 0 or less and runs in the next turn.
  auto delay = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  runOnMain(delay > 0 ? guint(delay) : 0, std::move(then));
}

void HostHarnessTarget::snapshot(const std::filesystem::path& path, std::function<void(bool written)> done) {
  host_->snapshot(path, std::move(done));
}

nlohmann::json HostHarnessTarget::surfaceCommits() {
  if (!host_->closed() && host_->web()) return host_->web()->surfaceCommitDiagnostics();
  return nlohmann::json::object();
}

void HostHarnessTarget::collectPresents(bool on, std::function<void(nlohmann::json, nlohmann::json)> done) {
  // The closure holds only done and not this target, so it does not depend on the target's
  // lifetime.
  realm::collectPresents(on, [done = std::move(done)](realm::NumberRows presents, realm::NumberRows ticks) {
    done(nlohmann::json(presents), nlohmann::json(ticks));
  });
}

MenuChoice HostHarnessTarget::chooseMenuItem(const std::vector<std::string>& titles) {
  // The main menu is the key window's; without a key window, the served window's, else the
  // first window that has one.
  MenuBar* bar = nullptr;
  auto windows = toplevels();
  for (GtkWindow* window : windows)
    if (!bar && gtk_window_is_active(window)) bar = MenuBar::attachedTo(window);
  // attachedTo can give null for a window without a menu bar; the test of bar then lets the next
  // candidate be tried.
  if (!bar && !host_->closed()) bar = MenuBar::attachedTo(host_->window());
  for (GtkWindow* window : windows)
    if (!bar) bar = MenuBar::attachedTo(window);
  if (!bar) return MenuChoice::noSuchItem;
  switch (bar->choose(titles)) {
    case MenuBar::Choice::chosen: return MenuChoice::chosen;
    case MenuBar::Choice::disabled: return MenuChoice::disabled;
    case MenuBar::Choice::noSuchItem: break;
  }
  return MenuChoice::noSuchItem;
}

nlohmann::json HostHarnessTarget::windows() {
  nlohmann::json list = nlohmann::json::array();
  for (GtkWindow* window : toplevels()) {
    const char* title = gtk_window_get_title(window);
    // number and parent are X11 window ids, so a caller can match a dialog to the window it
    // belongs to; 0 stands for none.
    list.push_back({
        {"class", G_OBJECT_TYPE_NAME(window)},
        {"title", title ? title : ""},
        {"visible", bool(gtk_widget_get_visible(GTK_WIDGET(window)))},
        // A hidden window can keep the toolkit's active flag: only a shown one is key.
        {"key", gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window)},
        {"frame", frameText(window)},
        {"number", windowNumber(window)},
        {"parent", windowNumber(gtk_window_get_transient_for(window))},
    });
  }
  return list;
}

// Takes the first visible window whose title matches exactly; an empty title matches a window
// without one. The answer is nullopt for no such window, and false for one that was not active
// when the wait ended.
void HostHarnessTarget::makeKey(const std::string& title, std::function<void(std::optional<bool>)> done) {
  GtkWindow* found = nullptr;
  for (GtkWindow* window : toplevels()) {
    const char* text = gtk_window_get_title(window);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && title == (text ? text : "")) {
      found = window;
      break;
    }
  }
  if (!found) return done(std::nullopt);
  gtk_window_present(found);
  if (gtk_window_is_active(found)) return done(true);
  // The window system makes it key a moment later: answer when it has, or when the wait is over.
  struct Wait {
    // A strong reference, so that the handler can still be disconnected and the state read if the
    // window closes during the wait.
    app::GObjectPtr<GtkWindow> window;
    std::function<void(std::optional<bool>)> done;
    gulong handler = 0;
    // Called by the signal and by the timer; the first call empties done and the second returns.
    // If the window becomes active after 200 ms, the answer is true then, and the timer at 1000 ms
    // finds nothing to do.
    void finish() {
      if (!done) return;
      // Disconnecting deletes the handler's share of this Wait, so callers must hold one of their
      // own while finish runs.
      g_signal_handler_disconnect(window.get(), handler);
      // A moved-from std::function has no specified state, so done is set to null explicitly for
      // the test above.
      auto answer = std::move(done);
      done = nullptr;
      answer(bool(gtk_window_is_active(window.get())));
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->window = app::GObjectPtr<GtkWindow>::retain(found);
  wait->done = std::move(done);
  auto* held = new std::shared_ptr<Wait>(wait);
  wait->handler = g_signal_connect_data(
      found, "notify::is-active", G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer data) {
        // A copy, not a reference: finish frees the shared_ptr that data points to.
        auto wait = *static_cast<std::shared_ptr<Wait>*>(data);
        if (gtk_window_is_active(window)) wait->finish();
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Wait>*>(data); }, GConnectFlags(0));
  runOnMain(keyWaitMs, [wait] { wait->finish(); });
}

void HostHarnessTarget::webProcessIdentifier(std::function<void(long long)> done) {
  WebKitWebView* view = webView();
  if (!view) return done(0);
  auto* pending = new std::function<void(long long)>(std::move(done));
  // The new message has a floating reference, which the send takes over, so there is nothing to
  // unref here.
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(webProcessIdentifierMessage, nullptr), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(long long)>> done(static_cast<std::function<void(long long)>*>(data));
        GError* failure = nullptr;
        auto reply = app::GObjectPtr<WebKitUserMessage>::adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &failure));
        // Adopted only to be freed; the error text is not passed on.
        app::GUniquePtr<GError> error(failure);
        (*done)(webProcessIdentifierOf(reply.get()));
      },
      pending);
}

void HostHarnessTarget::quitSoon() {
  // The delay gives the main loop time to send the reply made just before. The closure has its own
  // copy of quit_, so it does not need this target while quit runs.
  runOnMain(200, [quit = quit_] {
    if (quit) quit();
  });
}

}  // namespace tarvo::harness

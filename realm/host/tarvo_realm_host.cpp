/*
 * Starts, drives and ends the script realms of a page, each with a thread and run loop of its own.
 * Starting a realm queues its boot there, which makes the context, loads the scripts, keeps their
 * entry functions and links the realm to the display; ticks then call the frame entry until it
 * wants no more. Stopping marks the realm closed at once and queues the teardown on its loop, so
 * the context is handled on the thread that uses it. Callbacks hold the host weakly, since they
 * may outlive it.
 */
#include "realm/host/tarvo_realm_host.h"

#include "app/GObjectPtr.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "js/NativeFunction.h"
#include "js/String.h"
#include "js/Termination.h"
#include "realm/host/idle_collection.h"
#include "realm/host/native_api.h"
#include "realm/host/realm_registry.h"
#include "realm/host/realm_thread.h"
#include "realm/layers/media_time.h"
#include "realm/services/shared_blocks.h"
#include "realm/services/shared_waiters.h"
#include "realm/stats/drawing_stats.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

constexpr float kMinimumFrameRate = 80, kMaximumFrameRate = 120, kPreferredFrameRate = 120;

// A small speed check: this fib(25) makes 242785 calls, and the text returned also says how the
// realm runs wasm.
constexpr const char* kBootProbe =
    "(() => { const fib = (n) => n < 2 ? n : fib(n - 1) + fib(n - 2); const t = Date.now(); fib(25); "
    "return `fib(25) ${Date.now() - t} ms, wasm ${__native.aot ? 'ahead of time' : 'javascriptcore'}` })()";

std::string fileURL(const std::string& path) {
  app::GUniquePtr<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "file://" + path;
}

// Runs `work` on the main thread and waits for it (or runs it here when this is the main thread).
void onMainAndWait(const std::function<void()>& work) {
  // Queuing to the main thread from itself and then waiting would never end.
  if (dispatch::isMainThread()) {
    work();
    return;
  }
  std::promise<void> done;
  // Capturing by reference is sound only because the caller stays in this function until the
  // promise is set. The main thread must not be waiting for the calling thread meanwhile, or both
  // would hang.
  dispatch::mainQueue().async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace

// The number is cut to an integer, so session "s" and 3.0 give "s/3". 32 characters hold the
// longest 64-bit value, 20 characters with its sign, and the terminator.
std::string sessionKey(const std::string& session, double number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%" PRId64, int64_t(number));
  return session + "/" + digits;
}

std::shared_ptr<TarvoRealmHost> TarvoRealmHost::create(std::shared_ptr<TarvoRealmPage> page,
                                                       std::shared_ptr<TarvoRealmStage> stage, std::string scripts,
                                                       RealmExtensions extensions) {
  std::shared_ptr<TarvoRealmHost> host(
      new TarvoRealmHost(std::move(page), std::move(stage), std::move(scripts), std::move(extensions)));
  // The surface tree's blocks hold the host weakly.
  if (host->extensions_.makeSurfaces && host->stage_) {
    // The host owns the surfaces, so a strong reference in their callbacks would keep both alive
    // for good. It is set up here because a weak reference to the host does not exist inside its
    // constructor.
    std::weak_ptr<TarvoRealmHost> weak = host;
    host->surfaces_ = host->extensions_.makeSurfaces(
        host->stage_->surfaceRoot(),
        [weak] {
          auto owner = weak.lock();
          // A scale of 1 stands in once the host or its stage is gone.
          return owner && owner->stage_ ? owner->stage_->scale() : 1.0;
        },
        [weak](std::function<void()> block) {
          auto owner = weak.lock();
          if (!owner) return;
          if (auto page = owner->page_.lock()) page->afterPageUpdates(std::move(block));
        });
  }
  return host;
}

TarvoRealmHost::TarvoRealmHost(std::shared_ptr<TarvoRealmPage> page, std::shared_ptr<TarvoRealmStage> stage,
                               std::string scripts, RealmExtensions extensions)
    : page_(page), stage_(std::move(stage)), scriptDir_(std::move(scripts)), extensions_(std::move(extensions)) {
  // In milliseconds. Frame times given to scripts count from here: with an origin of 12000, a tick
  // at 12.5 seconds is frame time 500.
  originMedia_ = mediaTime() * 1000;
}

TarvoRealmHost::~TarvoRealmHost() = default;

// Returns a copy made under the lock, so a setter on another thread cannot change the text while
// it is read.
std::string TarvoRealmHost::userAgent() const {
  std::lock_guard lock(textLock_);
  return userAgent_;
}

void TarvoRealmHost::setUserAgent(std::string agent) {
  std::lock_guard lock(textLock_);
  userAgent_ = std::move(agent);
}

std::string TarvoRealmHost::pageSession() const {
  std::lock_guard lock(textLock_);
  return pageSession_;
}

void TarvoRealmHost::setPageSession(std::string session) {
  std::lock_guard lock(textLock_);
  pageSession_ = std::move(session);
}

void TarvoRealmHost::tellPage(const std::string& session, const std::string& call, const nlohmann::json& args) {
  // Without a session the call goes nowhere.
  if (session.empty()) return;
  if (auto page = page_.lock()) page->tell(session, call, args);
}

bool TarvoRealmHost::waitForPageRoom(const std::function<bool()>& abandoned) {
  auto page = page_.lock();
  // A page that is gone counts as having room, so the caller is not held up for it.
  return !page || page->waitForRoom(abandoned);
}

void TarvoRealmHost::tellHostPage(const std::string& call, const nlohmann::json& args) {
  tellPage(pageSession(), call, args);
}

void TarvoRealmHost::message(const std::string& kind, double ident, const std::string& session,
                             const std::string& json) {
  if (closed() || !extensions_.pageMessage) return;
  extensions_.pageMessage(*this, kind, ident, session, json);
}

void TarvoRealmHost::route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data,
                           RouteReply reply) {
  if (!closed() && extensions_.pageRoute) {
    extensions_.pageRoute(*this, route, ident, query, std::move(data), std::move(reply));
    return;
  }
  // Still answers when the host is closed or no extension takes routes, so the requester is not
  // left waiting.
  reply(404, {}, {});
}

void TarvoRealmHost::layout(const std::string& json) {
  if (surfaces_) surfaces_->layout(json);
}

void TarvoRealmHost::settle(double, double) {}

void TarvoRealmHost::captureSurfaces(CaptureCompletion completion) {
  // Without a compositor or surfaces the completion is still called, with an empty result.
  auto compositor = root_;
  if (!compositor || !surfaces_) {
    completion({});
    return;
  }
  std::weak_ptr<Realm> weak = compositor;
  surfaces_->capture([weak](std::function<void()> block) { performOnRealm(weak.lock(), std::move(block)); },
                     std::move(completion));
}

std::shared_ptr<Realm> TarvoRealmHost::startRealm(const std::string& url, const std::string& name,
                                                  const std::shared_ptr<Realm>& parent, const std::string& session,
                                                  const std::string& origin, int32_t ident) {
  auto realm = std::make_shared<Realm>();
  realm->host = weak_from_this();
  // Only a realm with neither a parent nor a worker number is the compositor; a child started with
  // ident 0 is not.
  realm->compositor = !parent && ident == 0;
  realm->workerId = ident;
  realm->pageSession = session;
  realm->origin = origin;
  realm->parent = parent;
  // A child shares its parent's camera, and ownsCamera records who may close it: stopping a worker
  // must leave the parent's camera running.
  realm->camera = parent ? parent->camera : (extensions_.makeCamera ? extensions_.makeCamera() : nullptr);
  realm->ownsCamera = !parent;
  realm->name = name;
  realm->url = url;
  realm->runLoop = std::make_shared<RealmRunLoop>(name);

  startRealmThread(realm);

  // Boot runs as a task on the realm's own thread. The loop is first in, first out, so a teardown
  // queued by stopRealm comes after it, and the closed checks skip the boot of a realm stopped
  // before its turn.
  realm->runLoop->async([weakHost = weak_from_this(), weak = std::weak_ptr<Realm>(realm), url] {
    auto host = weakHost.lock();
    auto target = weak.lock();
    if (host && target && !host->closed() && !target->closed.load()) host->boot(target, url);
  });
  return realm;
}

void TarvoRealmHost::evalScript(const std::string& file, JSContextRef ctx) {
  const std::string path = scriptDir_ + "/" + file;
  std::ifstream in(path, std::ios::binary);
  // A missing script is logged and passed over; the scripts after it still run.
  if (!in) {
    std::fprintf(stderr, "[host] missing %s\n", path.c_str());
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  js::String source(text.str());
  js::String url(fileURL(path));
  JSValueRef exception = nullptr;
  // The file's URL and first line number 1 let script errors name their place. An exception is
  // reported to the realm and does not stop the boot.
  JSEvaluateScript(ctx, source.get(), nullptr, url.get(), 1, &exception);
  if (exception) {
    if (auto realm = realmForContext(ctx)) reportRealmException(*realm, js::describeException(ctx, exception));
  }
}

void TarvoRealmHost::boot(const std::shared_ptr<Realm>& realm, const std::string& url) {
  realm->context = std::make_unique<js::GlobalContext>(realm->name);
  JSGlobalContextRef ctx = realm->context->get();
  // Registered before any script runs, since native functions find their realm by its context.
  registerRealmContext(ctx, realm);
  // Stopping the realm (a terminated worker, a closed page) also ends script that never
  // returns to the run loop.
  js::endScriptsWhen(ctx, realm->closed);
  realm->turns = std::make_unique<js::ScriptTurns>(ctx);
  // Boot's own scripts, the entry among them, are this turn's work.
  realm->turns->run([&] { bootScripts(realm, url); });
}

void TarvoRealmHost::bootScripts(const std::shared_ptr<Realm>& realm, const std::string& url) {
  JSGlobalContextRef ctx = realm->context->get();
  // Has to come before the scripts, which reach the host through this object.
  JSObjectRef native = installNativeObject(realm, *this);

  for (const char* script : {"wire.js", "wasm-aot.js", "render-bindings.js", "web-body.js", "worker-realm.js"})
    evalScript(script, ctx);
  // Placed between the two groups so that the parser is on the native object before modules.js
  // runs.
  addLoadModuleParser(*this, ctx, native);
  for (const char* script : {"modules.js", "streams.js", "worker-canvas.js"}) evalScript(script, ctx);

  if (realm->ownsCamera) {  // realms without a parent
    auto probe = realm->context->evaluate(kBootProbe);
    std::string result = probe.ok() ? js::toUtf8(ctx, probe.value) : probe.exception->text();
    std::fprintf(stderr, "[%s] boot probe %s\n", realm->name.c_str(), result.c_str());
  }

  JSValueRef entries = js::getProperty(ctx, JSContextGetGlobalObject(ctx), "__tarvoRealm");
  JSObjectRef entryObject = JSValueIsObject(ctx, entries) ? JSValueToObject(ctx, entries, nullptr) : nullptr;
  // Gives an empty value when the scripts left no entry object. The others are protected, so the
  // collector does not free functions that only the host still holds.
  auto member = [&](const char* name) {
    return entryObject ? js::ProtectedValue(ctx, js::getProperty(ctx, entryObject, name)) : js::ProtectedValue();
  };
  realm->deliver = member("deliver");
  realm->workerMessage = member("workerMessage");
  realm->fireTimer = member("fireTimer");
  realm->frame = member("frame");
  realm->woke = member("woke");
  realm->reportError = member("reportError");

  // Waits for the main thread, during which the host may close; hence the check that follows,
  // which drops the new link and leaves the entry script unimported.
  linkRealm(realm);
  if (closed()) {
    if (realm->link) realm->link->invalidate();
    realm->link.reset();
    return;
  }
  if (realm->link) realm->link->attach(*realm->runLoop);

  js::ProtectedValue importEntry = member("importEntry");
  JSValueRef promise = callEntryPoint(*realm, importEntry, {js::makeString(ctx, url)});
  if (!promise || !JSValueIsObject(ctx, promise)) return;
  JSObjectRef promiseObject = JSValueToObject(ctx, promise, nullptr);
  JSValueRef then = js::getProperty(ctx, promiseObject, "then");
  if (!JSValueIsObject(ctx, then)) return;
  std::string name = realm->name;
  // Captures copies of the name and the URL, since the promise may settle long after this function
  // has returned.
  JSObjectRef fulfilled = js::makeFunction(ctx, "", [name, url](const js::CallInfo& call) -> JSValueRef {
    std::fprintf(stderr, "[%s] entry evaluated %.160s\n", name.c_str(), url.c_str());
    return JSValueMakeUndefined(call.ctx);
  });
  // If there is no reportError, undefined leaves a rejection unhandled, as promises treat a
  // handler that is not a function.
  JSValueRef arguments[] = {fulfilled, realm->reportError ? realm->reportError.get() : JSValueMakeUndefined(ctx)};
  auto completion = js::callFunction(ctx, JSValueToObject(ctx, then, nullptr), promiseObject, arguments);
  if (completion.exception) reportRealmException(*realm, *completion.exception);
}

void TarvoRealmHost::linkRealm(const std::shared_ptr<Realm>& realm) {
  std::weak_ptr<TarvoRealmHost> weakHost = weak_from_this();
  std::weak_ptr<Realm> weak = realm;
  std::shared_ptr<DisplayLink> link;
  onMainAndWait([&] {
    // Without a stage the link stays null, and the realm runs without display ticks.
    if (!stage_) return;
    link = stage_->displayLink([weakHost, weak](const DisplayLinkTick& tick) {
      auto host = weakHost.lock();
      auto target = weak.lock();
      if (host && target) host->tick(tick, target);
    });
    if (!link) return;
    link->setFrameRateRange(kMinimumFrameRate, kMaximumFrameRate, kPreferredFrameRate);
    // Starts paused, so no ticks arrive until something asks for a frame.
    link->setPaused(true);
    // The list lets relink find the realms again when their display links have to be replaced.
    std::lock_guard lock(linkedLock);
    linked_.push_back(weak);
  });
  realm->link = std::move(link);
}

// Changed shared words go to the page first, then WebGPU events are handled, and the canvases are
// presented last. Only the compositor presents.
void TarvoRealmHost::afterTask(const std::shared_ptr<Realm>& realm) {
  if (closed() || realm->closed.load()) return;
  if (realm->shares && extensions_.syncSharedBlocks) extensions_.syncSharedBlocks(realm);
  if (extensions_.processWebGpuEvents) extensions_.processWebGpuEvents();
  if (realm->compositor && realm->context && extensions_.presentCanvasContexts)
    extensions_.presentCanvasContexts(realm->context->get());
}

void TarvoRealmHost::tick(const DisplayLinkTick& tick, const std::shared_ptr<Realm>& realm) {
  if (closed() || realm->closed.load() || !realm->context) return;
  realm->framed = true;
  const double started = mediaTime();
  // The tick's timestamp is in seconds; the result is milliseconds since the host was made.
  const double frameTime = tick.timestamp * 1000 - originMedia_;
  bool more = false;
  runRealmTask(realm, [&] {
    JSValueRef result = callEntryPoint(*realm, realm->frame, {js::makeNumber(realm->context->get(), frameTime)});
    // The frame entry returns true when it wants another frame. A failed call gives no result,
    // which counts as no and lets the link pause.
    more = result && JSValueToBoolean(realm->context->get(), result);
    if (more) tellPage(realm->pageSession, "__tarvoWorkerHost.flush()", nlohmann::json::object());
  });
  if (realm->compositor)
    recordDrawingTick(tick.timestamp * 1000 + mediaTimeEpochOffsetMs(), (mediaTime() - started) * 1000);
  if (more) return;
  // An idle realm costs no ticks; the link stays paused until it is asked to run again.
  if (realm->link) realm->link->setPaused(true);
  if (!realm->compositor || !surfaces_) return;
  for (auto& [key, layer] : surfaces_->layers()) {
    // Reports each version once: with version 7 and settled version 5 the page is told 7, and the
    // next idle tick skips the layer unless it has changed.
    if (layer->version() == layer->settledVersion()) continue;
    layer->setSettledVersion(layer->version());
    tellHostPage("__tarvoWorkerHost.settled(i, v)", {{"i", key}, {"v", layer->version()}});
  }
}

void TarvoRealmHost::relink() {
  if (!stage_) return;
  // Strong references are gathered under the lock and used after it is released, so the lock is
  // not held while new links are made.
  std::vector<std::shared_ptr<Realm>> realms;
  {
    std::lock_guard lock(linkedLock);
    std::erase_if(linked_, [](const std::weak_ptr<Realm>& weak) { return weak.expired(); });
    for (auto& weak : linked_)
      if (auto realm = weak.lock(); realm && !realm->closed.load()) realms.push_back(realm);
  }
  for (auto& realm : realms) {
    std::weak_ptr<TarvoRealmHost> weakHost = weak_from_this();
    std::weak_ptr<Realm> weak = realm;
    std::shared_ptr<DisplayLink> fresh = stage_->displayLink([weakHost, weak](const DisplayLinkTick& tick) {
      auto host = weakHost.lock();
      auto target = weak.lock();
      if (host && target) host->tick(tick, target);
    });
    if (!fresh) continue;
    fresh->setFrameRateRange(kMinimumFrameRate, kMaximumFrameRate, kPreferredFrameRate);
    // The swap runs on the realm's thread, where its link is otherwise used, so a tick cannot meet
    // a half-replaced link.
    realm->runLoop->async([weak, fresh] {
      auto target = weak.lock();
      if (!target || target->closed.load() || !target->link) {
        fresh->invalidate();
        return;
      }
      // Takes over the paused state before the old link goes, so a realm in the middle of an
      // animation keeps getting frames and an idle one stays idle.
      fresh->setPaused(target->link->paused());
      target->link->invalidate();
      target->link = fresh;
      target->link->attach(*target->runLoop);
    });
  }
}

void TarvoRealmHost::stopRealm(const std::shared_ptr<Realm>& realm) {
  if (!realm) return;
  {
    std::lock_guard lock(realm->syncPortsLock);
    // Only the first call goes on; later ones return here, so the teardown is queued once.
    if (realm->closed.exchange(true)) return;
    for (auto& [id, port] : realm->syncPorts) {
      // The flag is set under the port's own mutex, so a thread about to wait on the port cannot
      // miss both the flag and the wake.
      std::lock_guard portLock(port->mutex);
      port->closed = true;
      port->condition.notify_all();
    }
  }
  {
    std::lock_guard lock(broadcasts.lock);
    auto& list = broadcasts.entries[0];
    std::erase_if(list, [&](const TarvoBroadcast& membership) { return membership.realm.lock() == realm; });
  }
  removeWaitersOfRealm(realm.get());
  if (realm->ownsCamera && realm->camera) realm->camera->close();
  // The task holds the realm strongly, so it lives until its teardown has run even if the maps
  // that listed it are cleared. The host may be gone by then, and the teardown then does without
  // it.
  realm->runLoop->async([weakHost = weak_from_this(), realm] {
    if (auto host = weakHost.lock()) host->teardown(realm);
    else TarvoRealmHost::finishWithoutHost(realm);
  });
}

void TarvoRealmHost::teardown(const std::shared_ptr<Realm>& realm) {
  auto dropRequests = [&](LockedTable<double, std::shared_ptr<PendingPageRequest>>& table) {
    std::lock_guard lock(table.lock);
    std::erase_if(table.entries, [&](const auto& entry) { return entry.second->realm.lock() == realm; });
  };
  dropRequests(bitmaps);
  dropRequests(pageFetches);
  {
    std::lock_guard lock(portRealms.lock);
    std::erase_if(portRealms.entries, [&](const auto& entry) { return entry.second.lock() == realm; });
  }
  {
    // The ids are collected under the lock and the page is told after it is released, so no call
    // to the page is made while holding the table.
    std::vector<double> sockets;
    {
      std::lock_guard lock(socketRealms.lock);
      for (auto it = socketRealms.entries.begin(); it != socketRealms.entries.end();) {
        if (it->second.lock() == realm) {
          sockets.push_back(it->first);
          it = socketRealms.entries.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (double id : sockets)
      tellPage(realm->pageSession, "__tarvoWorkerHost.socket(o, i, j)", {{"o", "close"}, {"i", id}, {"j", "{}"}});
  }
  // Each worker is stopped the same way and torn down on its own thread; this does not wait for
  // them.
  for (auto& [id, worker] : realm->workers) stopRealm(worker);
  realm->workers.clear();
  finishTeardown(realm, this);
}

void TarvoRealmHost::finishWithoutHost(const std::shared_ptr<Realm>& realm) { finishTeardown(realm, nullptr); }

// The host may be null, and then the steps that need its extensions or surfaces are left out.
// Timers and the display link go first so that neither starts more script, and the steps that need
// the context follow.
void TarvoRealmHost::finishTeardown(const std::shared_ptr<Realm>& realm, TarvoRealmHost* host) {
  realm->timers.clear();
  realm->collect.cancel();
  if (realm->link) realm->link->invalidate();
  realm->link.reset();
  const RealmExtensions* extensions = host ? &host->extensions_ : nullptr;
  if (realm->context) {
    if (extensions && extensions->closeWebGpu) extensions->closeWebGpu(realm->context->get());
    if (realm->camera) realm->camera->stopContext(realm->context->get());
  }
  {
    // Dropped outside the lock: a completion may hold the last reference to a device,
    // whose release reports the device lost, which schedules a completion again.
    std::vector<std::function<void()>> dropped;
    {
      std::lock_guard lock(realm->gpuCompletionsLock);
      dropped.swap(realm->gpuCompletions);
    }
  }
  if (realm->compositor && host && host->surfaces_) {
    // The surfaces are removed before the map is cleared, since the loop needs its handles.
    for (auto& [id, layer] : realm->layers) host->surfaces_->remove(layer);
    if (host->closed()) host->surfaces_->forget();
  }
  realm->layers.clear();
  if (realm->context && extensions && extensions->dropAotRealm) extensions->dropAotRealm(realm->context->get());
  realm->stopped = true;
  // Comes last: stopping ends the loop after the current task and drops whatever is still queued.
  realm->runLoop->stop();
}

void TarvoRealmHost::close() {
  // Set before the realms are stopped, so messages, routes, ticks and boots still waiting are
  // turned away while they wind down.
  if (closed_.exchange(true)) return;
  for (auto& [key, realm] : pageRealms) {
    stopRealm(realm);
    dropSessionBlocks(realm->pageSession);
  }
  // Realms still waiting for their teardown are kept alive by the queued tasks, not by this map.
  pageRealms.clear();
  {
    std::lock_guard lock(portRealms.lock);
    portRealms.entries.clear();
  }
  {
    std::lock_guard lock(socketRealms.lock);
    socketRealms.entries.clear();
  }
  root_.reset();
}

}  // namespace tarvo::realm

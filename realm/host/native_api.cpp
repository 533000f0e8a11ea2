/*
 * Builds the object through which a realm's script reaches native code and publishes it as the
 * global `__native`. Core and text functions go in first; members listed as unavailable start as
 * functions that throw, and an installer from the host's extensions may overwrite them later.
 * Overwriting a property keeps its position, so these placeholders hold the member order whichever
 * extensions are present. Functions that need a realm look it up from the calling context at call
 * time, and those that need the host hold it weakly and must cope with its absence.
 */
#include "realm/host/native_api.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "js/Error.h"
#include "js/NativeFunction.h"
#include "js/String.h"
#include "js/Value.h"
#include "realm/host/native_calls.h"
#include "realm/host/native_text.h"
#include "realm/host/realm_deliveries.h"
#include "realm/host/realm_registry.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/layers/media_time.h"
#include "realm/services/script_bytes.h"

namespace tarvo::realm {
namespace {

// With no attributes set, the property stays writable, enumerable and deletable, which is what
// lets a later installer overwrite it.
void addValue(JSContextRef ctx, JSObjectRef native, std::string_view name, JSValueRef value) {
  js::setProperty(ctx, native, name, value, kJSPropertyAttributeNone);
}

// Members whose subsystem is not linked into this program: present, in their place,
// and saying so when called.
void addUnavailable(JSContextRef ctx, JSObjectRef native, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // The closure owns a copy of the name, because a string_view would depend on the caller's
    // storage. While its placeholder stands, calling `fetch` throws "fetch: not available in this
    // build".
    addNativeFunction(ctx, native, name, [label = std::string(name)](const js::CallInfo&) -> JSValueRef {
      throw js::Error(label + ": not available in this build");
    });
  }
}

// Resolves the realm on every call instead of capturing it, so a function object never keeps a
// realm alive. The result is non-null: a context without a realm ends in a script error.
std::shared_ptr<Realm> callingRealm(const js::CallInfo& call) {
  auto realm = realmForContext(call.ctx);
  if (!realm) throw js::Error("native: no realm for this context");
  return realm;
}

JSValueRef undefinedOf(const js::CallInfo& call) { return JSValueMakeUndefined(call.ctx); }

std::string stringArgument(const js::CallInfo& call, size_t index) {
  return utf8OfValue(call.ctx, call.argument(index));
}

double numberArgument(const js::CallInfo& call, size_t index) {
  // The null exception pointer drops an error thrown during conversion, for instance by a script
  // `valueOf`; the result is then NaN and the native call carries on.
  return JSValueToNumber(call.ctx, call.argument(index), nullptr);
}

// Script's ToInt32 and ToUint32: NaN and infinities give 0, other numbers wrap modulo 2^32.
uint32_t wrapToUint32(double number) {
  // Converting NaN or an infinity to an integer is undefined in C++, so these must leave before
  // the cast below.
  if (!std::isfinite(number)) return 0;
  // fmod keeps the sign of its first operand, so negative numbers need 2^32 added afterwards: -1
  // stays -1 here and becomes 4294967295, while 4294967301 gives 5.
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  return uint32_t(int64_t(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
}
// Reuses the unsigned wrap and reinterprets the top half as negative: 4294967295 becomes -1 and
// 2147483648 becomes -2147483648.
int32_t wrapToInt32(double number) { return int32_t(wrapToUint32(number)); }

JSValueRef makeUtf16String(JSContextRef ctx, const std::u16string& text) {
  // The Create call hands its reference to the caller, hence adopt. The length counts UTF-16
  // units, not characters, so a surrogate pair counts as two.
  js::String string =
      js::String::adopt(JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size()));
  return JSValueMakeString(ctx, string.get());
}

// Text and byte utilities, members 7 to 13.
void addTextFunctions(JSContextRef ctx, JSObjectRef native) {
  addNativeFunction(ctx, native, "utf8Encode", [](const js::CallInfo& call) -> JSValueRef {
    // Kept in a named local because the byte span in the next statement points into it.
    std::string text = stringArgument(call, 0);
    return makeByteResult(call.ctx, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  });
  addNativeFunction(ctx, native, "utf8Decode", [](const js::CallInfo& call) -> JSValueRef {
    auto bytes = bytesOfBufferValue(call.ctx, call.argument(0));
    const bool fatal = JSValueToBoolean(call.ctx, call.argument(1));
    bool ascii = true;
    // Pure ASCII reads the same in UTF-8, so it skips the decoder; a single byte of 0x80 or more
    // sends the whole input through utf8Decode. Empty input leaves the flag true and takes the
    // short path.
    for (uint8_t byte : bytes) ascii = ascii && byte < 0x80;
    if (ascii) return js::makeString(call.ctx, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    auto decoded = utf8Decode(bytes, fatal);
    // Null tells script that the input was malformed, and can only come up when `fatal` was set;
    // otherwise utf8Decode replaces the bad sequences.
    return decoded ? makeUtf16String(call.ctx, *decoded) : JSValueMakeNull(call.ctx);
  });
  addNativeFunction(ctx, native, "b64encode", [](const js::CallInfo& call) -> JSValueRef {
    return js::makeString(call.ctx, base64Encode(bytesOfBufferValue(call.ctx, call.argument(0))));
  });
  addNativeFunction(ctx, native, "b64decode", [](const js::CallInfo& call) -> JSValueRef {
    // Text that cannot be decoded gives an empty result here, not an error, so script cannot tell
    // it from empty input.
    return makeByteResult(call.ctx, base64Decode(stringArgument(call, 0)));
  });
  addNativeFunction(ctx, native, "randomBytes", [](const js::CallInfo& call) -> JSValueRef {
    if (call.arguments.empty()) return undefinedOf(call);
    auto bytes = bytesOfBufferValue(call.ctx, call.argument(0));
    // getrandom may deliver fewer bytes than requested, so the loop asks again for the remainder:
    // 300 bytes of which 256 arrive leave a second request for 44. An empty buffer skips the loop.
    for (size_t filled = 0; filled < bytes.size();) {
      const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (got < 0) {
        // A signal interrupted the call before it wrote anything; `filled` is unchanged and the
        // same range is requested again.
        if (errno == EINTR) continue;
        throw js::Error("randomBytes: no strong random source");
      }
      filled += size_t(got);
    }
    // Script gets back the very value it passed in, now filled, rather than a new buffer.
    return call.argument(0);
  });
  addNativeFunction(ctx, native, "sha256", [](const js::CallInfo& call) -> JSValueRef {
    auto digest = sha256(bytesOfBufferValue(call.ctx, call.argument(0)));
    return makeByteResult(call.ctx, digest);
  });
  addNativeFunction(ctx, native, "parseURL", [](const js::CallInfo& call) -> JSValueRef {
    std::optional<std::string> base;
    // Only null means "no base". Any other value, undefined included, is converted to text and
    // used as one.
    if (!JSValueIsNull(call.ctx, call.argument(1))) base = stringArgument(call, 1);
    auto url = parseURL(stringArgument(call, 0), base);
    if (!url) return JSValueMakeNull(call.ctx);
    JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
    // The table points into `url`, which outlives the loop below; its order is also the order of
    // the properties on the result.
    const std::pair<const char*, const std::string*> fields[] = {
        {"href", &url->href},         {"origin", &url->origin},     {"protocol", &url->protocol},
        {"username", &url->username}, {"password", &url->password}, {"host", &url->host},
        {"hostname", &url->hostname}, {"port", &url->port},         {"pathname", &url->pathname},
        {"search", &url->search},     {"hash", &url->hash}};
    for (const auto& [name, value] : fields) js::setProperty(call.ctx, object, name, js::makeString(call.ctx, *value));
    return object;
  });
}

// Members 1 to 6: log, clock, posting, timers and frames.
void addCoreFunctions(TarvoRealmHost& host, JSContextRef ctx, JSObjectRef native) {
  addNativeFunction(ctx, native, "log", [](const js::CallInfo& call) -> JSValueRef {
    auto realm = callingRealm(call);
    // The temporary strings behind c_str() live until this full expression ends. A realm called
    // "main" logging "warn" and "slow" prints "[main warn] slow".
    std::fprintf(stderr, "[%s %s] %s\n", realm->name.c_str(), stringArgument(call, 0).c_str(),
                 stringArgument(call, 1).c_str());
    return undefinedOf(call);
  });
  // Copied once at installation, so `now` needs neither the host nor the realm. It is in
  // milliseconds while mediaTime() is in seconds: with an origin of 12000, a media time of 12.5
  // reads as 500.
  const double originMedia = host.originMedia();
  addNativeFunction(ctx, native, "now", [originMedia](const js::CallInfo& call) -> JSValueRef {
    return js::makeNumber(call.ctx, mediaTime() * 1000 - originMedia);
  });
  // The messaging installer later replaces `post` in this place.
  addUnavailable(ctx, native, {"post"});
  addNativeFunction(ctx, native, "setTimer", [](const js::CallInfo& call) -> JSValueRef {
    setRealmTimer(callingRealm(call), numberArgument(call, 0), numberArgument(call, 1));
    return undefinedOf(call);
  });
  addNativeFunction(ctx, native, "clearTimer", [](const js::CallInfo& call) -> JSValueRef {
    clearRealmTimer(*callingRealm(call), numberArgument(call, 0));
    return undefinedOf(call);
  });
  addNativeFunction(ctx, native, "requestFrame", [](const js::CallInfo& call) -> JSValueRef {
    auto realm = callingRealm(call);
    // Merely resumes the link; no callback is taken or run here. A realm without a link ignores
    // the request.
    if (realm->link) realm->link->setPaused(false);
    return undefinedOf(call);
  });
}

// Members 34 and 35, compositor realm only: canvas contexts drawing into native surfaces.
void installSurfaceFunctions(TarvoRealmHost& host, JSContextRef ctx, JSObjectRef native) {
  // Script may keep these functions for as long as it likes, so they must not own the host.
  // shared_from_this also requires that a shared_ptr already owns it.
  std::weak_ptr<TarvoRealmHost> weakHost = host.shared_from_this();
  addNativeFunction(ctx, native, "surfaceContext", [weakHost](const js::CallInfo& call) -> JSValueRef {
    auto realm = callingRealm(call);
    auto owner = weakHost.lock();
    // Checked before a layer is added, so a call that cannot produce a context leaves no unused
    // layer behind.
    if (!owner || !owner->surfaces() || !owner->extensions().canvasContextForLayer)
      throw js::Error("surfaceContext: not available in this build");
    const double id = numberArgument(call, 0);
    auto layer = owner->surfaces()->add(wrapToInt32(id));
    // Captures the host weakly, since a strong reference stored in a layer could keep the host
    // alive through its own surfaces. Once the host is gone, a resize is simply not reported.
    layer->setResized([weakHost](double surface, uint32_t width, uint32_t height, double version) {
      if (auto reporter = weakHost.lock())
        reporter->tellHostPage("__tarvoWorkerHost.resized(i, w, h, v)",
                               {{"i", surface}, {"w", width}, {"h", height}, {"v", version}});
    });
    // Recorded on the realm before the extension runs, so the layer is already in place while its
    // context is being made.
    realm->layers[id] = layer;
    return owner->extensions().canvasContextForLayer(JSContextGetGlobalContext(call.ctx), layer,
                                                     wrapToUint32(numberArgument(call, 1)),
                                                     wrapToUint32(numberArgument(call, 2)));
  });
  addNativeFunction(ctx, native, "resizeSurface", [weakHost](const js::CallInfo& call) -> JSValueRef {
    auto owner = weakHost.lock();
    // Unlike `surfaceContext`, this ignores a missing host or extension instead of throwing. Sizes
    // wrap as script's ToUint32 does, so -1 arrives as 4294967295.
    if (owner && owner->extensions().resizeCanvasContext)
      owner->extensions().resizeCanvasContext(JSContextGetGlobalContext(call.ctx), call.argument(0),
                                              wrapToUint32(numberArgument(call, 1)),
                                              wrapToUint32(numberArgument(call, 2)));
    return undefinedOf(call);
  });
}

}  // namespace

// Expects the realm's context, name, url and flags to be set already, because their values are
// copied into the object once. The sequence of calls below is the member order, so moving one
// changes what script sees when it enumerates the object.
JSObjectRef installNativeObject(const std::shared_ptr<Realm>& realm, TarvoRealmHost& host) {
  JSGlobalContextRef ctx = realm->context->get();
  const RealmExtensions& extensions = host.extensions();
  // Nothing roots the new object yet; JavaScriptCore scans the native stack conservatively, which
  // keeps it alive until it becomes a property of the global object.
  JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);

  addCoreFunctions(host, ctx, native);
  addTextFunctions(ctx, native);
  addUnavailable(ctx, native, {"fetch", "fetchAbort", "bitmap", "takeFrame", "socket"});
  addUnavailable(ctx, native, {"sharedBuffer", "waitShared", "unwaitShared", "notifyShared"});
  addUnavailable(ctx, native,
                 {"canvas2d", "c2dPattern", "c2dPath", "c2dClip", "c2dSave", "c2dRestore", "c2dImage", "c2dText",
                  "c2dEncode", "c2dRead", "measureText", "premultiply", "paintedPixelReach"});
  // Runs after the canvas placeholders too, so the names it overwrites keep the positions laid
  // down above.
  if (extensions.pageServices) extensions.pageServices(realm, ctx, native);
  if (extensions.canvas2d) extensions.canvas2d(realm, ctx, native);
  if (realm->camera) realm->camera->install(ctx);
  // The predicate is called last, once both function members are known to be set. No placeholder
  // precedes this step.
  if (extensions.aotModulesRegistered && extensions.installAotWebAssembly && extensions.aotModulesRegistered())
    extensions.installAotWebAssembly(ctx, native);
  addUnavailable(ctx, native,
                 {"newChannel", "closePort", "armPort", "readPort", "spawnWorker", "postToWorker", "terminateWorker"});
  // Messaging replaces `post` (member 3) and fills members 19-22 and 25-31 in place.
  if (extensions.messaging) extensions.messaging(realm, ctx, native);
  addUnavailable(ctx, native, {"readTexture"});
  if (extensions.readTexture) extensions.readTexture(realm, ctx, native);
  addValue(ctx, native, "canvasFrames", JSValueMakeUndefined(ctx));
  addUnavailable(ctx, native,
                 {"canvasSurfacePool", "canvasSurfaceTexture", "canvasSurfaceFrame", "surfaceShare", "surfaceAdopt",
                  "surfaceRelease", "surfacePixels"});
  if (extensions.installCanvasSurfaces) extensions.installCanvasSurfaces(ctx, native);
  // Other realms get no placeholder for the surface functions, so there the members are absent
  // rather than throwing.
  if (realm->compositor) installSurfaceFunctions(host, ctx, native);
  if (realm->compositor && extensions.surfaceBuffers) extensions.surfaceBuffers(realm, ctx, native);

  // WebGPU completions run on the realm thread, drained in order by one task per burst.
  std::weak_ptr<Realm> weak = realm;
  // Queues a completion and posts a drain task only if none is outstanding. The weak reference
  // means that completions arriving after the realm has gone are dropped without running.
  auto scheduler = [weak](std::function<void()> completion) {
    auto target = weak.lock();
    if (!target) return;
    bool first = false;
    {
      std::lock_guard lock(target->gpuCompletionsLock);
      target->gpuCompletions.push_back(std::move(completion));
      // A size of 1 means the queue was empty, so no drain is pending. Three completions in a
      // burst see 1, 2 and 3, and only the first posts a task that will run them all.
      first = target->gpuCompletions.size() == 1;
    }
    if (!first) return;
    performOnRealm(target, [weak] {
      auto drained = weak.lock();
      if (!drained) return;
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard lock(drained->gpuCompletionsLock);
        // Emptying the queue under the lock and running the batch outside it lets a completion
        // schedule another without deadlock; that one finds an empty queue and posts a new drain.
        batch.swap(drained->gpuCompletions);
      }
      for (auto& block : batch) block();
    });
  };
  addValue(ctx, native, "gpu",
           extensions.installWebGpu ? extensions.installWebGpu(ctx, scheduler) : JSValueMakeNull(ctx));

  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Subtracts the time already elapsed on the `now` clock from the wall clock, so timeOrigin plus
  // `now()` gives wall time. At wall time 1000000 with 500 elapsed, the origin is 999500. Later
  // wall clock changes do not move it.
  addValue(ctx, native, "timeOrigin", js::makeNumber(ctx, wallMs - (mediaTime() * 1000 - host.originMedia())));
  addValue(ctx, native, "userAgent", js::makeString(ctx, host.userAgent()));
  addValue(ctx, native, "hardwareConcurrency", js::makeNumber(ctx, double(sysconf(_SC_NPROCESSORS_ONLN))));
  addValue(ctx, native, "name", js::makeString(ctx, realm->name));
  addValue(ctx, native, "cameraRuntimeForm", js::makeString(ctx, "native-mac"));
  addValue(ctx, native, "url", js::makeString(ctx, realm->url));
  addValue(ctx, native, "jit", JSValueMakeBoolean(ctx, true));
  addValue(ctx, native, "child", JSValueMakeBoolean(ctx, !realm->ownsCamera));
  addValue(ctx, native, "stackBytes", js::makeNumber(ctx, double(realm->stackBytes)));

  // Published last, so script looking up the global finds the finished object. The caller also
  // receives it and can append further members, as addLoadModuleParser does.
  js::setProperty(ctx, JSContextGetGlobalObject(ctx), "__native", native, kJSPropertyAttributeNone);
  return native;
}

void addLoadModuleParser(TarvoRealmHost& host, JSContextRef ctx, JSObjectRef native) {
  std::weak_ptr<TarvoRealmHost> weak = host.shared_from_this();
  addNativeFunction(ctx, native, "loadModuleParser", [weak](const js::CallInfo& call) -> JSValueRef {
    // Evaluates the script again on each call, as nothing here remembers an earlier one. With the
    // host gone, the call does nothing and still answers undefined.
    if (auto owner = weak.lock()) owner->evalScript("module-parser.js", call.ctx);
    return JSValueMakeUndefined(call.ctx);
  });
}

}  // namespace tarvo::realm

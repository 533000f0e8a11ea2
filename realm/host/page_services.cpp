// The page-proxied members of `__native`: the page fetches, decodes images, posts frames
// and runs sockets on a realm's behalf; answers come back on routes and page messages.
#include <nlohmann/json.hpp>

#include "js/Error.h"
#include "js/NativeFunction.h"
#include "js/Value.h"
#include "realm/host/native_text.h"
#include "realm/host/native_calls.h"
#include "realm/host/page_messages.h"
#include "realm/host/realm_registry.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/services/bitmap_pixels.h"
#include "realm/services/script_bytes.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

// The callback is protected because script may hold no other reference to it while the page works.
// The entry's link to the realm is weak, so an unanswered request does not keep a realm alive.
std::shared_ptr<PendingPageRequest> pending(const std::shared_ptr<Realm>& realm, JSContextRef ctx,
                                            JSValueRef callback) {
  auto entry = std::make_shared<PendingPageRequest>();
  entry->realm = realm;
  entry->callback = js::ProtectedValue(ctx, callback);
  return entry;
}

// Script passes address, method, headers, body, cache, mode and callback, in that order, and gets
// the request's id at once. The answer comes later through the callback, and the id is what
// `fetchAbort` takes.
JSValueRef fetch(const js::CallInfo& call) {
  auto [realm, host] = callerOf(call);
  double id = 0;
  {
    // The entry is in the table before the page is told, so even an immediate answer finds its
    // callback.
    std::lock_guard lock(host->pageFetches.lock);
    id = double(++host->nextFetch);
    host->pageFetches.entries[id] = pending(realm, call.ctx, call.argument(6));
  }
  nlohmann::json body = nullptr;
  // Just null means no body and stays null in the JSON. Other values are read as bytes and sent as
  // base64, since JSON text cannot carry raw bytes.
  if (!JSValueIsNull(call.ctx, call.argument(3))) body = base64Encode(bytesOfBufferValue(call.ctx, call.argument(3)));
  host->tellPage(realm->pageSession, "__tarvoWorkerHost.fetch(i, u, m, h, b, cache, mode)",
                 {{"i", id},
                  {"u", argumentText(call, 0)},
                  {"m", argumentText(call, 1)},
                  {"h", argumentText(call, 2)},
                  {"b", body},
                  {"cache", argumentText(call, 4)},
                  {"mode", argumentText(call, 5)}});
  return js::makeNumber(call.ctx, id);
}

// Takes the entry out of the table first, so a later `completePageRequest` for this id finds
// nothing and the callback is not called.
JSValueRef fetchAbort(const js::CallInfo& call) {
  auto [realm, host] = callerOf(call);
  const double id = argumentNumber(call, 0);
  // Declared outside the locked block so that the entry outlives the lock and its callback is
  // released without holding it.
  std::shared_ptr<PendingPageRequest> taken;
  {
    std::lock_guard lock(host->pageFetches.lock);
    auto found = host->pageFetches.entries.find(id);
    // An id that was already answered, was never given out or belongs to another realm is ignored,
    // and the page hears nothing.
    if (found == host->pageFetches.entries.end() || found->second->realm.lock() != realm)
      return JSValueMakeUndefined(call.ctx);
    taken = std::move(found->second);
    host->pageFetches.entries.erase(found);
  }
  // Clearing the callback here ends its protection on the calling thread, even if something else
  // still shares the entry.
  taken->callback = {};
  host->tellPage(realm->pageSession, "__tarvoWorkerHost.fetchAbort(i)", {{"i", id}});
  return JSValueMakeUndefined(call.ctx);
}

// Unlike `fetch`, this returns undefined, not an id: the result reaches script only through the
// callback in argument 5.
JSValueRef bitmap(const js::CallInfo& call) {
  auto [realm, host] = callerOf(call);
  auto source = bytesOfBufferValue(call.ctx, call.argument(0));
  // The copy lets script change its buffer once the call returns. Behind a shared pointer it can
  // also be rewritten and moved from inside a lambda that is itself const.
  auto pixels = std::make_shared<std::vector<uint8_t>>(source.begin(), source.end());
  const double width = argumentNumber(call, 1), height = argumentNumber(call, 2);
  const bool unpremultiply = JSValueToBoolean(call.ctx, call.argument(3));
  std::string options = argumentText(call, 4);
  auto entry = pending(realm, call.ctx, call.argument(5));
  double id = 0;
  {
    std::lock_guard lock(host->bitmaps.lock);
    id = double(++host->nextBitmap);
    host->bitmaps.entries[id] = entry;
  }
  // Converted on a copy and stored before the page hears of it, so the "bitmap" route
  // never reads bytes that are being rewritten.
  dispatch::globalQueue().async([weakHost = std::weak_ptr<TarvoRealmHost>(host), weak = std::weak_ptr<Realm>(realm),
                                 entry, pixels, id, width, height, unpremultiply, options = std::move(options)] {
    if (unpremultiply) unpremultiplyPixels(*pixels);
    auto owner = weakHost.lock();
    auto target = weak.lock();
    if (!owner || !target || target->closed.load()) return;
    {
      std::lock_guard lock(owner->bitmaps.lock);
      auto found = owner->bitmaps.entries.find(id);
      // If the request was removed while the pixels were converted, they are dropped and the page
      // is not told. Comparing the entry as well as the id makes sure the bytes go to the request
      // they came from.
      if (found == owner->bitmaps.entries.end() || found->second != entry) return;
      entry->bytes = std::move(*pixels);
    }
    owner->tellPage(target->pageSession, "__tarvoWorkerHost.bitmap(i, w, h, j)",
                    {{"i", id}, {"w", width}, {"h", height}, {"j", options}});
  });
  return JSValueMakeUndefined(call.ctx);
}

// Each frame can be taken once: the call removes it from the table, so a second call with the same
// id answers null, as does an unknown id.
JSValueRef takeFrame(const js::CallInfo& call) {
  auto [realm, host] = callerOf(call);
  std::vector<uint8_t> frame;
  {
    std::lock_guard lock(host->frames.lock);
    auto found = host->frames.entries.find(argumentNumber(call, 0));
    if (found == host->frames.entries.end()) return JSValueMakeNull(call.ctx);
    frame = std::move(found->second);
    host->frames.entries.erase(found);
  }
  // Colour is scaled by alpha here, after the lock is released, so that a large frame does not
  // block other users of the table. A channel of 200 at alpha 128 becomes about 100.
  premultiplyPixels(frame);
  return makeByteResult(call.ctx, frame);
}

// "open" ignores the id argument and answers a new one. Other operations must name a socket opened
// by the same realm: if realm A opened 5, a call with 5 from realm B answers undefined and never
// reaches the page.
JSValueRef socket(const js::CallInfo& call) {
  auto [realm, host] = callerOf(call);
  const std::string operation = argumentText(call, 0);
  double id = argumentNumber(call, 1);
  {
    std::lock_guard lock(host->socketRealms.lock);
    if (operation == "open") {
      id = double(++host->nextSocket);
      // Recorded before the page is told, so that the socket's realm is already known when its
      // first event arrives.
      host->socketRealms.entries[id] = realm;
    } else {
      auto found = host->socketRealms.entries.find(id);
      if (found == host->socketRealms.entries.end() || found->second.lock() != realm)
        return JSValueMakeUndefined(call.ctx);
    }
  }
  host->tellPage(realm->pageSession, "__tarvoWorkerHost.socket(o, i, j)",
                 {{"o", operation}, {"i", id}, {"j", argumentText(call, 2)}});
  return js::makeNumber(call.ctx, id);
}

}  // namespace

// The realm parameter goes unused because each function finds its realm and host from the call
// itself, through `callerOf`.
void installPageServices(const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef native) {
  addNativeFunction(ctx, native, "fetch", fetch);
  addNativeFunction(ctx, native, "fetchAbort", fetchAbort);
  addNativeFunction(ctx, native, "bitmap", bitmap);
  addNativeFunction(ctx, native, "takeFrame", takeFrame);
  addNativeFunction(ctx, native, "socket", socket);
}

}  // namespace tarvo::realm

/*
 * Receives messages and byte uploads from the host page and routes them to surfaces, realms or
 * pending requests. A message's kind selects the branch, and session plus ident form the key under
 * which page realms are found. Work that touches script is posted to the target realm with weak
 * references, so it lapses if the realm ends first. Uploaded results are matched by ident to an
 * entry in one of the host's pending tables, whose callback then runs on the realm that made the
 * request.
 */
#include "realm/host/page_messages.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "realm/host/realm_deliveries.h"
#include "realm/host/realm_messaging.h"
#include "realm/host/shared_memory.h"
#include "realm/host/tarvo_realm_host.h"
#include "realm/services/bitmap_pixels.h"
#include "realm/services/shared_blocks.h"
#include "tarvo/dispatch/queue.h"
#include "json/BoundedJSON.h"

namespace tarvo::realm {
namespace {

using PendingTable = LockedTable<double, std::shared_ptr<PendingPageRequest>>;

// A missing member, a member of another type and a value that is not an object all read as an
// empty string, so callers need no checks of their own.
std::string stringMember(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Script ToInt32, for idents that name 32-bit surfaces, blocks and realms.
int32_t toInt32(double value) {
  if (!std::isfinite(value)) return 0;
  // The remainder keeps its sign, so negatives are moved up by 2^32 before the unsigned step:
  // 4294967295 and -1 both end as -1.
  const double wrapped = std::fmod(std::trunc(value), 4294967296.0);
  return int32_t(uint32_t(int64_t(wrapped < 0 ? wrapped + 4294967296.0 : wrapped)));
}

void deliver(const std::shared_ptr<Realm>& realm, const std::string& kind, double ident, const std::string& json) {
  // Captures plain copies because the task runs later; script values are made inside it, where the
  // realm's context may be used. The context is checked again since it may have gone in the
  // meantime.
  performOnRealm(realm, [weak = std::weak_ptr<Realm>(realm), kind, ident, json] {
    auto target = weak.lock();
    if (!target || !target->context) return;
    JSContextRef ctx = target->context->get();
    callEntryPoint(*target, target->deliver,
                   {js::makeString(ctx, kind), js::makeNumber(ctx, ident), js::makeString(ctx, json)});
  });
}

// Null covers both an unknown key and a realm that has ended. The strong reference is taken under
// the table's lock and stays valid after it is released.
std::shared_ptr<Realm> ownerOf(LockedTable<std::string, std::weak_ptr<Realm>>& table, const std::string& key) {
  std::lock_guard lock(table.lock);
  auto found = table.entries.find(key);
  return found == table.entries.end() ? nullptr : found->second.lock();
}

void startPageRealm(TarvoRealmHost& host, const std::string& key, double ident, const std::string& session,
                    const std::string& json) {
  auto request = tarvo::parseJSON(json);
  // Set before the realm starts, because installNativeObject copies the host's user agent into
  // `__native` and does not update it.
  host.setUserAgent(stringMember(request, "userAgent"));
  // A second start under the same key replaces the running realm. The old one leaves the table and
  // the root slot before it is stopped, so neither still refers to it while it shuts down.
  if (auto running = host.pageRealms.find(key); running != host.pageRealms.end()) {
    auto previous = std::move(running->second);
    host.pageRealms.erase(running);
    if (previous == host.root()) host.setRoot(nullptr);
    host.stopRealm(previous);
  }
  auto realm = host.startRealm(stringMember(request, "url"), stringMember(request, "name"), nullptr, session,
                               stringMember(request, "origin"), toInt32(ident));
  host.pageRealms[key] = realm;
  // Only a compositor realm becomes the root and decides the page session; starting another kind
  // leaves both as they were.
  if (realm->compositor) {
    host.setRoot(realm);
    host.setPageSession(session);
  }
}

void terminatePageRealm(TarvoRealmHost& host, const std::string& key, const std::string& session) {
  auto found = host.pageRealms.find(key);
  if (found == host.pageRealms.end()) return;
  auto realm = std::move(found->second);
  host.pageRealms.erase(found);
  if (realm == host.root()) host.setRoot(nullptr);
  host.stopRealm(realm);
  // Shared blocks belong to a session, not to one realm. With two realms in a session, ending the
  // first returns here and ending the second drops the blocks.
  for (auto& [other, remaining] : host.pageRealms)
    if (remaining->pageSession == session) return;
  dropSessionBlocks(session);
}

// Takes the pending entry's realm and calls its callback there with `count` made arguments.
void finishPageRequest(const std::shared_ptr<TarvoRealmHost>& host, PendingTable TarvoRealmHost::*table, double id,
                       size_t count, ArgumentMaker maker) {
  // The entry is copied out and left in its table; completePageRequest later receives table, id
  // and entry together. The member pointer lets bitmaps and page fetches share this path.
  std::shared_ptr<PendingPageRequest> entry;
  {
    std::lock_guard lock((host.get()->*table).lock);
    auto found = (host.get()->*table).entries.find(id);
    if (found == (host.get()->*table).entries.end()) return;
    entry = found->second;
  }
  auto realm = entry->realm.lock();
  if (!realm) return;
  performOnRealm(realm, [weakHost = std::weak_ptr<TarvoRealmHost>(host), table, id, entry,
                         weak = std::weak_ptr<Realm>(realm), maker = std::move(maker), count] {
    auto owner = weakHost.lock();
    auto target = weak.lock();
    // The maker runs only from here, on the realm, because the values it creates belong to that
    // realm's context.
    if (owner && target) completePageRequest(owner.get()->*table, id, entry, target, maker, count);
  });
}

std::optional<std::string> queryText(const RouteQuery& query, const char* name) {
  auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

std::optional<int64_t> queryInteger(const RouteQuery& query, const char* name) {
  auto value = queryText(query, name);
  if (!value || value->empty()) return std::nullopt;
  // strtoll sets errno on overflow but never clears it, so a stale value would look like a
  // failure. Out-of-range numbers and text without digits give none, while "12px" gives 12 because
  // parsing stops at the first other character.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(value->c_str(), &end, 10);
  if (errno != 0 || end == value->c_str()) return std::nullopt;
  return parsed;
}

std::shared_ptr<std::vector<uint8_t>> carried(std::vector<uint8_t> bytes) {
  // Shared ownership lets closures be copied without duplicating the bytes, which may be a whole
  // image.
  return std::make_shared<std::vector<uint8_t>>(std::move(bytes));
}

void bitmapResult(TarvoRealmHost& host, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data) {
  bool pending = false;
  {
    std::lock_guard lock(host.bitmaps.lock);
    pending = host.bitmaps.entries.contains(double(ident));
  }
  std::optional<std::string> error = queryText(query, "error");
  const int64_t width = queryInteger(query, "width").value_or(0), height = queryInteger(query, "height").value_or(0);
  if (!error) {
    const bool positive = width > 0 && height > 0;
    // Dividing the limit avoids overflow in width * height * 4, and `positive` is tested first so
    // the division never sees a zero height. A 3 by 2 picture must bring exactly 24 bytes; a
    // missing size counts as 0 and is rejected.
    const bool fits = positive && uint64_t(width) <= std::numeric_limits<uint64_t>::max() / 4 / uint64_t(height);
    if (!fits || uint64_t(data.size()) != uint64_t(width) * uint64_t(height) * 4)
      error = "imagebitmap returned invalid pixels";
  }
  if (!pending) return;
  auto pixels = carried(std::move(data));
  // Premultiplying a large picture would hold up the calling thread, so it moves to a background
  // queue. It finishes before the request is handed to the realm, which therefore sees only final
  // pixels.
  dispatch::globalQueue().async(
      [weak = std::weak_ptr<TarvoRealmHost>(host.shared_from_this()), ident, width, height, error, pixels] {
        auto owner = weak.lock();
        if (!owner) return;
        if (!error) premultiplyPixels(*pixels);
        finishPageRequest(owner, &TarvoRealmHost::bitmaps, double(ident), 4,
                          [width, height, error, pixels](JSContextRef ctx, size_t index) -> JSValueRef {
                            switch (index) {
                              // The callback receives width, height, pixels and error; exactly one
                              // of the last two is null.
                              case 0: return js::makeNumber(ctx, double(width));
                              case 1: return js::makeNumber(ctx, double(height));
                              case 2: return error ? JSValueMakeNull(ctx) : JSValueRef(makeByteResult(ctx, *pixels));
                              default: return error ? js::makeString(ctx, *error) : JSValueMakeNull(ctx);
                            }
                          });
      });
}

void fetchResult(TarvoRealmHost& host, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data) {
  const double status = double(queryInteger(query, "status").value_or(0));
  const std::string text = queryText(query, "text").value_or("");
  // The fallback is an empty JSON object, so the headers argument is still an object's text when
  // the page sent none.
  const std::string headers = queryText(query, "headers").value_or("{}");
  const std::optional<std::string> error = queryText(query, "error");
  auto body = carried(std::move(data));
  finishPageRequest(host.shared_from_this(), &TarvoRealmHost::pageFetches, double(ident), 5,
                    [status, text, headers, error, body](JSContextRef ctx, size_t index) -> JSValueRef {
                      switch (index) {
                        case 0: return js::makeNumber(ctx, status);
                        case 1: return js::makeString(ctx, text);
                        case 2: return js::makeString(ctx, headers);
                        case 3: return error ? JSValueMakeNull(ctx) : JSValueRef(makeByteResult(ctx, *body));
                        default: return error ? js::makeString(ctx, *error) : JSValueMakeNull(ctx);
                      }
                    });
}

}  // namespace

void handlePageMessage(TarvoRealmHost& host, const std::string& kind, double ident, const std::string& session,
                       const std::string& json) {
  if (host.closed()) return;
  // Port and page realm tables use this combined key, so equal idents from two sessions stay
  // apart.
  const std::string key = sessionKey(session, ident);
  auto surfaces = host.surfaces();
  if (kind == "l") {
    if (surfaces) surfaces->layout(json);
  } else if (kind == "i") {
    if (surfaces) surfaces->picture(toInt32(ident), json);
  } else if (kind == "d") {
    if (surfaces) surfaces->drop(toInt32(ident));
  } else if (kind == "s") {
    startPageRealm(host, key, ident, session, json);
  } else if (kind == "t") {
    terminatePageRealm(host, key, session);
  } else if (kind == "m") {
    applyPageWrites(session, toInt32(ident), json);
  } else if (kind == "x") {
    std::shared_ptr<Realm> realm;
    {
      // Held until the entry has been examined and perhaps erased, since `found` is valid only
      // while the table cannot change. This table is keyed by ident alone, hence the explicit
      // session check.
      std::lock_guard lock(host.socketRealms.lock);
      auto found = host.socketRealms.entries.find(ident);
      if (found == host.socketRealms.entries.end()) return;
      realm = found->second.lock();
      if (!realm || realm->pageSession != session) return;
      auto event = tarvo::parseJSON(json);
      // Erasing on close ends later lookups, but `realm` is already a strong reference, so the
      // close event itself is still delivered below.
      if (stringMember(event, "type") == "close") host.socketRealms.entries.erase(found);
    }
    deliver(realm, kind, ident, json);
  } else if (kind == "p" || kind == "w") {
    // A plain text search spares ordinary messages the extra work. Blocks are adopted before
    // delivery so that they are known by the time script receives the message.
    if (json.find(R"("$":"sab")") != std::string::npos) adoptSharedBlocks(session, json);
    std::shared_ptr<Realm> realm;
    if (kind == "p") {
      realm = ownerOf(host.portRealms, key);
    } else if (auto found = host.pageRealms.find(key); found != host.pageRealms.end()) {
      realm = found->second;
    }
    if (!realm) return;
    // True means that the message was consumed by the port, so it must not be delivered a second
    // time.
    if (kind == "p" && fillSyncPort(*realm, ident, json)) return;
    // Precedes delivery so that ports named in the message are claimed before script can see them.
    claimPorts(host, realm, json);
    deliver(realm, kind, ident, json);
  } else if (auto found = host.pageRealms.find(key); found != host.pageRealms.end()) {
    deliver(found->second, kind, ident, json);
  }
}

void handlePageRoute(TarvoRealmHost& host, const std::string& route, int64_t ident, const RouteQuery& query,
                     std::vector<uint8_t> data, RouteReply reply) {
  if (route == "frame") {
    {
      std::lock_guard lock(host.frames.lock);
      // A newer frame for the same ident overwrites the one still waiting; frames are not queued.
      host.frames.entries[double(ident)] = std::move(data);
    }
    return reply(204, {}, {});
  }
  if (route == "bitmap") {
    std::optional<std::vector<uint8_t>> source;
    {
      std::lock_guard lock(host.bitmaps.lock);
      // Copies the bytes so the reply runs without the lock, and leaves the entry in place because
      // the later "bitmap-result" still has to find it.
      if (auto found = host.bitmaps.entries.find(double(ident)); found != host.bitmaps.entries.end())
        source = found->second->bytes;
    }
    if (!source) return reply(404, {}, {});
    return reply(200, {}, std::move(*source));
  }
  if (route == "bitmap-result") {
    bitmapResult(host, ident, query, std::move(data));
    // Answers 204 even for an unknown ident or a failed picture; errors reach the requesting realm
    // through its callback, not through this reply.
    return reply(204, {}, {});
  }
  if (route == "result") {
    fetchResult(host, ident, query, std::move(data));
    return reply(204, {}, {});
  }
  reply(404, {}, {});
}

// Fills only the hooks left empty, so anything the embedder supplied wins. The argument is a copy,
// and the caller must use the returned value.
RealmExtensions withRealmServices(RealmExtensions extensions) {
  if (!extensions.messaging) extensions.messaging = installMessaging;
  if (!extensions.pageServices) extensions.pageServices = installPageServices;
  if (!extensions.syncSharedBlocks) extensions.syncSharedBlocks = syncSharedBlocks;
  if (!extensions.pageMessage) extensions.pageMessage = handlePageMessage;
  if (!extensions.pageRoute) extensions.pageRoute = handlePageRoute;
  return extensions;
}

}  // namespace tarvo::realm

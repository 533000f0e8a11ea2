// The realm host of one page in the realm process: starts realms on threads of their
// own, builds their `__native` objects, drives their tasks, timers and display-link
// frames, and tears them down in order.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "realm/host/realm.h"
#include "realm/host/realm_extensions.h"
#include "realm/protocols/realm_process_host.h"

namespace tarvo::realm {

// A broadcast-channel subscription of a realm.
struct TarvoBroadcast {
  std::weak_ptr<Realm> realm;
  double ident = 0;
  std::string name;
};

// A page request waiting for its answer: the asking realm and its script callback.
struct PendingPageRequest {
  std::weak_ptr<Realm> realm;
  js::ProtectedValue callback;
  std::vector<uint8_t> bytes;
};

// Entries guarded by the table's own mutex.
template <typename Key, typename Value>
struct LockedTable {
  std::mutex lock;
  std::map<Key, Value> entries;
};

class TarvoRealmHost : public std::enable_shared_from_this<TarvoRealmHost> {
 public:
  static std::shared_ptr<TarvoRealmHost> create(std::shared_ptr<TarvoRealmPage> page,
                                                std::shared_ptr<TarvoRealmStage> stage, std::string scripts,
                                                RealmExtensions extensions = {});
  ~TarvoRealmHost();
  TarvoRealmHost(const TarvoRealmHost&) = delete;
  TarvoRealmHost& operator=(const TarvoRealmHost&) = delete;

  // The realms protocol; main thread.
  void message(const std::string& kind, double ident, const std::string& session, const std::string& json);
  void route(const std::string& route, int64_t ident, const RouteQuery& query, std::vector<uint8_t> data,
             RouteReply reply);
  void layout(const std::string& json);
  void settle(double x, double y);
  void captureSurfaces(CaptureCompletion completion);
  void close();
  void relink();

  // Main thread for page realms, the spawning realm's thread for workers.
  std::shared_ptr<Realm> startRealm(const std::string& url, const std::string& name,
                                    const std::shared_ptr<Realm>& parent, const std::string& session,
                                    const std::string& origin, int32_t ident);
  // Any thread; nothing for none or a realm already closed.
  void stopRealm(const std::shared_ptr<Realm>& realm);

  // Realm-thread steps.
  void afterTask(const std::shared_ptr<Realm>& realm);
  void tick(const DisplayLinkTick& tick, const std::shared_ptr<Realm>& realm);
  void evalScript(const std::string& file, JSContextRef ctx);

  // Sends `call` with `args` to the page proxy for `session`; any thread.
  void tellPage(const std::string& session, const std::string& call, const nlohmann::json& args);
  // On a realm's thread, before a tell it may make without end: waits while the page is behind
  // (TarvoRealmPage::waitForRoom); false when `abandoned` said to give up first.
  bool waitForPageRoom(const std::function<bool()>& abandoned);
  void tellHostPage(const std::string& call, const nlohmann::json& args);

  bool closed() const { return closed_.load(); }
  double originMedia() const { return originMedia_; }
  const std::string& scriptDir() const { return scriptDir_; }
  const RealmExtensions& extensions() const { return extensions_; }
  std::string userAgent() const;
  void setUserAgent(std::string agent);
  std::string pageSession() const;
  void setPageSession(std::string session);
  std::shared_ptr<Realm> root() const { return root_; }
  void setRoot(std::shared_ptr<Realm> realm) { root_ = std::move(realm); }
  std::shared_ptr<SurfaceTree> surfaces() const { return surfaces_; }

  // Realms started by the page, keyed "session/ident"; main thread.
  std::map<std::string, std::shared_ptr<Realm>> pageRealms;
  LockedTable<std::string, std::weak_ptr<Realm>> portRealms;
  LockedTable<double, std::weak_ptr<Realm>> socketRealms;
  int64_t nextSocket = 0;
  LockedTable<int, std::vector<TarvoBroadcast>> broadcasts;  // one list under key 0
  LockedTable<double, std::shared_ptr<PendingPageRequest>> pageFetches;
  int64_t nextFetch = 0;
  LockedTable<double, std::shared_ptr<PendingPageRequest>> bitmaps;
  LockedTable<double, std::vector<uint8_t>> frames;
  int64_t nextBitmap = 0;

 private:
  TarvoRealmHost(std::shared_ptr<TarvoRealmPage> page, std::shared_ptr<TarvoRealmStage> stage, std::string scripts,
                 RealmExtensions extensions);
  void boot(const std::shared_ptr<Realm>& realm, const std::string& url);
  void bootScripts(const std::shared_ptr<Realm>& realm, const std::string& url);
  void linkRealm(const std::shared_ptr<Realm>& realm);
  void teardown(const std::shared_ptr<Realm>& realm);
  static void finishWithoutHost(const std::shared_ptr<Realm>& realm);
  static void finishTeardown(const std::shared_ptr<Realm>& realm, TarvoRealmHost* host);

  std::atomic<bool> closed_{false};
  std::weak_ptr<TarvoRealmPage> page_;
  std::shared_ptr<TarvoRealmStage> stage_;
  std::mutex linkedLock;
  std::vector<std::weak_ptr<Realm>> linked_;
  std::string scriptDir_;
  std::shared_ptr<Realm> root_;
  mutable std::mutex textLock_;  // pageSession and userAgent are read from realm threads
  std::string pageSession_;
  std::string userAgent_;
  std::shared_ptr<SurfaceTree> surfaces_;
  double originMedia_ = 0;
  RealmExtensions extensions_;
};

// "session/number", the number as a plain integer.
std::string sessionKey(const std::string& session, double number);

// The handle the realm process holds: forwards to the host and closes it when dropped.
std::unique_ptr<RealmProcessHost> makeRealmProcessHost(std::shared_ptr<TarvoRealmHost> host);

// What this program links in for realms: the ahead-of-time WebAssembly module host.
RealmExtensions defaultRealmExtensions();

// Makes the realm process create a `TarvoRealmHost` on "hello".
void installRealmHostFactory(RealmExtensions extensions = {});

}  // namespace tarvo::realm

/*
 * Keeps one live network session for each store identifier and ties the bookkeeping to that
 * session's lifetime. forIdentifier() shares a session found in the map or builds a new one, which
 * is tagged with its identifier and watched by a weak reference that clears the map entry. The
 * ephemeral flag and the identifier sit on the session itself, so they can be read back from a
 * bare session pointer. For a store that has been open, whenReleased() gives the moment after
 * which its folder can go to remove().
 */
#include "web/WebsiteDataStore.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace tarvo::web {
namespace {

constexpr const char* ephemeralKey = "tarvoEphemeralStore";
constexpr const char* identifierKey = "tarvo-store-identifier";

// Owned by the GTask as its data. The worker thread writes `error` before the task returns, and
// the main context reads it only afterwards, so no lock is needed.
struct Removal {
  std::filesystem::path directory;
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> error;
};

// This overload of remove_all reports through the error code instead of throwing, and a missing
// folder is no error to it. The task returns TRUE either way; a failure travels in Removal::error.
void removeInThread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* removal = static_cast<Removal*>(data);
  std::error_code error;
  std::filesystem::remove_all(removal->directory, error);
  if (error) removal->error = error.message();
  g_task_return_boolean(task, TRUE);
}

void removed(GObject*, GAsyncResult* result, gpointer) {
  auto* removal = static_cast<Removal*>(g_task_get_task_data(G_TASK(result)));
  removal->done(std::move(removal->error));
}

}  // namespace

WebsiteDataStore::WebsiteDataStore(app::GObjectPtr<WebKitNetworkSession> session, std::string identifier,
                                   std::filesystem::path directory)
    : session_(std::move(session)), identifier_(std::move(identifier)), directory_(std::move(directory)) {}

namespace {

// The live session of each store: windows of one store share it, as one folder of website data
// must have one session. Entries leave when their session is finalised.
std::map<std::string, WebKitNetworkSession*>& liveSessions() {
  // The map holds bare pointers without references, so an entry does not keep its session alive.
  // It has no lock either, so its users must stay on one thread.
  static std::map<std::string, WebKitNetworkSession*> sessions;
  return sessions;
}

// Runs while the session is being torn down, so its pointer is only compared, never used. The
// comparison keeps the entry if the identifier already belongs to another session.
void sessionFinalized(gpointer identifier, GObject* session) {
  auto& sessions = liveSessions();
  auto found = sessions.find(static_cast<const char*>(identifier));
  if (found != sessions.end() && found->second == reinterpret_cast<WebKitNetworkSession*>(session))
    sessions.erase(found);
  g_free(identifier);
}

app::GObjectPtr<WebKitNetworkSession> newSession(const std::string& identifier,
                                                 const std::filesystem::path& directory) {
  const std::string data = directory / "data";
  const std::string cache = directory / "cache";
  // Made before WebKit opens the store, so that the mode is set here; missing parent folders get
  // the same one.
  g_mkdir_with_parents(data.c_str(), 0700);
  auto session = app::GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  // Cookies stay in the store's folder too (they are kept in memory otherwise).
  const std::string cookies = directory / "data" / "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_set_data_full(G_OBJECT(session.get()), identifierKey, g_strdup(identifier.c_str()), g_free);
  // This second copy of the identifier belongs to sessionFinalized(), which frees it. The copy
  // attached above is freed with the object's data, so the two cannot share one string.
  g_object_weak_ref(G_OBJECT(session.get()), sessionFinalized, g_strdup(identifier.c_str()));
  liveSessions()[identifier] = session.get();
  return session;
}

}  // namespace

WebsiteDataStore WebsiteDataStore::forIdentifier(const std::string& identifier, const std::filesystem::path& root) {
  const std::filesystem::path directory = root / identifier;
  if (auto live = liveSessions().find(identifier); live != liveSessions().end()) {
    // The map owns no reference, so one is taken here for the returned store to adopt and later
    // release.
    g_object_ref(live->second);
    return WebsiteDataStore(app::GObjectPtr<WebKitNetworkSession>::adopt(live->second), identifier, directory);
  }
  return WebsiteDataStore(newSession(identifier, directory), identifier, directory);
}

void WebsiteDataStore::markEphemeral() {
  g_object_set_data(G_OBJECT(session_.get()), ephemeralKey, GINT_TO_POINTER(TRUE));
}

bool WebsiteDataStore::isMarkedEphemeral(WebKitNetworkSession* session) {
  return session && g_object_get_data(G_OBJECT(session), ephemeralKey) != nullptr;
}

std::optional<std::string> WebsiteDataStore::identifierOf(WebKitNetworkSession* session) {
  const char* identifier =
      session ? static_cast<const char*>(g_object_get_data(G_OBJECT(session), identifierKey)) : nullptr;
  if (!identifier) return std::nullopt;
  return std::string(identifier);
}

// The callback passes from the weak reference to the idle source, whose destroy function deletes
// it after the single run. Each call adds a weak reference of its own, so several callbacks can
// wait for one session. This object holds a reference too, so it must also go before they run.
void WebsiteDataStore::whenReleased(std::function<void()> released) {
  auto owned = std::make_unique<std::function<void()>>(std::move(released));
  g_object_weak_ref(
      G_OBJECT(session_.get()),
      [](gpointer data, GObject*) {
        // Finalisation may run inside a web view's teardown; finish on a clean main-loop turn.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer then) -> gboolean {
              (*static_cast<std::function<void()>*>(then))();
              return G_SOURCE_REMOVE;
            },
            data,
            [](gpointer then) { std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(then)); });
      },
      owned.release());
}

void WebsiteDataStore::remove(const std::string& identifier, const std::filesystem::path& root,
                              std::function<void(std::optional<std::string>)> done) {
  auto removal = std::make_unique<Removal>(Removal{root / identifier, std::move(done), std::nullopt});
  GTask* task = g_task_new(nullptr, nullptr, removed, nullptr);
  g_task_set_task_data(task, removal.release(),
                       [](gpointer data) { std::unique_ptr<Removal>(static_cast<Removal*>(data)); });
  g_task_run_in_thread(task, removeInThread);
  // Drops only this function's reference; the running task keeps itself alive until removed() has
  // been called, and then frees the Removal.
  g_object_unref(task);
}

}  // namespace tarvo::web

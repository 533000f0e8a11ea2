#pragma once

#include "app/GObjectPtr.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarvo::web {

// A website data store: a network session over its own data folder, named by an identifier
// (a UUID). A store made for a window whose data is not kept carries the ephemeral flag, which
// other parts read from the session of a web view.
class WebsiteDataStore {
 public:
  // The store `identifier` with its data (and caches) under root/identifier; the folder is made
  // (mode 0700) on first use.
  static WebsiteDataStore forIdentifier(const std::string& identifier, const std::filesystem::path& root);

  WebKitNetworkSession* get() const noexcept { return session_.get(); }
  const std::string& identifier() const noexcept { return identifier_; }
  const std::filesystem::path& directory() const noexcept { return directory_; }

  // Attaches the flag "tarvoEphemeralStore" = true to the session.
  void markEphemeral();
  static bool isMarkedEphemeral(WebKitNetworkSession* session);
  // The identifier of the store a session belongs to, when it is one of ours.
  static std::optional<std::string> identifierOf(WebKitNetworkSession* session);

  // Runs `released` on the main context once every web view and owner let go of the session, so
  // web content no longer uses the store.
  void whenReleased(std::function<void()> released);

  // Removes the store's folder off the main thread; `done` gets the error text (none on success)
  // on the main context. A store that has no folder is removed already.
  static void remove(const std::string& identifier, const std::filesystem::path& root,
                     std::function<void(std::optional<std::string> error)> done);

 private:
  WebsiteDataStore(app::GObjectPtr<WebKitNetworkSession> session, std::string identifier,
                   std::filesystem::path directory);
  app::GObjectPtr<WebKitNetworkSession> session_;
  std::string identifier_;
  std::filesystem::path directory_;
};

}  // namespace tarvo::web

#pragma once
// The program's side of self-updating: decides from the install tree's information file whether
// updates are configured, starts the updater with itself as delegate, tells the runtime pages when
// an update is available or downloaded, and installs a downloaded update when a page asks.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// Keys of the information file ("info.json" in the resources).
inline constexpr const char* updateFeedKey = "TarvoUpdateFeedURL";
inline constexpr const char* updateChannelKey = "TarvoUpdateChannel";
inline constexpr const char* updatePublicKeyKey = "TarvoUpdatePublicKey";
inline constexpr const char* checkForUpdatesFlag = "--check-for-updates";

// What the updater reports back.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  virtual void updaterDidFindValidUpdate() = 0;
  // The updater hands over the moment of installation; answer true to take it.
  virtual bool updaterWillInstallUpdateOnQuit(std::function<void()> installNow) = 0;
  virtual void updaterDidAbort(const std::string& error) = 0;
};

// An update framework: a start step, a user-initiated and a background check.
class Updater {
 public:
  virtual ~Updater() = default;
  // The error text when the framework rejects its configuration.
  virtual std::optional<std::string> start() = 0;
  virtual void checkForUpdates() = 0;
  virtual void checkForUpdatesInBackground() = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
};

struct UpdaterConfiguration {
  std::string feedURL;
  std::string channel;
  std::string publicKey;
};

using UpdaterFactory = std::function<std::unique_ptr<Updater>(const UpdaterConfiguration&, UpdaterDelegate&)>;

// The configuration that may start an updater, or none: an https feed address, the channel
// "production" or "staging", and a public signing key on either channel (an update that cannot
// be verified is never installed).
std::optional<UpdaterConfiguration> updaterConfiguration(const nlohmann::json& information);

// The updater of this build: no update framework exists here, so it starts, checks nothing and
// never downloads; a check says so once on stderr.
std::unique_ptr<Updater> makeOfflineUpdater(const UpdaterConfiguration&, UpdaterDelegate&);

class DesktopUpdates final : public UpdaterDelegate {
 public:
  // Sends a page event to every page.
  using Broadcast = std::function<void(const std::string& name, const nlohmann::json& value)>;

  // The process's one instance.
  static DesktopUpdates& shared();

  DesktopUpdates(Broadcast broadcast, UpdaterFactory factory);

  // At the end of launching: starts the updater when the information configures one, then
  // runs a visible check when the arguments ask for one, else a background check when the
  // updater checks automatically.
  void start(const nlohmann::json& information, const std::vector<std::string>& arguments);
  // Installs the downloaded update; nothing when none waits.
  void installPendingUpdate();

  bool started() const { return controller_ != nullptr; }
  bool updatePending() const { return static_cast<bool>(install_); }

  void updaterDidFindValidUpdate() override;
  bool updaterWillInstallUpdateOnQuit(std::function<void()> installNow) override;
  void updaterDidAbort(const std::string& error) override;

 private:
  Broadcast broadcast_;
  UpdaterFactory factory_;
  std::unique_ptr<Updater> controller_;
  std::function<void()> install_;
};

}  // namespace tarvo

/*
 * Checks the update settings, starts at most one updater from them and passes its news on as
 * broadcasts. The updater comes from a factory and reports back through the delegate methods,
 * which keep the install callback of a downloaded update until it is asked for or the updater
 * aborts. The shared instance uses an updater that checks nothing and only prints a notice.
 */
#include "tarvo/desktop/app/desktop_updates.h"

#include "tarvo/product/bridge/desktop_bridge.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace tarvo {
namespace {

// A missing key and a value of another type both read as empty text, which updaterConfiguration()
// refuses for all three settings.
std::string textValue(const nlohmann::json& information, const char* key) {
  auto found = information.find(key);
  return found != information.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// An absolute https URL that names a host: "https://" alone or "https:feed" leads nowhere.
bool httpsURL(const std::string& text) {
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // The host string belongs to the parsed URI, so the result is worked out before the URI is
  // released.
  const char* host = g_uri_get_host(uri);
  bool https = g_strcmp0(g_uri_get_scheme(uri), "https") == 0 && host && *host;
  g_uri_unref(uri);
  return https;
}

// A key made only of white space is no key.
bool blank(const std::string& text) {
  // Also true for empty text, so a missing key is refused by the same test.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return g_ascii_isspace(c); });
}

class OfflineUpdater final : public Updater {
 public:
  std::optional<std::string> start() override { return std::nullopt; }
  void checkForUpdates() override { say(); }
  void checkForUpdatesInBackground() override { say(); }
  // Makes a normal start run the background check, which is what prints the notice, once per
  // updater.
  bool automaticallyChecksForUpdates() const override { return true; }

 private:
  void say() {
    if (said_) return;
    said_ = true;
    std::fputs("[desktop] no update framework in this build: nothing is checked or downloaded\n", stderr);
  }
  bool said_ = false;
};

}  // namespace

// All or nothing: one bad setting means no configuration and therefore no updater. The channel
// must match exactly, so "Staging" is refused.
std::optional<UpdaterConfiguration> updaterConfiguration(const nlohmann::json& information) {
  if (!information.is_object()) return std::nullopt;
  UpdaterConfiguration configuration{textValue(information, updateFeedKey), textValue(information, updateChannelKey),
                                     textValue(information, updatePublicKeyKey)};
  if (configuration.feedURL.empty()) return std::nullopt;
  if (configuration.channel != "production" && configuration.channel != "staging") return std::nullopt;
  if (!httpsURL(configuration.feedURL)) return std::nullopt;
  if (blank(configuration.publicKey)) return std::nullopt;
  return configuration;
}

std::unique_ptr<Updater> makeOfflineUpdater(const UpdaterConfiguration&, UpdaterDelegate&) {
  return std::make_unique<OfflineUpdater>();
}

DesktopUpdates& DesktopUpdates::shared() {
  static DesktopUpdates updates(
      [](const std::string& name, const nlohmann::json& value) { DesktopBridge::broadcast(name, value); },
      makeOfflineUpdater);
  return updates;
}

DesktopUpdates::DesktopUpdates(Broadcast broadcast, UpdaterFactory factory)
    : broadcast_(std::move(broadcast)), factory_(std::move(factory)) {}

void DesktopUpdates::start(const nlohmann::json& information, const std::vector<std::string>& arguments) {
  // Set only once an updater has been accepted, so a call after a refused configuration tries
  // again, while one after a success does nothing.
  if (controller_) return;
  auto configuration = updaterConfiguration(information);
  if (!configuration) return;
  auto updater = factory_(*configuration, *this);
  if (!updater) return;
  if (auto rejected = updater->start()) {
    std::fprintf(stderr, "[desktop] updater configuration rejected: %s\n", rejected->c_str());
    return;
  }
  controller_ = std::move(updater);
  // The flag asks for a foreground check even if automatic checks are off; it replaces the
  // background check, so the two never both run.
  if (std::find(arguments.begin(), arguments.end(), checkForUpdatesFlag) != arguments.end())
    controller_->checkForUpdates();
  else if (controller_->automaticallyChecksForUpdates()) controller_->checkForUpdatesInBackground();
}

void DesktopUpdates::installPendingUpdate() {
  if (install_) install_();
}

void DesktopUpdates::updaterDidFindValidUpdate() { broadcast_("update-available", nullptr); }

bool DesktopUpdates::updaterWillInstallUpdateOnQuit(std::function<void()> installNow) {
  // Stored before the broadcast, so a listener that asks for the install at once finds the
  // callback in place.
  install_ = std::move(installNow);
  broadcast_("update-downloaded", nullptr);
  return true;
}

void DesktopUpdates::updaterDidAbort(const std::string&) { install_ = nullptr; }

}  // namespace tarvo

#pragma once
// What the menu-bar tray shows, without any window system: the dev-server apps from the daemon's
// scans (newest first, at most four), their icons' load state, the labels, the projects an
// attached tool registered, and the menu built from all of it.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::tray {

inline constexpr std::size_t maximumApps = 4;
inline constexpr std::size_t maximumLabelLength = 18;
inline constexpr double iconRetrySeconds = 60;
inline constexpr std::size_t maximumIconBytes = 2 * 1024 * 1024;
inline constexpr const char* scanRoute = "/__server-scan?fresh";
inline constexpr const char* attachedProjectsFile = "electron/userData/attached-projects.json";

// One menu entry; the menu is rebuilt as a whole.
struct TrayMenuItem {
  enum class Action { none, openWindow, chooseDevice, launch, toggleLogin, quit };

  bool separator = false;
  std::string title;
  Action action = Action::none;
  std::string represented;  // the model identifier or bundle URL the action works on
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  std::optional<std::string> tooltip;
  std::optional<std::string> iconURL;  // an icon that has loaded
  std::string keyEquivalent;           // with the primary modifier
  std::vector<TrayMenuItem> submenu;

  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayMenuInputs {
  std::string selectedModel;
  nlohmann::json deviceChoices = nlohmann::json::array();
  nlohmann::json attachedProjects = nlohmann::json::array();
  bool startAtLogin = false;
};

// "…" after the first n − 1 characters (1 when n is below 3), trimmed, when the text is longer
// than n characters; the text itself otherwise. Characters are Unicode characters.
std::string truncateLabel(const std::string& text, std::size_t n);
// The framework key's label; "Unknown" for any other.
std::string frameworkLabel(const nlohmann::json& framework);
// The URL's port as decimal text, or none.
std::optional<std::string> portOfBundleURL(const std::string& url);
// The attached-projects list of the file's JSON; empty for anything else.
nlohmann::json attachedProjectsOf(const nlohmann::json& file);

class TrayModel {
 public:
  const nlohmann::json& apps() const { return apps_; }
  bool scanFailed() const { return scanFailed_; }

  // Merges a scan's list (none: the scan failed). Answers whether the menu must be rebuilt;
  // `iconsToLoad` then names the icon of every app listed.
  bool scanFinished(const std::optional<nlohmann::json>& list);
  std::vector<std::string> iconsToLoad() const;

  // Marks an icon load as started, with a token that identifies it; false when the icon is
  // loaded, in flight, or failed less than a minute ago.
  bool beginIconLoad(const std::string& url, std::uint64_t token, double nowSeconds);
  // A load ended with the image's bytes, or none when it failed. Only the newest load of the
  // icon counts; answers whether the menu must be rebuilt.
  bool iconLoadEnded(const std::string& url, std::uint64_t token, std::optional<std::string> image, double nowSeconds);
  const std::string* loadedIcon(const std::string& url) const;
  bool iconFailed(const std::string& url) const { return iconFailures_.contains(url); }
  bool iconKnown(const std::string& url) const { return icons_.contains(url); }

  std::string appLabel(const nlohmann::json& entry) const;
  std::vector<TrayMenuItem> menu(const TrayMenuInputs& inputs) const;

 private:
  struct Icon {
    std::uint64_t token = 0;
    std::optional<std::string> image;  // set once loaded
  };
  std::string appName(const nlohmann::json& entry) const;
  TrayMenuItem appItem(const nlohmann::json& entry, std::string label, std::optional<std::string> tooltip) const;

  nlohmann::json apps_ = nlohmann::json::array();
  bool scanFailed_ = false;
  std::set<std::string> lastScan_;  // every app of the last successful scan, shown or not
  std::map<std::string, Icon> icons_;
  std::map<std::string, double> iconFailures_;
};

}  // namespace tarvo::tray

#pragma once
// The menu-bar tray: a status item whose menu opens a simulator, switches the device, lists the
// dev-server apps the daemon found (with their icons) and the projects an attached tool
// registered, launches those apps, turns start-at-login on and off, and quits. Everything that
// touches windows goes through the delegate's callbacks.

#include "tarvo/desktop/app/desktop_application.h"
#include "tarvo/desktop/tray/status_notifier.h"
#include "tarvo/desktop/tray/tray_model.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::tray {

class DesktopTrayItem final : public DesktopTray, public std::enable_shared_from_this<DesktopTrayItem> {
 public:
  struct Services {
    // The runtime server's URL, none while the daemon is not ready.
    std::function<std::optional<std::string>()> readyURL;
    // Makes the daemon ready and calls back (on the main queue) when it answered.
    std::function<void(std::function<void()> ready)> startRuntime;
    std::function<void()> quit;
    // The program the autostart entry starts.
    std::filesystem::path executable;
  };

  // Through the process's daemon supervisor and application.
  static std::shared_ptr<DesktopTrayItem> create(std::function<void()> quit);
  static std::shared_ptr<DesktopTrayItem> create(Services services);
  ~DesktopTrayItem() override;

  void setCallbacks(DesktopTrayCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
  void start() override;
  // Shown while a tray host on the session bus has taken the item.
  bool shown() const override { return item_ && item_->registered(); }

  // The menu as built by the last refresh.
  const std::vector<TrayMenuItem>& menu() const { return menu_; }
  const TrayModel& model() const { return model_; }
  StatusNotifierItem* statusItem() const { return item_.get(); }

  void scan();
  void scanFinished(const std::optional<nlohmann::json>& list);
  void refresh();
  void choose(const TrayMenuItem& item);

 private:
  explicit DesktopTrayItem(Services services);
  void loadIcon(const std::string& url);
  std::string selectedModel() const;

  struct Http;
  Services services_;
  DesktopTrayCallbacks callbacks_;
  TrayModel model_;
  std::vector<TrayMenuItem> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<Http> http_;
  std::uint64_t nextIconToken_ = 1;
};

}  // namespace tarvo::tray

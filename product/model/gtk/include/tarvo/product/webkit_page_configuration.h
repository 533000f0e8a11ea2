#pragma once
// The page configuration over WebKitGTK: the network session of the window's website data store,
// the user content manager of the page, and the page background.

#include "app/GObjectPtr.h"
#include "tarvo/product/page_configuration.h"
#include "web/WebsiteDataStore.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <optional>

namespace tarvo {

class WebKitPageConfiguration final : public PageConfiguration {
 public:
  // Stores live in folders under `storeRoot` (the home directory's website-data folder).
  WebKitPageConfiguration(WebKitUserContentManager* userContent, std::filesystem::path storeRoot);
  // A child window's configuration: the same store as its parent's.
  WebKitPageConfiguration(WebKitUserContentManager* userContent, const WebKitPageConfiguration& parent);
  ~WebKitPageConfiguration() override;

  std::optional<std::string> dataStoreIdentifier() const override;
  bool hasDataStore() const override;
  void useDataStore(const std::string& identifier, bool ephemeral) override;
  void whenDataStoreReleased(std::function<void()> released) override;
  void setDrawsBackground(bool draws) override;

  WebKitNetworkSession* networkSession() const;
  WebKitUserContentManager* userContent() const { return userContent_.get(); }
  // Makes the page web view: this configuration's session, content and background.
  WebKitWebView* createWebView(WebKitSettings* settings) const;

 private:
  app::GObjectPtr<WebKitUserContentManager> userContent_;
  std::filesystem::path storeRoot_;
  std::optional<web::WebsiteDataStore> store_;
  bool drawsBackground_ = true;
};

}  // namespace tarvo

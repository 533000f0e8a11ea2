// The compositor of one web view in the "node" compositor mode: the window's surfaces,
// shown over the page in the overlay, its Node profile and the page sessions whose
// Node-side data was cleared. Main thread only.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "tarvo/desktop/node_host_library.h"

namespace tarvo::realm {
class RealmOverlay;
class TarvoSurfaces;
class LayerCommitWriter;
}
namespace tarvo::layers {
class LayerHostWidget;
}

namespace tarvo::nodehost {

class NodeHost;

class NodeWindow final : public std::enable_shared_from_this<NodeWindow> {
 public:
  static std::shared_ptr<NodeWindow> create(NodeHost& host, WebKitWebView* web, GtkWidget* overlay,
                                            const std::string& nodeProfile);
  ~NodeWindow();
  NodeWindow(const NodeWindow&) = delete;
  NodeWindow& operator=(const NodeWindow&) = delete;

  WebKitWebView* web() const { return web_; }
  GtkWidget* overlay() const { return overlay_; }
  const std::shared_ptr<realm::TarvoSurfaces>& surfaces() const { return surfaces_; }
  const std::string& profile() const { return profile_; }
  bool ephemeral() const { return ephemeral_; }
  std::set<std::string>& clearedSessions() { return clearedSessions_; }

  // TarvoSurfaceHost
  void layout(const std::string& json);
  void close();
  // Reads the surfaces back on the process's "node surface reads" queue.
  void captureSurfaces(realm::CaptureCompletion completion);

  // A short notice over the page, as the window says what happened to its scripts.
  void showNotice(const std::string& text);
  // Loads the page again (its scripts start over with a new host script).
  void reloadPage();

 private:
  explicit NodeWindow(NodeHost& host);
  void showLayers();

  NodeHost& host_;
  WebKitWebView* web_ = nullptr;  // weak
  WebKitWebView* key_ = nullptr;  // the host's key for this window, never dereferenced
  std::unique_ptr<realm::LayerCommitWriter> commitWriter_;
  GtkWidget* overlay_ = nullptr;  // weak
  std::shared_ptr<realm::TarvoSurfaces> surfaces_;
  std::unique_ptr<layers::LayerHostWidget> layerHost_;
  std::string profile_;
  bool ephemeral_ = false;
  bool closed_ = false;
  std::set<std::string> clearedSessions_;
  std::shared_ptr<realm::RealmOverlay> notices_;  // made by the first notice
};

// What the window controller keeps: the window closes when the controller lets go.
class NodeWindowHandle final : public TarvoSurfaceHost {
 public:
  explicit NodeWindowHandle(std::shared_ptr<NodeWindow> window) : window_(std::move(window)) {}
  ~NodeWindowHandle() override { window_->close(); }
  void layout(const std::string& json) override { window_->layout(json); }
  void settle(double, double) override {}
  void close() override { window_->close(); }
  void captureSurfaces(realm::CaptureCompletion completion) override {
    window_->captureSurfaces(std::move(completion));
  }

 private:
  std::shared_ptr<NodeWindow> window_;
};

}  // namespace tarvo::nodehost

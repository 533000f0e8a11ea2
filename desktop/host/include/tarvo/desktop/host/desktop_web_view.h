#pragma once
// The page web view of simulator windows: a WebKitWebView that holds each surface layout the
// page publishes until the web content of that revision has been presented, then hands it to
// the window's compositor; and that holds the content in place while the window frame moves.
// Main thread only.

#include "app/GObjectPtr.h"
#include "tarvo/desktop/host/content_hold.h"
#include "tarvo/desktop/host/desktop_surface_commit.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarvo {

// What a new page web view is made with.
struct PageWebViewConfiguration {
  WebKitUserContentManager* userContent = nullptr;  // none: a manager of its own
  WebKitNetworkSession* session = nullptr;          // none: the default session
  WebKitSettings* settings = nullptr;               // none: the engine's defaults
};

class DesktopWebView final : public SurfaceCommitView {
 public:
  explicit DesktopWebView(const PageWebViewConfiguration& configuration);
  DesktopWebView(const DesktopWebView&) = delete;
  DesktopWebView& operator=(const DesktopWebView&) = delete;
  ~DesktopWebView() override;

  WebKitWebView* get() const noexcept { return view_.get(); }
  // The widget to place in a window: the web view inside the box that translates it during holds.
  GtkWidget* widget() const noexcept { return box_.get(); }

  // Accept the first click into an inactive window.
  bool firstMouse = false;
  // Set by the owner before the page can post commits.
  std::function<void(const std::string& layoutJSON)> surfaceLayout;
  std::function<void(double width, double height)> contentHeld;
  std::function<void(double dx, double dy)> contentReleased;

  void queueSurfaceLayout(const std::string& layoutJSON, const std::string& marker, std::uint64_t revision, double at,
                          Viewport viewport);
  // Drops every tracker, then ends a hold.
  void forgetSurfaceLayouts();
  // Keeps the content where it was on screen while the window goes from `from` to `to`.
  void holdContentFrom(const ScreenRect& from, const ScreenRect& to);
  void releaseContent();
  bool holdingContent() const { return hold_.holding(); }
  bool hasSurfaceCommits() const { return !surfaceCommits_.empty(); }

  // Select-all (Control-A): an element that captures the keyboard ("data-calvex-kbcapture") gets
  // the key as a Meta-A key press instead; otherwise the engine selects all.
  void selectAll();

  // {"commits": [...], "layerTree": ...}
  nlohmann::json surfaceCommitDiagnostics() const;

  // What the trackers use.
  void afterNextPresentation(std::function<void()> then) override;
  void readMarker(const std::string& marker, const std::vector<HolderQuery>& holders,
                  std::function<void(MarkerReading)> done) override;
  void presentedViewport(double width, double height) override;
  void deliverLayout(const std::string& layoutJSON) override;
  void invalidateShadow() override;

 private:
  void applyContentOffset();

  app::GObjectPtr<GtkWidget> box_;
  app::GObjectPtr<WebKitWebView> view_;
  app::GObjectPtr<GCancellable> cancellable_;
  std::map<std::string, std::shared_ptr<DesktopSurfaceCommit>> surfaceCommits_;
  ContentHold hold_;
};

// Reads a marker reading from the text the page's marker script returned, with `hostNow` the
// host clock (seconds) when the reading arrived. A reading that does not parse finds nothing.
MarkerReading parseMarkerReading(const std::string& text, double hostNow);

// The script that reads a marker's presented transform and the start of holders' animations.
std::string markerReadingScript(const std::string& marker, const std::vector<HolderQuery>& holders);

}  // namespace tarvo

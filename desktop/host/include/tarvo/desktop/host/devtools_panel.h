#pragma once
// The devtools panel of a simulator window: the web engine's own inspector of the window's page,
// in a panel window kept with the simulator window and placed beside it (never over it). The
// inspector stays beside even where the engine would dock it into the device window, whose page
// fills the device.

#include "tarvo/page/page_geometry.h"
#include "tarvo/product/desktop_panel.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

class DevtoolsPanel {
 public:
  // The panel for the inspector of `inspected` (whose settings must allow developer extras).
  // `closedByUser` runs when the user closed it with the panel's close button.
  static std::unique_ptr<DevtoolsPanel> open(WebKitWebView* inspected, GtkWindow* parentWindow,
                                             std::function<void()> closedByUser);
  DevtoolsPanel(const DevtoolsPanel&) = delete;
  DevtoolsPanel& operator=(const DevtoolsPanel&) = delete;
  ~DevtoolsPanel();

  // Opens the inspector in the panel (or brings it forward) and shows the panel.
  void show();
  // Closes the inspector and hides the panel; `closedByUser` does not run.
  void hide();
  // Places the panel beside `beside` (the simulator window's frame; screen points, bottom-left
  // origin) on a screen whose visible frame is `visible`, keeping the panel's width.
  void position(const page::PageRect& beside, const page::PageRect& visible);

  // The inspector's own view while the panel shows it, else none.
  GtkWidget* inspectorView() const;
  WebKitWebInspector* inspector() const { return inspector_; }
  GtkWindow* window() const { return panel_.get(); }

 private:
  DevtoolsPanel(WebKitWebView* inspected, std::function<void()> closedByUser);
  static gboolean openWindow(WebKitWebInspector* inspector, gpointer self);
  static gboolean bringToFront(WebKitWebInspector* inspector, gpointer self);
  static gboolean attach(WebKitWebInspector* inspector, gpointer self);
  static void closed(WebKitWebInspector* inspector, gpointer self);
  // Shows the panel where it was last placed.
  void present();

  WebKitWebInspector* inspector_;  // the inspected web view's, which keeps it
  std::function<void()> closedByUser_;
  DesktopPanel panel_;
  std::optional<page::PageRect> placed_;  // the frame `position` gave it last
};

}  // namespace tarvo

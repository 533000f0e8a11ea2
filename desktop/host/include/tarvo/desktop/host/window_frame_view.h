#pragma once
// The custom window frame of a simulator window: a rounded backdrop beneath everything and a strip
// along the top with close and minimise, the device's name and the action buttons. It fades in when
// the pointer rests near the window's edge and out when it leaves; the strip drags the window.

#include "tarvo/product/desktop_product.h"

#include <gtk/gtk.h>

#include <memory>

namespace tarvo {

class WindowFrameView {
 public:
  virtual ~WindowFrameView() = default;
  // Dark or light system colours.
  virtual void setAppearance(bool dark) = 0;
  // Hidden at once and deaf to the pointer while suspended (a device turn).
  virtual void suspend(bool suspended) = 0;
  // The frame needs the pointer: revealed, or the pointer in its edge zone.
  virtual bool wantsPointer() const = 0;
  // Its zone (window coordinates): where the window keeps taking the mouse under passthrough.
  virtual std::vector<page::PageRect> edgeZone() const = 0;
  virtual bool revealed() const = 0;
  // Drawn or not while a screenshot is taken: hidden at once, the frame keeps its state and
  // shows again as it was.
  virtual void hideForCapture(bool hidden) = 0;
};

// `root` is the window's overlay: the backdrop goes beneath all it shows, the strip above it all.
// `product` must outlive the frame.
std::unique_ptr<WindowFrameView> installWindowFrame(GtkWindow* window, GtkWidget* root, DesktopProduct& product);

}  // namespace tarvo

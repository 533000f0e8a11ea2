#include "tarvo/desktop/host/host_parts.h"

namespace tarvo {
namespace {

// Draws nothing: the page fills the window on its own.
class BareDeviceFrame final : public TarvoDeviceFrame {
 public:
  void attachIn(GtkWidget*) override {}
  void stepAside() override {}
  void contentHeld(double, double) override {}
  void contentReleased() override {}
};

}  // namespace

std::unique_ptr<TarvoDeviceFrame> makeBareDeviceFrame() { return std::make_unique<BareDeviceFrame>(); }

}  // namespace tarvo

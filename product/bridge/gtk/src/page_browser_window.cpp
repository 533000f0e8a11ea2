/*
 * Opens a browser window at a requested size and wraps it in a handle that can close it. The
 * handle never owns the window, so dropping it leaves the window open.
 */
#include "tarvo/product/bridge/bridge_web_page.h"

#include "tarvo/page/page_dialogs.h"

#include <cmath>
#include <limits>

namespace tarvo {
namespace {

// Holds the window weakly: GTK owns it, and the user may close it at any time.
class PageBrowserWindow final : public BrowserWindowHandle {
 public:
  explicit PageBrowserWindow(GtkWindow* window) : window_(window) {
    // GObject clears window_ through this registered address, so the handle must not be copied or
    // moved.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  PageBrowserWindow(const PageBrowserWindow&) = delete;
  PageBrowserWindow& operator=(const PageBrowserWindow&) = delete;
  ~PageBrowserWindow() override {
    // Otherwise GObject would later write null into freed memory.
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  void close() override {
    if (window_) gtk_window_destroy(window_);
  }

 private:
  GtkWindow* window_;
};

int pageSize(double side) {
  // NaN and infinities count as unset too.
  if (!std::isfinite(side) || side <= 0) return 0;
  // 800.7 becomes 800; 3e9 is capped, since casting a double beyond int's range is undefined.
  return side >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(side);
}

}  // namespace

std::unique_ptr<BrowserWindowHandle> openPageBrowserWindow(const std::string& url, std::function<void()> closed,
                                                           double width, double height) {
  GtkWindow* window = page::openBrowserWindow(url, std::move(closed), pageSize(width), pageSize(height));
  if (!window) return nullptr;
  return std::make_unique<PageBrowserWindow>(window);
}

}  // namespace tarvo

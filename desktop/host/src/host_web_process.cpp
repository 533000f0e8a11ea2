// A simulator window when its page's web process ends: it says why, on standard error and in the
// crash log, and starts the page again in a new web process. A page ended for its memory is not
// started again (it would only fill the memory again), nor is one whose process keeps ending as
// soon as it starts; the window shows why instead.

#include "tarvo/desktop/host/host.h"

#include "tarvo/desktop/host/navigation_policy.h"

#include <cstdio>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// A web process that ends this soon after the page was reloaded into it ended "at once".
constexpr auto settledLifetime = 10s;
// After this many such ends in a row the page is left ended.
constexpr int quickEndsBeforeGivingUp = 3;

constexpr std::uint64_t mebibyte = 1024 * 1024;

std::string terminationReason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it passed the engine's memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended on request";
  }
  return "for an unknown reason";
}

}  // namespace

void Host::webProcessEnded(WebKitWebProcessTerminationReason reason) {
  if (tornDown_ || !web_) return;
  web_->forgetSurfaceLayouts();
  auto usedBytes = webMemory_ ? webMemory_->takeEndedForMemory() : std::nullopt;
  const std::uint64_t boundMB = webMemory_ ? webMemory_->boundBytes() / mebibyte : 0;
  // The use rounded up: a fraction of a MB past the bound must not read as "N MB, more than N MB".
  std::string why = usedBytes
                        ? "the page used " + std::to_string((*usedBytes + mebibyte - 1) / mebibyte) +
                              " MB of memory, more than its bound of " + std::to_string(boundMB) + " MB, and was ended"
                        : terminationReason(reason);
  std::fprintf(stderr, "[host] web content process terminated: %s\n", why.c_str());
  if (product_) product_->logFailure("WebContent process terminated: " + why);

  if (usedBytes || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    showPageEnded(usedBytes ? "The page used more than " + std::to_string(boundMB) +
                                  " MB of memory, so it was ended to keep the rest of the machine working."
                            : "The page used more memory than the web engine allows, so it was ended.");
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const bool restartedLately =
      pageRestartedAt_ != std::chrono::steady_clock::time_point{} && now - pageRestartedAt_ < settledLifetime;
  quickPageEnds_ = restartedLately ? quickPageEnds_ + 1 : 1;
  if (quickPageEnds_ >= quickEndsBeforeGivingUp) {
    std::fprintf(stderr, "[host] the page's web content process ended %d times in a row; not reloading it\n",
                 quickPageEnds_);
    showPageEnded("Its web content process ended " + std::to_string(quickPageEnds_) +
                  " times in a row, each soon after it started: " + why + ".");
    return;
  }
  pageRestartedAt_ = now;
  std::fputs("[host] reloading the page in a new web content process\n", stderr);
  webkit_web_view_reload(web_->get());
}

void Host::showPageEnded(const std::string& detail) {
  if (frame_) frame_->stepAside();
  splashLoading_ = true;
  loadURL(splashURL(resources_, std::string("Page ended"), detail, "Close and reopen the window to start it again."));
}

}  // namespace tarvo

#pragma once
// The companion window's decisions that need no window: which URL it loads, its content size,
// the seed its page receives, and the error page for an origin it cannot reach.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tarvo {

// VARNETTE_ENV, VARNETTE_LOAD_URL and VARNETTE_DEV_ORIGIN as the process has them.
struct VarnetteEnvironment {
  std::optional<std::string> env;
  std::optional<std::string> loadURL;
  std::optional<std::string> devOrigin;

  static VarnetteEnvironment fromProcess();
  // VARNETTE_ENV is "dev".
  bool development() const { return env == "dev"; }
};

// The application's short version string, which the page's seed carries.
std::string applicationShortVersion();

// The companion product's built-in origins (deployment settings of the build).
std::string varnetteDevelopmentOrigin();
std::string varnetteProductionURL();

// VARNETTE_LOAD_URL when set and not empty; else in development mode "/open" on VARNETTE_DEV_ORIGIN
// (the built-in development origin when that is empty); else the production "/open" page.
std::string varnetteURL(const VarnetteEnvironment& environment);

// "varnette — DEV" in development mode, else "varnette".
std::string varnetteWindowTitle(const VarnetteEnvironment& environment);

// Content width 1400 when the visible width is at least 1440, else the visible width − 40;
// height 850 when the visible height is at least 890, else the visible height − 40.
std::pair<int, int> varnetteContentSize(double visibleWidth, double visibleHeight);

// "globalThis.tarvoVarnetteSeed = <{"version": …}>;\n<companion script>".
std::string varnetteSeedScript(const std::optional<std::string>& version, const std::string& companionScript);

// Load failures, by the URL-loading error codes the page's wording follows.
namespace varnette_error {
inline constexpr int cancelled = -999;
inline constexpr int timedOut = -1001;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int connectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int serverCertificateUntrusted = -1202;
}  // namespace varnette_error

struct VarnetteErrorPage {
  std::string title;
  std::string detail;
  std::string hint;
  bool operator==(const VarnetteErrorPage&) const = default;
};

// The error page for a provisional failure with a URL-loading error code: only certificate
// errors (-1201 … -1204) and -1001, -1003, -1004, -1005, -1006 get one. `description` is the
// error's own text (the reason of a certificate error), `failingURL` what failed to load.
std::optional<VarnetteErrorPage> varnetteErrorPage(int code, bool development, const std::string& description,
                                                   const std::string& failingURL);

// The splash page of the resources folder with "title", "detail", "hint" and "variant" ("window").
std::string varnetteSplashURL(const std::filesystem::path& resources, const VarnetteErrorPage& page);

}  // namespace tarvo

/*
 * Hands a URL to the desktop's default application, except in an agent session, where it prints a
 * refusal and a hint instead. One function makes that decision with the launcher passed in; the
 * other supplies the environment check and the GIO launch.
 */
#include "tarvo/desktop/host/open_external_url.h"

#include <gio/gio.h>

#include <cstdlib>

namespace tarvo {

bool openExternalURLWith(const std::optional<std::string>& url, bool agentSession, std::FILE* output,
                         const std::function<bool(const std::string&)>& launch) {
  if (!url) return false;
  if (agentSession) {
    std::fprintf(output, "  agent session: refusing to launch the user's browser.\n  %s\n", url->c_str());
    std::fputs("  use an isolated browser: tarvo open <app target> --driver playwright --headless\n", output);
    std::fflush(output);
    return false;
  }
  return launch(*url);
}

bool openExternalURL(const std::optional<std::string>& url) {
  // Read once, on the first call, so later changes to the variable have no effect. A variable set
  // to nothing counts as no session.
  static const bool agentSession = [] {
    const char* session = std::getenv("TM_SESSION");
    return session && *session;
  }();
  return openExternalURLWith(url, agentSession, stdout, [](const std::string& target) {
    GError* error = nullptr;
    bool opened = g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error);
    if (error) {
      std::fprintf(stderr, "[host] could not open %s: %s\n", target.c_str(), error->message);
      g_error_free(error);
    }
    return opened;
  });
}

}  // namespace tarvo
